/*
 * Turns a parsed command line into the Command record of its subcommand. to_command picks a
 * builder by the subcommand's name, and each builder fills its args record field by field through
 * one Filler, which reads the parser's matches by row id and keeps only the first error. Once an
 * error is kept, every later call does nothing and done returns that error instead of the record.
 * A builder can therefore call the Filler unconditionally and check nothing itself. The ids used
 * here must be the row ids declared for the same subcommand.
 */
#include "app/cli/convert.h"

#include "app/sound_rows.h"

namespace fretverra::cli {
namespace {

using std::filesystem::path;
using verra::Result;

// Fills one field after another; the first missing value stops the conversion.
class Filler {
 public:
  explicit Filler(const args::Matches& m) : m_(m) {}

  // Reads a value the parser must supply. On failure the parser's message is stored and the field
  // keeps whatever it held before.
  template <typename T>
  void need(T& field, const std::string& id) {
    if (failed()) return;
    auto v = m_.need<T>(id);
    if (v) field = std::move(*v);
    else error_ = v.error();
  }
  // Reads the value as 64 bits and then narrows it. After a failure v stays 0 and the field gets
  // 0, but done discards the whole record in that case.
  template <typename Narrow>
  void need_unsigned(Narrow& field, const std::string& id) {
    std::uint64_t v = 0;
    need(v, id);
    field = static_cast<Narrow>(v);  // the row's range fits the field
  }
  // Turns a choice into an enum by its position in the row's list, so the row's choices must stay
  // in the enum's order. For example, with f32, s24, s16, picking s24 gives index 1 and so enum
  // value 1.
  template <typename E>
  void need_choice(E& field, const std::string& id) {
    args::Choice c;
    need(c, id);
    field = static_cast<E>(c.index);
  }
  template <typename T>
  void maybe(std::optional<T>& field, const std::string& id) {
    if (!failed()) field = m_.one<T>(id);
  }
  // An absent value leaves the field untouched rather than clearing it.
  template <typename Narrow>
  void maybe_unsigned(std::optional<Narrow>& field, const std::string& id) {
    if (failed()) return;
    if (auto v = m_.one<std::uint64_t>(id)) field = static_cast<Narrow>(*v);
  }
  template <typename T>
  void list(std::vector<T>& field, const std::string& id) {
    if (!failed()) field = m_.all<T>(id);
  }
  // The shared sound options are read as one group by sound_args_from. Its error counts as the
  // first failure, the same as a single field's.
  void sound(SoundArgs& field) {
    if (failed()) return;
    auto s = sound_args_from(m_);
    if (s) field = std::move(*s);
    else error_ = s.error();
  }

  bool failed() const { return !error_.empty(); }
  template <typename R>
  Result<Command> done(R record) {
    if (failed()) return verra::err(error_);
    return Command(std::move(record));
  }

 private:
  const args::Matches& m_;
  std::string error_;
};

// Builders take the Filler by value. The copy shares the reference to the matches and carries its
// own error to done.
Result<Command> render(Filler f) {
  RenderArgs a;
  f.need(a.input, "input");
  f.maybe(a.output, "output");
  f.sound(a.sound);
  f.need_unsigned(a.rate, "rate");
  f.need_choice(a.format, "format");
  f.maybe_unsigned(a.channel, "channel");
  f.maybe(a.band_level_db, "band_level_db");
  f.list(a.band_part, "band_part");
  f.list(a.part_preset, "part_preset");
  f.need(a.max_tail, "max_tail");
  f.maybe(a.normalize, "normalize");
  f.maybe(a.loudness, "loudness");
  f.maybe(a.report, "report");
  f.maybe(a.load_report, "load_report");
  return f.done(std::move(a));
}

Result<Command> video(Filler f) {
  video::VideoArgs a;
  f.need(a.input, "input");
  f.maybe(a.output, "output");
  f.sound(a.sound);
  f.maybe(a.title, "title");
  f.need(a.second_line, "second_line");
  f.need(a.theme, "theme");
  f.need(a.landscape, "landscape");
  f.need(a.no_tag, "no_tag");
  f.need(a.no_end_card, "no_end_card");
  f.need(a.no_progress_bar, "no_progress_bar");
  f.need(a.scoreverra, "scoreverra");
  f.need(a.software, "software");
  f.maybe(a.picture, "picture");
  f.need(a.picture_look, "picture_look");
  f.need(a.picture_position, "picture_position");
  f.maybe(a.note_color, "note_color");
  return f.done(std::move(a));
}

Result<Command> play(Filler f) {
  play::PlayArgs a;
  f.maybe(a.file, "file");
  f.maybe(a.midi_in, "midi_in");
  f.maybe_unsigned(a.osc_in, "osc_in");
  f.need(a.list, "list");
  f.need(a.delay, "delay");
  f.maybe(a.duration, "duration");
  f.need(a.volume, "volume");
  f.need(a.silent, "silent");
  f.need(a.exclusive, "exclusive");
  f.sound(a.sound);
  return f.done(std::move(a));
}

Result<Command> compare(Filler f) {
  compare::CompareArgs a;
  f.list(a.paths, "paths");
  f.need(a.no_match, "no_match");
  f.need(a.list, "list");
  f.maybe(a.origin, "origin");
  f.need(a.midi_out, "midi_out");
  f.need(a.no_midi, "no_midi");
  return f.done(std::move(a));
}

Result<Command> send(Filler f) {
  midiout::SendArgs a;
  f.need(a.input, "input");
  f.need(a.port, "port");
  f.need(a.from, "from");
  f.need(a.list, "list");
  return f.done(std::move(a));
}

Result<Command> room(Filler f) {
  RoomArgs a;
  f.maybe(a.kind, "kind");
  f.list(a.sets, "sets");
  f.need(a.output, "output");
  f.need_unsigned(a.rate, "rate");
  f.need(a.seed, "seed");
  return f.done(std::move(a));
}

Result<Command> loudness(Filler f) {
  LoudnessArgs a;
  f.list(a.files, "files");
  f.maybe(a.to, "to");
  f.need(a.json, "json");
  return f.done(std::move(a));
}

// Serves the three subcommands whose only option is the json flag.
template <typename Listing>
Result<Command> listing(Filler f) {
  Listing a;
  f.need(a.json, "json");
  return f.done(std::move(a));
}

}  // namespace

Result<Command> to_command(const args::Parsed& parsed) {
  const std::string& name = parsed.subcommand;
  // An empty name means no subcommand was given. It is checked before any matching, so this
  // message differs from the one for an unknown name.
  if (name.empty()) return verra::err("a subcommand is required but one was not provided");
  Filler f(parsed.matches);
  if (name == "render") return render(f);
  if (name == "video") return video(f);
  if (name == "play") return play(f);
  if (name == "compare") return compare(f);
  if (name == "send") return send(f);
  if (name == "room") return room(f);
  if (name == "presets") return listing<PresetsArgs>(f);
  if (name == "params") return listing<ParamsArgs>(f);
  if (name == "loudness") return loudness(f);
  if (name == "selections") return listing<SelectionsArgs>(f);
  return verra::err("the subcommand '" + name + "' wasn't recognized");
}

}  // namespace fretverra::cli
