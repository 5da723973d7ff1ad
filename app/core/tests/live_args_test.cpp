/*
 * Checks parse_window_args, the command-line parser for the windowed player: its defaults,
 * accepted option values, where --preset goes, refusals, and the help and version texts. parse
 * puts a program path in front as the first word, the way argv arrives. ok turns any refusal into
 * a test failure. A refusal is an args::Exit with status 2 and the usage line on err, while help
 * and version are an args::Exit whose text is on out.
 */
#include "app/core/live_args.h"

#include <gtest/gtest.h>

namespace fretverra::live {
namespace {

std::variant<LiveArgs, args::Exit> parse(std::vector<std::string> words) {
  // The parser reads the first word as the program itself, so without this insertion the test's
  // first real word would be swallowed.
  words.insert(words.begin(), "/opt/lowverra/LowVerra");
  return parse_window_args(words);
}

LiveArgs ok(std::vector<std::string> words) {
  auto r = parse(std::move(words));
  if (auto* e = std::get_if<args::Exit>(&r)) {
    ADD_FAILURE() << "refused: " << e->err << e->out;
    // A default LiveArgs lets the failing test go on and report its other expectations.
    return {};
  }
  return std::get<LiveArgs>(r);
}

TEST(LiveArgs, NoArgumentsGiveTheDefaults) {
  const LiveArgs a = ok({});
  EXPECT_FALSE(a.file);
  EXPECT_EQ(a.delay, 0.02);
  EXPECT_EQ(a.osc_in, 9314);
  EXPECT_FALSE(a.silent);
  EXPECT_FALSE(a.exclusive);
  EXPECT_FALSE(a.midi_in);
  EXPECT_FALSE(a.midi_out);
  EXPECT_FALSE(a.settings);
  EXPECT_FALSE(a.video.make_video);
  EXPECT_FALSE(a.home);
  EXPECT_FALSE(a.host_rate);
  EXPECT_EQ(a.sound.preset, "default");
}

TEST(LiveArgs, AcceptedValues) {
  LiveArgs a = ok({"song.mid", "--osc-in", "0", "--delay", "0.005", "--silent", "--exclusive",
                   "--midi-in", "Keystation", "--midi-out", "Midi Through", "--settings",
                   "/tmp/s.json", "--shape", "Landscape", "--reply-port", "9000"});
  EXPECT_EQ(a.file, std::filesystem::path("song.mid"));
  EXPECT_EQ(a.osc_in, 0);
  EXPECT_EQ(a.delay, 0.005);
  EXPECT_TRUE(a.silent);
  EXPECT_TRUE(a.exclusive);
  EXPECT_EQ(a.midi_in, "Keystation");
  EXPECT_EQ(a.midi_out, "Midi Through");
  EXPECT_EQ(a.settings, std::filesystem::path("/tmp/s.json"));
  EXPECT_EQ(a.video.shape, "Landscape");
  EXPECT_EQ(a.video.reply_port, 9000);
  EXPECT_FALSE(a.video.make_video);

  // An empty --title and a negative --picture-position are both accepted.
  a = ok({"--make-video", "/music/song.mid", "--title", "", "--picture-position", "-5",
          "--tag", "YES", "--folder", "ScoreVerra", "--note-color", "#00ff7F"});
  EXPECT_EQ(a.video.make_video, std::filesystem::path("/music/song.mid"));
  EXPECT_EQ(a.video.title, "");
  EXPECT_EQ(a.video.picture_position, -5);
  EXPECT_EQ(a.video.tag, "YES");
  EXPECT_EQ(a.video.folder, "ScoreVerra");
  EXPECT_EQ(a.video.note_color, "#00ff7F");
}

TEST(LiveArgs, PresetWithAVideoIsTheVideos) {
  // With --make-video, the preset belongs to the video and the sound keeps "default". Without it,
  // the preset goes to the sound.
  LiveArgs a = ok({"--make-video", "/music/song.mid", "--preset", "Upright Bass"});
  EXPECT_EQ(a.video.preset, "Upright Bass");
  EXPECT_EQ(a.sound.preset, "default");
  a = ok({"--preset", "Upright Bass"});
  EXPECT_FALSE(a.video.preset);
  EXPECT_EQ(a.sound.preset, "Upright Bass");
}

TEST(LiveArgs, RefusalsEndTheRunWithStatusTwo) {
  // The refused inputs are: ports outside 0..65535, a delay with a unit, a value attached to a
  // flag, an unknown option, a second file, an option with no value, and --title and --picture
  // given without --make-video.
  const std::vector<std::vector<std::string>> refused = {
      {"--osc-in", "65536"}, {"--osc-in", "-1"},     {"--delay", "20ms"},
      {"--silent=yes"},      {"--exclusive=1"},      {"--no-such"},
      {"a.mid", "b.mid"},    {"--delay"},            {"--title", "x"},
      {"--picture", "/p.jpg"},
  };
  for (const auto& words : refused) {
    auto r = parse(words);
    ASSERT_TRUE(std::holds_alternative<args::Exit>(r)) << words[0];
    const auto& e = std::get<args::Exit>(r);
    EXPECT_EQ(e.status, 2) << words[0];
    EXPECT_NE(e.err.find("Usage: LowVerra [OPTIONS] [FILE]"), std::string::npos) << e.err;
  }
}

TEST(LiveArgs, HelpAndVersion) {
  auto r = parse({"--help"});
  ASSERT_TRUE(std::holds_alternative<args::Exit>(r));
  const std::string help = std::get<args::Exit>(r).out;
  for (const char* part :
       {"The player in a window of its own", "Usage: LowVerra [OPTIONS] [FILE]",
        "[default: 0.02]", "[default: 9314]", "through the desktop's sound server",
        "(ALSA's exclusive mode)", "`~/.config/Verrawork/LowVerra/settings.json`",
        ". None in a host", "-V, --version", "--make-video <FILE>", "--reply-port <REPLY_PORT>"}) {
    EXPECT_NE(help.find(part), std::string::npos) << part;
  }
  // The help text must never name Windows.
  EXPECT_EQ(help.find("Windows"), std::string::npos);
  r = parse({"-V"});
  EXPECT_EQ(std::get<args::Exit>(r).out, "LowVerra 1.1.0\n");
  r = parse({"--version"});
  EXPECT_EQ(std::get<args::Exit>(r).out, "LowVerra 1.1.0\n");
}

}  // namespace
}  // namespace fretverra::live
