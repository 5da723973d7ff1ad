#include "app/core/live_args.h"

#include <utility>

#include "app/product.h"
#include "app/sound_rows.h"
#include "base/numfmt.h"

namespace fretverra::live {
namespace {

using args::opt;

std::string with_video(const std::string& help) { return help + " (with --make-video)"; }

void video_rows(std::vector<args::Row>& rows) {
  rows.push_back(opt("make_video", "make-video")
                     .value("FILE")
                     .path()
                     .helps("Make a song video of this MIDI file (ScoreVerra's Make video…)"));
  auto needs = [&](args::Row row) { rows.push_back(std::move(row.requires_("make_video"))); };
  needs(opt("title", "title").value("TITLE").text().helps(with_video("The video's title")));
  needs(opt("second_line", "second-line")
            .value("SECOND_LINE")
            .text()
            .helps(with_video("The line under the title")));
  needs(opt("colors", "colors")
            .value("COLORS")
            .text()
            .helps(with_video("The colors: Verra, Warm or Light")));
  rows.push_back(opt("shape", "shape")
                     .value("SHAPE")
                     .text()
                     .helps(with_video("The video's shape: vertical or landscape")));
  const std::string own(product::current().name);
  std::string own_lower;
  for (char c : own) own_lower += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
  needs(opt("folder", "folder")
            .value("FOLDER")
            .text()
            .helps(with_video("Where the video is saved: scoreverra for ScoreVerra's videos folder "
                              "(Documents/ScoreVerra/videos), or " +
                              own_lower + " for " + own +
                              "'s own videos folder, the first when left out")));
  needs(opt("tag", "tag")
            .value("TAG")
            .text()
            .helps(with_video("The \"Made with\" line along the bottom: on or off")));
  needs(opt("end_card", "end-card").value("END_CARD").text().helps(with_video("The end card: on or off")));
  needs(opt("progress_bar", "progress-bar")
            .value("PROGRESS_BAR")
            .text()
            .helps(with_video("The progress bar under the title: on or off")));
  needs(opt("picture", "picture")
            .value("FILE")
            .path()
            .helps(with_video(
                "A JPEG or PNG picture behind the falling notes, by its whole path")));
  needs(opt("picture_position", "picture-position")
            .value("0..1000")
            .signed64()
            .hyphens()
            .helps(with_video("Which part of the picture the video shows, 0 to 1000 along the "
                              "cropped direction (0 the left or top edge, 500 the middle, as when "
                              "left out; out of range: clamped)")));
  needs(opt("note_color", "note-color")
            .value("#RRGGBB")
            .text()
            .helps(with_video("The falling notes' and lit keys' colour with a picture: #RRGGBB, or "
                              "colors (the theme's, as when left out)")));
  rows.push_back(opt("reply_port", "reply-port")
                     .value("REPLY_PORT")
                     .unsigned_in(0, 65535)
                     .helps(with_video("The UDP port on 127.0.0.1 that hears the video's news "
                                       "(/kv/video)")));
}

template <typename T>
verra::Result<T> need(const args::Matches& m, const char* id) {
  return m.need<T>(id);
}

std::optional<std::uint16_t> port_of(const args::Matches& m, const char* id) {
  if (auto v = m.one<std::uint64_t>(id)) return static_cast<std::uint16_t>(*v);
  return std::nullopt;
}

}  // namespace

const std::string& delay_default_text() {
  static const std::string text = verra::fmt_msg(0.02);
  return text;
}

const std::string& osc_port_default_text() {
  static const std::string text = std::to_string(product::current().osc_port);
  return text;
}

std::string usual_settings_shown() {
  return "~/.config/Verrawork/" + std::string(product::current().name) + "/settings.json";
}

void window_cli(args::Command& command) {
  command.about = "The player in a window of its own";
  command.version = "1.1.0";
  auto& rows = command.rows;
  rows.push_back(args::pos("file", "FILE").helps("MIDI file to start playing"));
  rows.push_back(opt("midi_in", "midi-in")
                     .value("MIDI_IN")
                     .text()
                     .helps("MIDI input port to listen to at start (substring of its name); `m` "
                            "changes it"));
  rows.push_back(opt("delay", "delay")
                     .value("DELAY")
                     .f64()
                     .dflt(delay_default_text())
                     .helps("Seconds between a note arriving and being heard (render-ahead "
                            "buffer); 20 ms, the shortest the player takes through the desktop's "
                            "sound server (no gaps there on busy songs)"));
  rows.push_back(opt("osc_in", "osc-in")
                     .value("OSC_IN")
                     .unsigned_in(0, 65535)
                     .dflt(osc_port_default_text())
                     .helps("UDP port on this machine to listen on for OSC notes and pedals "
                            "(docs/osc.md); 0 = off"));
  rows.push_back(
      opt("silent", "silent").flag().helps("Render but send the audio nowhere (testing)"));
  rows.push_back(opt("exclusive", "exclusive")
                     .flag()
                     .helps("Take the sound card for this program alone (ALSA's exclusive mode): "
                            "what is played is heard sooner and the delay goes down to 15 ms, but "
                            "no other program sounds on that device while the player runs"));
  rows.push_back(opt("midi_out", "midi-out")
                     .value("MIDI_OUT")
                     .text()
                     .helps("MIDI output port (its name, or part of it) chosen first in the MIDI "
                            "out list, where a file's notes go instead of to the engine, for "
                            "another instrument to play (else the one chosen last time)"));
  augment_sound_args(rows);
  rows.push_back(opt("settings", "settings")
                     .value("FILE")
                     .path()
                     .helps("Keep the choices made between runs (MIDI in and out, the output, "
                            "the delay, the volume, the preset) in this file instead of the "
                            "usual one (`" +
                            usual_settings_shown() +
                            "`): a test copy started beside the installed one then leaves the "
                            "installed one's choices as they were. None in a host"));
  video_rows(rows);
}

args::Command window_command() {
  args::Command c;
  c.name = "fretverra";
  window_cli(c);
  c.name = std::string(product::current().name);
  return c;
}

verra::Result<LiveArgs> LiveArgs::from_matches(const args::Matches& m) {
  LiveArgs a;
  a.file = m.one<std::filesystem::path>("file");
  a.midi_in = m.one<std::string>("midi_in");
  auto delay = need<double>(m, "delay");
  if (!delay) return verra::err(delay.error());
  a.delay = *delay;
  auto osc = need<std::uint64_t>(m, "osc_in");
  if (!osc) return verra::err(osc.error());
  a.osc_in = static_cast<std::uint16_t>(*osc);
  auto silent = need<bool>(m, "silent");
  if (!silent) return verra::err(silent.error());
  a.silent = *silent;
  auto exclusive = need<bool>(m, "exclusive");
  if (!exclusive) return verra::err(exclusive.error());
  a.exclusive = *exclusive;
  a.midi_out = m.one<std::string>("midi_out");
  auto sound = sound_args_from(m);
  if (!sound) return verra::err(sound.error());
  a.sound = std::move(*sound);
  a.settings = m.one<std::filesystem::path>("settings");
  VideoArgs& v = a.video;
  v.make_video = m.one<std::filesystem::path>("make_video");
  v.title = m.one<std::string>("title");
  v.second_line = m.one<std::string>("second_line");
  v.colors = m.one<std::string>("colors");
  v.shape = m.one<std::string>("shape");
  v.folder = m.one<std::string>("folder");
  v.tag = m.one<std::string>("tag");
  v.end_card = m.one<std::string>("end_card");
  v.progress_bar = m.one<std::string>("progress_bar");
  v.picture = m.one<std::filesystem::path>("picture");
  v.picture_position = m.one<std::int64_t>("picture_position");
  v.note_color = m.one<std::string>("note_color");
  v.reply_port = port_of(m, "reply_port");
  return a;
}

std::variant<LiveArgs, args::Exit> parse_window_args(const std::vector<std::string>& words) {
  const args::Command command = window_command();
  auto parsed = args::parse_alone(command, words);
  if (auto* exit = std::get_if<args::Exit>(&parsed)) return std::move(*exit);
  const auto& matches = std::get<args::Parsed>(parsed).matches;
  auto read = LiveArgs::from_matches(matches);
  if (!read) return args::Exit{2, "", "error: " + read.error() + "\n"};
  LiveArgs out = std::move(*read);
  // A --preset typed together with --make-video is the video's; the window starts as without.
  if (out.video.make_video && matches.given("preset")) {
    if (auto typed = matches.one<std::string>("preset")) out.video.preset = *typed;
    out.sound.preset = "default";
  }
  return out;
}

}  // namespace fretverra::live
