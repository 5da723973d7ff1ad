// lowverra-cli's command line: values, relations and the conversion into the Command record.
#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "app/cli/convert.h"
#include "app/cli/declare.h"

namespace fretverra::cli {
namespace {

// Holds the result of one command line: either the Command made by to_command, or the Exit that
// the parser or a failed conversion ended with.
struct Run {
  std::optional<Command> command;
  args::Exit exit;  // status 0 and empty texts when a command was made
};

// Works like the entry point: argv[0] goes first, the declared program parses, and a Parsed result
// is converted. A failed conversion is flagged as a test failure and is also turned into status 2
// with its message on err, so callers see it like a parser refusal.
Run run(std::vector<std::string> words) {
  words.insert(words.begin(), "lowverra-cli");
  auto parsed = args::parse(declare(), words);
  // get_if takes the Exit branch without throwing when the parser stopped early.
  if (auto* e = std::get_if<args::Exit>(&parsed)) return Run{std::nullopt, *e};
  auto c = to_command(std::get<args::Parsed>(parsed));
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  if (!c) return Run{std::nullopt, args::Exit{2, "", c.error()}};
  // The default-built Exit carries status 0 and empty texts, as the field's note says.
  return Run{std::move(*c), {}};
}

template <typename T>
T as(const Run& r) {
  // On failure, the message shows the stderr text of the run that made no command.
  EXPECT_TRUE(r.command) << r.exit.err;
  // std::get throws bad_variant_access if the command is another subcommand's record.
  return std::get<T>(*r.command);
}

TEST(CliParse, TopLevel) {
  auto none = run({});
  EXPECT_EQ(none.exit.status, 2);
  EXPECT_TRUE(none.exit.out.empty());
  EXPECT_NE(none.exit.err.find("Usage: lowverra-cli <COMMAND>"), std::string::npos);
  // All three spellings, including the bare word help, give the usage text on stdout with status
  // 0.
  for (const char* h : {"-h", "--help", "help"}) {
    auto r = run({h});
    EXPECT_EQ(r.exit.status, 0) << h;
    EXPECT_EQ(r.exit.out, none.exit.err) << h;
    EXPECT_TRUE(r.exit.err.empty());
  }
  for (const char* v : {"-V", "--version"}) {
    auto r = run({v});
    EXPECT_EQ(r.exit.status, 0);
    // The whole line is compared, so any change to the version or build text must be made here
    // too.
    EXPECT_EQ(r.exit.out, "lowverra-cli 1.1.0 (build 385b538)\n");
  }
  // A misspelled subcommand is refused, and the error suggests the near name 'render'.
  auto typo = run({"rendr", "x.mid"});
  EXPECT_EQ(typo.exit.status, 2);
  EXPECT_NE(typo.exit.err.find("'render'"), std::string::npos) << typo.exit.err;
  // --version is taken only before a subcommand; after render it is an error.
  EXPECT_EQ(run({"render", "--version"}).exit.status, 2);
  auto help_render = run({"help", "render"});
  EXPECT_EQ(help_render.exit.status, 0);
  EXPECT_EQ(help_render.exit.out, run({"render", "--help"}).exit.out);
  // help followed by an unknown subcommand also fails with status 2.
  EXPECT_EQ(run({"help", "rendr"}).exit.status, 2);
}

// Usage shows only the last component of argv[0], so "/opt/x/lowverra-cli" appears as
// "lowverra-cli". Here the extra positional given to presets is what brings up the usage.
TEST(CliParse, UsageBinNameIsTheTypedProgramFileName) {
  auto r = args::parse(declare(), {"/opt/x/lowverra-cli", "presets", "extra"});
  auto& e = std::get<args::Exit>(r);
  EXPECT_EQ(e.status, 2);
  EXPECT_NE(e.err.find("Usage: lowverra-cli presets [OPTIONS]"), std::string::npos) << e.err;
}

// Each row: a command line and whether the parser takes it.
struct Case {
  // The words exclude the program name, which the loop below inserts.
  std::vector<std::string> words;
  // True means the parser returns Parsed and to_command then succeeds; false means a refusal with
  // status 2.
  bool accepted;
};

// The table pins value rules. A value beginning with a hyphen is taken only when glued with '='
// (--max-tail=-1), except for --curve. --rate accepts up to 4294967295, the largest 32-bit value,
// and --seed up to the largest 64-bit value, one more being refused. Lowercase names such as s24
// are required, options may appear only once unless they repeat by design, and invalid UTF-8 is
// refused in text values but kept in paths.
TEST(CliParse, RelationsAndValueRules) {
  const std::vector<Case> cases = {
      // render: --output unless --band-part; --band-part conflicts.
      {{"render", "a.mid"}, false},
      {{"render", "a.mid", "--band-part", "15=-0.9=lead.wav"}, true},
      {{"render", "a.mid", "-o", "a.wav", "--band-part", "15=-0.9=lead.wav"}, false},
      {{"render", "a.mid", "--band-part", "1=0=a.wav", "--channel", "2"}, false},
      {{"render", "a.mid", "--band-part", "1=0=a.wav", "--band-level-db", "-3"}, false},
      {{"render", "a.mid", "--band-part", "1=0=a.wav", "--normalize", "-1"}, false},
      {{"render", "a.mid", "--band-part", "1=0=a.wav", "--loudness", "-14"}, false},
      {{"render", "a.mid", "--band-part", "1=0=a.wav", "--report", "r.json"}, false},
      {{"render", "a.mid", "--band-part", "1=0=a.wav", "--load-report", "l.json"}, false},
      {{"render", "a.mid", "--band-part", "0=0=a.wav"}, false},
      {{"render", "a.mid", "--band-part", "1=13=a.wav"}, false},
      {{"render", "a.mid", "--band-part", "1=0= "}, false},
      // --part-preset needs --band-part, whatever the order.
      {{"render", "a.mid", "-o", "a.wav", "--part-preset", "15=Afterburner"}, false},
      {{"render", "a.mid", "--part-preset", "15=Afterburner", "--band-part", "15=0=a.wav"}, true},
      {{"render", "a.mid", "-o", "a.wav", "--loudness", "-14", "--normalize", "-1"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--loudness", "--report"}, false},
      // leading hyphens only where allowed
      {{"render", "a.mid", "-o", "a.wav", "--max-tail", "-1"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--max-tail=-1"}, true},
      {{"render", "a.mid", "-o", "a.wav", "--curve", "-string_hf=1,2,3,4,5,6,7,8"}, true},
      {{"render", "a.mid", "-o", "a.wav", "--set", "-gain=1"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--set=-gain=1"}, true},
      // ranges
      {{"render", "a.mid", "-o", "a.wav", "--channel", "0"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--channel", "17"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--channel", "16"}, true},
      {{"render", "a.mid", "-o", "a.wav", "--rate", "22050"}, true},
      {{"render", "a.mid", "-o", "a.wav", "--rate", "4294967295"}, true},
      {{"render", "a.mid", "-o", "a.wav", "--rate", "4294967296"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--rate=-1"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--rate", "48k"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--format", "F32"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--format", "s24"}, true},
      {{"render", "a.mid", "-o", "a.wav", "-q", "Draft"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--seed", "18446744073709551615"}, true},
      {{"render", "a.mid", "-o", "a.wav", "--seed", "18446744073709551616"}, false},
      // occurrences
      {{"render", "a.mid", "-o", "a.wav", "--rate", "48000", "--rate", "44100"}, false},
      {{"render", "a.mid", "b.mid", "-o", "a.wav"}, false},
      {{"render", "a.mid", "-o", "a.wav", "-v", "-v"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--verbose=yes"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--outptu", "b"}, false},
      // invalid UTF-8: refused in text, kept in paths
      {{"render", "a.mid", "-o", "a.wav", "--space", "\xff\xfe"}, false},
      {{"render", "a.mid", "-o", "a.wav", "--set", "gain=\xc0\xaf"}, false},
      {{"render", "\xff.mid", "-o", "\xed\xa0\x80.wav"}, true},
      // play
      {{"play"}, true},
      {{"play", "--osc-in", "70000"}, false},
      {{"play", "--osc-in", "0"}, true},
      {{"play", "--osc-in", "65535"}, true},
      {{"play", "--volume", "-6"}, true},
      {{"play", "--delay", "-1"}, false},
      {{"play", "--midi-in", "\x80"}, false},
      // video: --picture-look and --note-color need --picture; the default does not count
      {{"video", "s.mid"}, true},
      {{"video", "s.mid", "--picture-look", "dimmed"}, false},
      {{"video", "s.mid", "--note-color", "colors"}, false},
      {{"video", "s.mid", "--picture", "p.jpg", "--picture-look", "soft"}, true},
      {{"video", "s.mid", "--picture-position", "-5"}, true},
      {{"video", "s.mid", "--picture-position", "x"}, false},
      {{"video", "s.mid", "--theme", "Dark2"}, true},
      {{"video"}, false},
      // compare, send, room, loudness, listings
      {{"compare"}, false},
      {{"compare", "renders/"}, true},
      {{"send", "--list"}, false},
      {{"send", "a.mid", "--list"}, true},
      {{"room"}, false},
      {{"room", "-o", "r.wav", "--rate", "1", "--rate", "2"}, false},
      {{"loudness"}, true},
      {{"loudness", "a.wav", "--to", "--json"}, false},
      {{"loudness", "a.wav", "--to", "loud"}, false},
      {{"presets", "x"}, false},
      {{"params", "--json", "--json"}, false},
      {{"selections", "--json"}, true},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "lowverra-cli");
    auto parsed = args::parse(declare(), words);
    std::string line;
    // The joined words, with a trailing space after each, serve only as the failure message.
    for (const auto& w : c.words) line += w + " ";
    if (c.accepted) {
      // gtest evaluates a streamed message only when the assertion fails, so std::get<args::Exit>
      // runs only when parsed really holds an Exit.
      ASSERT_TRUE(std::holds_alternative<args::Parsed>(parsed)) << line << "\n"
                                                                << std::get<args::Exit>(parsed).err;
      // Parsing alone is not enough for an accepted row: the conversion into a Command must
      // succeed as well.
      EXPECT_TRUE(to_command(std::get<args::Parsed>(parsed)).ok()) << line;
    } else {
      ASSERT_TRUE(std::holds_alternative<args::Exit>(parsed)) << line;
      const auto& e = std::get<args::Exit>(parsed);
      // Every refusal must share one shape: status 2, nothing on stdout, and stderr starting with
      // "error: " and carrying a usage line.
      EXPECT_EQ(e.status, 2) << line;
      EXPECT_TRUE(e.out.empty()) << line;
      EXPECT_EQ(e.err.rfind("error: ", 0), 0u) << line << e.err;
      EXPECT_NE(e.err.find("Usage: lowverra-cli"), std::string::npos) << line;
    }
  }
}

// With only an input and an output, the defaults are 48000 Hz, F32, a 15-second tail, no optional
// settings, preset "default", Final quality, seed 1 and not verbose. plain() is true only in this
// untouched state.
TEST(CliParse, RenderValuesAndDefaults) {
  auto d = as<RenderArgs>(run({"render", "a.mid", "-o", "a.flac"}));
  EXPECT_EQ(d.input, "a.mid");
  EXPECT_EQ(d.output, std::filesystem::path("a.flac"));
  EXPECT_EQ(d.rate, 48000u);
  EXPECT_EQ(d.format, Format::F32);
  EXPECT_EQ(d.max_tail, 15.0);
  EXPECT_FALSE(d.channel || d.band_level_db || d.normalize || d.loudness || d.report ||
               d.load_report);
  EXPECT_EQ(d.sound.preset, "default");
  EXPECT_EQ(d.sound.quality, Quality::Final);
  EXPECT_EQ(d.sound.seed, 1u);
  EXPECT_FALSE(d.sound.verbose);
  EXPECT_TRUE(d.sound.plain());

  // Mixes every form in one line. Options come before the input, --output= is glued, and "+16" is
  // read as 16. "-vqdraft" bundles the -v flag with -q, taking "draft" as its value, and
  // -pSessionBass glues a short option's value. A --curve value may start with '-', and repeated
  // --set values keep their order.
  auto r = as<RenderArgs>(run({"render",
                               "--loudness",
                               "-14",
                               "x.mid",
                               "--output=o.wav",
                               "--max-tail=-1",
                               "--format",
                               "s16",
                               "--channel",
                               "+16",
                               "-vqdraft",
                               "--seed",
                               "7",
                               "--set",
                               "gain=3",
                               "--curve",
                               "-pluck_point=0,0,0,0,0,0,0,0",
                               "--set",
                               "gain=4",
                               "--rate",
                               "22050",
                               "--space",
                               "Studio",
                               "--preset-file",
                               "p.json",
                               "-pSessionBass"}));
  EXPECT_EQ(r.loudness, -14.0);
  EXPECT_EQ(r.max_tail, -1.0);
  EXPECT_EQ(r.format, Format::S16);
  EXPECT_EQ(r.channel, std::uint8_t{16});
  EXPECT_EQ(r.rate, 22050u);
  EXPECT_TRUE(r.sound.verbose);
  // Lowercase "draft" is accepted here, while "-q Draft" is refused in the table above.
  EXPECT_EQ(r.sound.quality, Quality::Draft);
  EXPECT_EQ(r.sound.seed, 7u);
  EXPECT_EQ(r.sound.sets, (std::vector<std::string>{"gain=3", "gain=4"}));
  EXPECT_EQ(r.sound.curves.size(), 1u);
  EXPECT_EQ(r.sound.space, std::string("Studio"));
  EXPECT_EQ(r.sound.preset_file, std::filesystem::path("p.json"));
  EXPECT_EQ(r.sound.preset, "SessionBass");
  // Any sound option turns plain() false.
  EXPECT_FALSE(r.sound.plain());

  // A --band-part is channel=level=file, split at the first two '=' only, so "bass=2.flac" keeps
  // its '='. Spaces around the channel and level are allowed, and so is a "+" sign. --part-preset
  // "3=" keeps an empty name, and an earlier table row shows it may come before its --band-part.
  auto b = as<RenderArgs>(run({"render", "a.mid", "--band-part", "15=-0.9=lead.wav", "--band-part",
                               "2=+3=bass=2.flac", "--band-part", " 3 = -60 =x.wav",
                               "--part-preset", "2=Afterburner", "--part-preset", "3="}));
  ASSERT_EQ(b.band_part.size(), 3u);
  EXPECT_EQ(b.band_part[0].channel, 15);
  EXPECT_FLOAT_EQ(b.band_part[0].level_db, -0.9f);
  EXPECT_EQ(b.band_part[0].file, "lead.wav");
  EXPECT_EQ(b.band_part[1].file, "bass=2.flac");
  EXPECT_EQ(b.band_part[2].channel, 3);
  EXPECT_EQ(b.band_part[2].level_db, -60.0f);
  ASSERT_EQ(b.part_preset.size(), 2u);
  EXPECT_EQ(b.part_preset[0], (PartPreset{2, "Afterburner"}));
  EXPECT_EQ(b.part_preset[1], (PartPreset{3, ""}));
}

TEST(CliParse, OtherSubcommandsDefaults) {
  // play defaults: no file, a 0.02 delay and every flag off, while a negative --volume is taken as
  // a separate word.
  auto p = as<play::PlayArgs>(run({"play", "--volume", "-6", "--osc-in", "9000"}));
  EXPECT_FALSE(p.file);
  EXPECT_EQ(p.osc_in, std::uint16_t{9000});
  EXPECT_EQ(p.volume, -6.0f);
  EXPECT_EQ(p.delay, 0.02);
  EXPECT_FALSE(p.list || p.silent || p.exclusive || p.duration);

  // video defaults to theme "verra" and picture look "as-is". A negative --picture-position is
  // accepted as a separate word, unlike --max-tail.
  auto v = as<video::VideoArgs>(run({"video", "s.mid", "--picture-position", "-5"}));
  EXPECT_EQ(v.theme, "verra");
  EXPECT_EQ(v.picture_look, "as-is");
  EXPECT_EQ(v.second_line, "");
  EXPECT_EQ(v.picture_position, -5);
  EXPECT_FALSE(v.title || v.picture || v.note_color || v.output);

  // send and compare both default to the port "Midi Through", and send's start position stays the
  // text "0".
  auto s = as<midiout::SendArgs>(run({"send", "a.mid"}));
  EXPECT_EQ(s.port, "Midi Through");
  EXPECT_EQ(s.from, "0");

  auto c = as<compare::CompareArgs>(run({"compare", "a.flac", "dir", "b.wav"}));
  // Files and folders are kept in the order given.
  EXPECT_EQ(c.paths, (std::vector<std::filesystem::path>{"a.flac", "dir", "b.wav"}));
  EXPECT_EQ(c.midi_out, "Midi Through");

  // room leaves kind unset, keeps its --set values in order, and shares render's defaults of 48000
  // Hz and seed 1.
  auto room = as<RoomArgs>(run({"room", "-o", "r.wav", "--set", "a=1", "--set", "b=2"}));
  EXPECT_FALSE(room.kind);
  EXPECT_EQ(room.sets, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(room.rate, 48000u);
  EXPECT_EQ(room.seed, 1u);

  auto l = as<LoudnessArgs>(run({"loudness"}));
  EXPECT_TRUE(l.files.empty());
  // Files may sit on both sides of options; each one is collected.
  auto l2 = as<LoudnessArgs>(run({"loudness", "a.wav", "--to", "-14", "b.flac", "--json"}));
  EXPECT_EQ(l2.files.size(), 2u);
  EXPECT_EQ(l2.to, -14.0);
  EXPECT_TRUE(l2.json);
  EXPECT_TRUE(as<ParamsArgs>(run({"params", "--json"})).json);
  EXPECT_FALSE(as<PresetsArgs>(run({"presets"})).json);
}

// to_command is fed hand-built Parsed records that the parser would not produce: no subcommand, an
// unknown name, and room without its required output. Each yields an error string instead of a
// Command.
TEST(CliParse, ConversionFailures) {
  args::Parsed none;
  EXPECT_EQ(to_command(none).error(), "a subcommand is required but one was not provided");
  args::Parsed odd;
  odd.subcommand = "fly";
  EXPECT_EQ(to_command(odd).error(), "the subcommand 'fly' wasn't recognized");
  args::Parsed empty_room;
  empty_room.subcommand = "room";
  EXPECT_EQ(to_command(empty_room).error(),
            "the following required argument was not provided: output");
}

// A string stored under "json", which presets reads as a flag, stops the process with a message
// naming the option; EXPECT_DEATH runs this in a child process.
TEST(CliParseDeath, ValueOfAnotherTypeStops) {
  args::Parsed p;
  p.subcommand = "presets";
  p.matches.entry("json").values.push_back(std::any(std::string("yes")));
  EXPECT_DEATH((void)to_command(p), "Mismatch between definition and access of `json`");
}

}  // namespace
}  // namespace fretverra::cli
