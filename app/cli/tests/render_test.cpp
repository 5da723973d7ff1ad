// The render subcommand's flow over a small sound: failures and their statuses, warnings, the
// reports, peak normalisation and loudness, with the written files read back by independent
// tools where they are installed.
#include "app/cli/render.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/audio/decode.h"
#include "app/cli/tests/render_fake_sound.h"
#include "testing/audio_test_files.h"
#include "testing/smf_builder.h"

namespace fretverra {
namespace {

using audio_tests::have_tool;
using audio_tests::slurp;
using audio_tests::tool_output;
using render_tests::fake_sound;
namespace fs = std::filesystem;

// One note every half second for `count` notes, on the channels given in turn (0-based), each
// held 0.4 s; 480 ticks a quarter at the default 120 beats a minute.
std::string song(int count, std::vector<std::uint8_t> channels = {0}, std::uint8_t velocity = 100) {
  verra::testing::TrackBuilder t;
  for (int i = 0; i < count; ++i) {
    const std::uint8_t ch = channels[static_cast<std::size_t>(i) % channels.size()];
    // Each note starts 0.5 s after the one before: at 960 ticks a second a note is held 384 ticks
    // (0.4 s) and the next note-on follows 96 ticks (0.1 s) after that note-off. For six notes the
    // keys are 40, 45, 50, 55, 60 and then 41, since 25 % 24 is 1.
    const auto key = static_cast<std::uint8_t>(40 + (i * 5) % 24);
    t.note_on(i == 0 ? 0 : 96, ch, key, velocity).note_off(384, ch, key);
  }
  t.end();
  const auto b = verra::testing::SmfBuilder(0, 1, 480).track(t).bytes();
  return std::string(b.begin(), b.end());
}

// Every test gets a scratch folder whose song.mid holds song(6), so tests that leave the input
// alone render six notes lasting 2.9 s.
class Render : public audio_tests::ScratchFolder {
 protected:
  void SetUp() override {
    ScratchFolder::SetUp();
    input = dir / "song.mid";
    put(input, song(6));
  }
  // write_file_atomic returns a truthy value only on failure. ASSERT_FALSE in a void helper ends
  // only this call, not the calling test.
  void put(const fs::path& p, const std::string& bytes) {
    ASSERT_FALSE(verra::write_file_atomic(p, bytes));
  }
  RenderArgs args_to(const fs::path& out) {
    RenderArgs a;
    a.input = input;
    a.output = out;
    return a;
  }
  // Runs the render; the outcome, and what it printed.
  Outcome run(RenderArgs a, const SoundSource& sound = fake_sound()) {
    // printed is overwritten by each run, so a test sees only the text of its latest render.
    return render_tests::render_printing(std::move(a), sound, printed);
  }
  // A file that fails to decode is recorded as a test failure and comes back as an empty Decoded,
  // so callers compare against zero samples instead of reading an empty result.
  fretverra_core::audio::Decoded read_back(const fs::path& p) {
    auto d = fretverra_core::audio::decode(p);
    EXPECT_TRUE(d) << (d ? "" : d.error());
    return d ? std::move(*d) : fretverra_core::audio::Decoded{};
  }
  // The largest absolute sample, in dBFS. All-zero samples give log10(0), which is -inf.
  static double peak_of(const fretverra_core::audio::Decoded& d) {
    float p = 0;
    for (float x : d.samples) p = std::fmax(p, std::fabs(x));
    return 20.0 * std::log10(p);
  }

  fs::path input;
  std::string printed;
};

TEST_F(Render, RefusalsComeWithTheirSentenceAndStatus) {
  put(dir / "empty.mid", "");
  put(dir / "bad.kvevents", "0 /kv/note_on 60 100\nnot a line\n");
  put(dir / "latin1.kvevents", "# caf\xe9\n");
  const fs::path out = dir / "out.wav";
  // kind is the expected status: 1 for bad arguments, input or sound, and 2 for an output that
  // cannot be written. The "rate" and "no -o" cases also point at a missing input, so those
  // argument checks must come before the input is read.
  const struct {
    const char* name;
    std::function<void(RenderArgs&)> change;
    int kind;
    std::string text;
  } cases[] = {
      {"rate",
       [&](RenderArgs& a) {
         a.rate = 22050;
         a.input = dir / "missing.mid";
       },
       1, "unsupported sample rate 22050 (use 44100, 48000 or 96000)"},
      {"no -o",
       [&](RenderArgs& a) {
         a.output.reset();
         a.input = dir / "missing.mid";
       },
       1, "no output file (-o)"},
      {"normalize", [&](RenderArgs& a) { a.normalize = std::nan(""); }, 1,
       "--normalize NaN is not a level in dBFS"},
      {"loudness", [&](RenderArgs& a) { a.loudness = -INFINITY; }, 1,
       "--loudness -inf is not a level in LUFS"},
      // Levels no file can hold: a gain past the largest float, a peak under the quietest
      // sample, a loudness under the meter's gate; all named readably.
      {"normalize overflows", [&](RenderArgs& a) { a.normalize = 1e308; }, 1,
       "--normalize 1e308 is not a level in dBFS (from -897.1 to 770.6)"},
      {"normalize under a step", [&](RenderArgs& a) {
         a.normalize = -100;
         a.format = Format::S16;
       }, 1, "--normalize -100 is not a level in dBFS (from -90.3 to 770.6)"},
      {"loudness under the gate", [&](RenderArgs& a) { a.loudness = -1e308; }, 1,
       "--loudness -1e308 is not a level in LUFS (from -70.0 to 770.6)"},
      {"tail", [&](RenderArgs& a) { a.max_tail = std::nan(""); }, 1,
       "--max-tail NaN is not a time in seconds"},
      {"tail past any count", [&](RenderArgs& a) { a.max_tail = 1e308; }, 1,
       "the music lasts longer than the hour a render can take"},
      {"set", [&](RenderArgs& a) { a.sound.sets = {"gain=1e308"}; }, 1,
       "parameter 'gain' = 1e308 out of range [-40, 12]"},
      // Outputs that cannot be written are found before anything renders.
      {"output is a folder", [&](RenderArgs& a) { a.output = dir; }, 2,
       "cannot write " + dir.string() + ": Is a directory"},
      {"output is a device", [&](RenderArgs& a) { a.output = "/dev/null"; }, 2,
       "cannot write /dev/null: Invalid argument"},
      {"load report's folder missing",
       [&](RenderArgs& a) { a.load_report = dir / "none" / "load.json"; }, 2,
       "cannot write load report: No such file or directory"},
      {"report's folder missing", [&](RenderArgs& a) { a.report = dir / "none" / "r.json"; }, 2,
       "cannot write report: No such file or directory"},
      {"missing", [&](RenderArgs& a) { a.input = dir / "missing.mid"; }, 1,
       "cannot read " + (dir / "missing.mid").string() + ": No such file or directory"},
      {"folder", [&](RenderArgs& a) { a.input = dir; }, 1,
       "cannot read " + dir.string() + ": Is a directory"},
      {"zero bytes", [&](RenderArgs& a) { a.input = dir / "empty.mid"; }, 1, "invalid MIDI file: "},
      {"bad line", [&](RenderArgs& a) { a.input = dir / "bad.kvevents"; }, 1,
       (dir / "bad.kvevents").string() + ": line 2: not SECONDS ADDRESS ARG ...: not a line"},
      {"not UTF-8", [&](RenderArgs& a) { a.input = dir / "latin1.kvevents"; }, 1,
       (dir / "latin1.kvevents").string() + " is not UTF-8 text"},
      {"preset", [&](RenderArgs& a) { a.sound.preset = "nonesuch"; }, 1,
       "unknown preset 'nonesuch' (see `fretverra-cli presets`)"},
      {"set", [&](RenderArgs& a) { a.sound.sets = {"nothing=1"}; }, 1,
       "unknown parameter 'nothing' (see `fretverra-cli params`)"},
      {"engine", [&](RenderArgs& a) { a.sound.preset = "broken"; }, 1,
       "the engine could not be built"},
      {"output is input", [&](RenderArgs& a) { a.output = dir / "." / "song.mid"; }, 2,
       "cannot write " + (dir / "." / "song.mid").string() + ": it is the input file"},
      {"report is output", [&](RenderArgs& a) { a.report = dir / "sub" / ".." / "out.wav"; }, 2,
       "cannot write " + (dir / "sub" / ".." / "out.wav").string() + ": " + out.string() +
           " is written by this render too"},
  };
  // Each case starts from fresh arguments aimed at out and changes only what it tests.
  for (const auto& c : cases) {
    RenderArgs a = args_to(out);
    c.change(a);
    std::vector<std::string> asked;
    const auto failed = run(std::move(a), fake_sound(&asked));
    // A non-empty asked means an engine was built. Cases with status 2 must be refused before
    // that, so no output is refused after a render.
    EXPECT_TRUE(asked.empty() || c.kind == 1) << c.name << ": an output refused after a render";
    ASSERT_TRUE(failed) << c.name;
    EXPECT_EQ(failed->status, c.kind) << c.name;
    // Only the prefix is compared, so a message may add more text after it, as the parser's reason
    // after "invalid MIDI file: ".
    EXPECT_EQ(failed->message.substr(0, c.text.size()), c.text) << c.name;
    EXPECT_EQ(printed, "") << c.name;
    EXPECT_FALSE(fs::exists(out)) << c.name;
  }
  // The "output is input" case reaches the input through a "." path, and song.mid must keep its
  // original bytes.
  EXPECT_EQ(slurp(input), song(6));  // the input refused as an output is untouched
}

// A missing output folder stops the run before any engine is built and before either report is
// created, and the folder itself is never created.
TEST_F(Render, AnOutputThatCannotBeWrittenStopsTheRunBeforeAnyRender) {
  RenderArgs a = args_to(dir / "no-folder" / "out.wav");
  a.report = dir / "report.json";
  a.load_report = dir / "load.json";
  std::vector<std::string> asked;
  const auto failed = run(std::move(a), fake_sound(&asked));
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 2);
  EXPECT_EQ(failed->message, "cannot write " + (dir / "no-folder" / "out.wav").string() +
                                 ": No such file or directory");
  EXPECT_TRUE(asked.empty());  // no engine was built
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(fs::exists(dir / "load.json"));
  EXPECT_FALSE(fs::exists(dir / "report.json"));
  EXPECT_FALSE(fs::exists(dir / "no-folder"));
}

// The run's outputs replace their old files together: one that fails at the end leaves every
// old file as it was, and no temporary file is ever seen under a name.
TEST_F(Render, OutputsAreAllOrNothingAndKeepTheirPermissions) {
  // out and load start with old contents. report does not exist yet and is blocked only later,
  // while the engine is built.
  const fs::path out = dir / "out.wav", report = dir / "report.json", load = dir / "load.json";
  put(out, "old audio");
  put(load, "old load");
  // The mode is set to 0600 so the second run can check that replacing the file keeps it.
  ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
  std::vector<std::string> seen_while_rendering;
  SoundSource sound = fake_sound();
  const auto build = sound.engine;
  // This wrapper lists the folder when the engine is built, which is mid-run, and then puts a
  // folder where the report goes, so the final write of the report fails after the audio is
  // rendered.
  sound.engine = [&](const SoundArgs& s, const fretverra_core::params::Params& p, double rate) {
    for (const auto& e : fs::directory_iterator(dir)) {
      seen_while_rendering.push_back(e.path().filename().string());
    }
    // The report's place is taken by a folder while the music renders.
    fs::create_directories(report / "inside");
    return build(s, p, rate);
  };
  RenderArgs a = args_to(out);
  a.report = report;
  a.load_report = load;
  const auto failed = run(std::move(a), sound);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 2);
  EXPECT_EQ(failed->message, "cannot write report: Is a directory");
  EXPECT_EQ(slurp(out), "old audio");
  EXPECT_EQ(slurp(load), "old load");
  std::sort(seen_while_rendering.begin(), seen_while_rendering.end());
  // Only the three files that were already there are seen during the render, so no temporary
  // output shows up under a name.
  EXPECT_EQ(seen_while_rendering, (std::vector<std::string>{"load.json", "out.wav", "song.mid"}));
  // The four entries are song.mid, out.wav, load.json and the report folder. No temporary file is
  // left behind after the failure.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);

  // Once the report can be written, all three are replaced, the audio keeping its mode 0600.
  fs::remove_all(report);
  RenderArgs b = args_to(out);
  b.report = report;
  b.load_report = load;
  // This run uses the plain fake_sound, so nothing blocks the report.
  ASSERT_FALSE(run(std::move(b)));
  EXPECT_NE(slurp(out), "old audio");
  EXPECT_NE(slurp(load), "old load");
  EXPECT_TRUE(fs::exists(report));
  struct stat sb {};
  ASSERT_EQ(::stat(out.c_str(), &sb), 0);
  EXPECT_EQ(sb.st_mode & 0777, 0600u);
  // There are still four entries, report.json now being a file, so a successful run also leaves
  // nothing extra.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

TEST_F(Render, ReportsAndSummaryOfARender) {
  RenderArgs a = args_to(dir / "out.wav");
  a.report = dir / "report.json";
  a.load_report = dir / "load.json";
  // verbose makes the render print its summary line, which printed captures.
  a.sound.verbose = true;
  a.sound.sets = {"gain=-3"};
  ASSERT_FALSE(run(std::move(a))) << printed;
  // Summary: "6 notes, 0 oscillators, 3.x s audio in ...".
  EXPECT_EQ(printed.rfind("6 notes, 0 oscillators, ", 0), 0u) << printed;
  EXPECT_NE(printed.find("x realtime), peak -"), std::string::npos) << printed;

  // ordered_json keeps the keys in file order, so the key list below checks their order as well as
  // their names.
  const auto report = nlohmann::ordered_json::parse(slurp(dir / "report.json"));
  std::vector<std::string> keys;
  for (auto it = report.begin(); it != report.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"input", "output", "preset", "quality", "sample_rate",
                                            "params", "stats", "render_seconds", "realtime_factor",
                                            "normalized_gain_db", "warnings"}));
  EXPECT_EQ(report["input"], input.string());
  EXPECT_EQ(report["quality"], "final");
  EXPECT_EQ(report["sample_rate"], 48000);
  EXPECT_EQ(report["stats"]["notes"], 6);
  EXPECT_EQ(report["stats"]["oscillators"], 0);
  EXPECT_TRUE(report["normalized_gain_db"].is_null());
  EXPECT_TRUE(report["warnings"].empty());
  bool gain_seen = false;
  // params is an array of [name, value] pairs. If gain appears more than once, gain_seen reflects
  // the last one.
  for (const auto& pair : report["params"]) {
    if (pair[0] == "gain") gain_seen = pair[1] == -3.0;
  }
  EXPECT_TRUE(gain_seen);

  const auto audio = read_back(dir / "out.wav");
  const double duration = report["stats"]["duration_seconds"];
  // The samples are interleaved stereo, so half their count is the frame count, which must match
  // the reported duration times 48000, rounded.
  EXPECT_EQ(audio.samples.size() / 2, static_cast<std::size_t>(std::llround(duration * 48000)));
  EXPECT_NEAR(peak_of(audio), report["stats"]["peak_dbfs"].get<double>(), 1e-4);

  // One load entry per rendered block, the notes handed over counted where they fell.
  const auto load = nlohmann::ordered_json::parse(slurp(dir / "load.json"));
  // Blocks are 1024 frames at 48000 Hz, about 21.3 ms each.
  EXPECT_EQ(load["block_seconds"], 1024.0 / 48000.0);
  const auto& blocks = load["blocks"];
  // The blocks cover every frame of the file, since the last block may be only partly used.
  EXPECT_GE(blocks.size() * 1024, audio.samples.size() / 2);
  int note_ons = 0;
  for (const auto& b : blocks) note_ons += b["note_ons"].get<int>();
  EXPECT_EQ(note_ons, 6);
}

TEST_F(Render, NoNotesRendersWithAWarning) {
  verra::testing::TrackBuilder t;
  // Only controllers, volume at tick 0 and sustain at tick 480, so the music lasts 0.5 s and no
  // note sounds.
  t.controller(0, 0, 7, 100).controller(480, 0, 64, 127).end();
  const auto b = verra::testing::SmfBuilder(0, 1, 480).track(t).bytes();
  put(input, std::string(b.begin(), b.end()));
  RenderArgs a = args_to(dir / "out.wav");
  a.report = dir / "report.json";
  // Normalising silence applies no gain: normalized_gain_db stays null and the peak is -inf.
  a.normalize = -1.0;
  a.sound.verbose = true;
  ASSERT_FALSE(run(std::move(a)));
  EXPECT_EQ(printed.rfind("ignored 1 MIDI events that play no note\nwarning: no notes in input\n"
                          "0 notes, 0 oscillators, 0.5s audio in ",
                          0),
            0u)
      << printed;
  EXPECT_TRUE(printed.find("peak -inf dBFS\n") != std::string::npos) << printed;
  const auto report = nlohmann::json::parse(slurp(dir / "report.json"));
  EXPECT_TRUE(report["stats"]["peak_dbfs"].is_null());
  EXPECT_TRUE(report["normalized_gain_db"].is_null());
  EXPECT_EQ(report["warnings"], nlohmann::json::array({"no notes in input"}));
  EXPECT_TRUE(fs::exists(dir / "out.wav"));
}

TEST_F(Render, ChannelFilterAndEventText) {
  // Channels 0, 1 and 2 in turn, so each of the three holds two of the six notes, and filtering to
  // one channel leaves 2.
  put(input, song(6, {0, 1, 2}));
  RenderArgs a = args_to(dir / "out.wav");
  a.channel = 2;
  a.report = dir / "report.json";
  ASSERT_FALSE(run(std::move(a)));
  EXPECT_EQ(nlohmann::json::parse(slurp(dir / "report.json"))["stats"]["notes"], 2);

  // The extension in capitals is still read as event text, one line per event as SECONDS ADDRESS
  // ARG.
  put(dir / "part.KVEVENTS",
      "# a part\n0 /kv/note_on 40 100 1\n0.5 /kv/note_on 40 0 1\n"
      "0.5 /kv/note_on 110 100 1\n");
  RenderArgs b = args_to(dir / "part.wav");
  b.input = dir / "part.KVEVENTS";
  b.report = dir / "part.json";
  ASSERT_FALSE(run(std::move(b)));
  EXPECT_EQ(nlohmann::json::parse(slurp(dir / "part.json"))["stats"]["notes"], 1);
}

TEST_F(Render, NegativeTailEndsAtTheLastEvent) {
  RenderArgs a = args_to(dir / "out.wav");
  // With a negative tail the audio stops at the last event. The sixth note starts at 2.5 s and is
  // released at 2.9 s, and 2.9 × 48000 = 139200 frames, with one frame allowed for rounding.
  a.max_tail = -3;
  ASSERT_FALSE(run(std::move(a)));
  // Notes every 0.5 s, the last one released at 2.9 s.
  const auto audio = read_back(dir / "out.wav");
  EXPECT_GE(audio.samples.size() / 2, 139200u);
  EXPECT_LE(audio.samples.size() / 2, 139201u);
}

TEST_F(Render, BandLevelHoldsThePartAsTheLiveOutputWould) {
  RenderArgs plain = args_to(dir / "plain.wav");
  // The quiet preset keeps the sound far under the live limiter's ceiling, so the limiter does
  // nothing and the two files differ by a fixed gain.
  plain.sound.preset = "quiet";
  ASSERT_FALSE(run(std::move(plain)));
  RenderArgs a = args_to(dir / "band.wav");
  a.sound.preset = "quiet";
  a.sound.verbose = true;
  a.band_level_db = -6.0f;
  a.report = dir / "report.json";
  ASSERT_FALSE(run(std::move(a)));
  EXPECT_EQ(printed.rfind("band level -6.0 dB, the live limiter took at most 0.0 dB\n", 0), 0u)
      << printed;
  // Under the ceiling: the level, the live +6 dB and its undoing, nothing else.
  const auto before = read_back(dir / "plain.wav");
  const auto after = read_back(dir / "band.wav");
  ASSERT_EQ(before.samples.size(), after.samples.size());
  // The gain is -6 dB (0.5012) times the live +6 dB (1.9953) times its undoing (0.5012), about
  // 0.5012 overall.
  const double gain = std::pow(10.0, -6.0 / 20.0) * 1.9952624 * 0.5011872;
  // Every 97th sample is checked against the plain render scaled by that gain.
  for (std::size_t i = 0; i < after.samples.size(); i += 97) {
    ASSERT_NEAR(after.samples[i], before.samples[i] * gain, 1e-6) << i;
  }
  const auto report = nlohmann::json::parse(slurp(dir / "report.json"));
  EXPECT_NEAR(report["stats"]["peak_dbfs"].get<double>(), peak_of(after), 1e-4);
}

TEST_F(Render, NormalizePeaksAtTheTargetAndClipWarningsFollowTheFileKind) {
  // At velocity 127 the quiet preset peaks near 0.05, about -26 dBFS, so reaching -1 dBFS takes
  // more than 20 dB of gain.
  put(input, song(6, {0}, 127));
  RenderArgs a = args_to(dir / "norm.wav");
  a.normalize = -1.0;
  a.report = dir / "report.json";
  a.sound.preset = "quiet";
  ASSERT_FALSE(run(std::move(a)));
  EXPECT_NEAR(peak_of(read_back(dir / "norm.wav")), -1.0, 1e-5);
  const auto report = nlohmann::json::parse(slurp(dir / "report.json"));
  EXPECT_EQ(report["stats"]["peak_dbfs"], -1.0);
  EXPECT_GT(report["normalized_gain_db"].get<double>(), 20.0);

  // A loud sound clips: said for integer files (FLAC whatever the format), not for float WAV.
  const struct {
    const char* name;
    Format format;
    bool warned;
  } files[] = {{"loud.wav", Format::F32, false},
               {"loud.FLAC", Format::F32, true},
               {"loud16.wav", Format::S16, true}};
  for (const auto& f : files) {
    RenderArgs b = args_to(dir / f.name);
    b.sound.preset = "loud";
    b.sound.sets = {"gain=0"};
    b.format = f.format;
    // The input is rewritten with the same bytes before each render.
    put(input, song(6, {0}, 127));
    ASSERT_FALSE(run(std::move(b)));
    EXPECT_EQ(printed.find("warning: output clips (peak +") == 0, f.warned) << f.name << printed;
  }
}

TEST_F(Render, FormatsReadBackByTheAudioTools) {
  // The test is skipped without the tools, since it checks the files only through soxi and flac.
  if (!have_tool("soxi") || !have_tool("flac")) GTEST_SKIP() << "soxi or flac is not installed";
  const struct {
    const char* name;
    Format format;
    const char* bits;
    const char* encoding;
  } files[] = {{"a.wav", Format::S16, "16", "Signed Integer PCM"},
               {"b.wav", Format::S24, "24", "Signed Integer PCM"},
               {"c.wav", Format::F32, "32", "Floating Point PCM"},
               {"d.flac", Format::F32, "24", "FLAC"},
               {"e.flac", Format::S16, "16", "FLAC"}};
  for (const auto& f : files) {
    RenderArgs a = args_to(dir / f.name);
    a.format = f.format;
    // A rate of 44100 instead of the default 48000 checks that the rate reaches the file header.
    a.rate = 44100;
    ASSERT_FALSE(run(std::move(a))) << f.name;
    const std::string p = "'" + (dir / f.name).string() + "'";
    EXPECT_EQ(tool_output("soxi -r " + p), "44100") << f.name;
    EXPECT_EQ(tool_output("soxi -c " + p), "2") << f.name;
    EXPECT_EQ(tool_output("soxi -b " + p), f.bits) << f.name;
    EXPECT_EQ(tool_output("soxi -e " + p), f.encoding) << f.name;
  }
  // flac -t -s decodes the file to test it and prints nothing when it decodes cleanly.
  EXPECT_EQ(tool_output("flac -t -s '" + (dir / "d.flac").string() + "'"), "");
}

TEST_F(Render, LoudnessTargetMeasuredByFfmpeg) {
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  // Fourteen notes give about 7 s of audio for the loudness meter.
  put(input, song(14, {0}, 110));
  RenderArgs a = args_to(dir / "level.wav");
  a.loudness = -14.0;
  a.report = dir / "report.json";
  ASSERT_FALSE(run(std::move(a)));
  EXPECT_NE(printed.find(" LUFS, true peak "), std::string::npos) << printed;
  const auto [lufs, peak] = audio_tests::ffmpeg_loudness(dir / "level.wav");
  EXPECT_NEAR(lufs, -14.0, 0.1) << printed;
  // ffmpeg's true peak is allowed up to -0.7 dBFS, while the render's own report must stay at or
  // under -1.0 dBFS.
  EXPECT_LE(peak, -0.7) << printed;
  const auto report = nlohmann::json::parse(slurp(dir / "report.json"));
  EXPECT_LE(report["stats"]["peak_dbfs"].get<double>(), -1.0 + 1e-9);
  EXPECT_TRUE(report["normalized_gain_db"].is_number());
}

TEST_F(Render, LoudnessOfSilenceIsAWarning) {
  verra::testing::TrackBuilder t;
  // A sustain pedal alone gives no notes and only silence.
  t.controller(0, 0, 64, 127).end();
  const auto b = verra::testing::SmfBuilder(0, 1, 480).track(t).bytes();
  put(input, std::string(b.begin(), b.end()));
  RenderArgs a = args_to(dir / "out.wav");
  a.loudness = -14.0;
  ASSERT_FALSE(run(std::move(a)));
  // Without verbose, the two warnings are all that is printed: there is no summary line and no
  // gain to apply.
  EXPECT_EQ(printed,
            "warning: no notes in input\nwarning: silence: no loudness to bring anywhere\n");
}

}  // namespace
}  // namespace fretverra
