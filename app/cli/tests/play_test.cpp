/*
 * Tests the play subcommand with a fake engine in place of the sound, and with devices passed in
 * through seams. play() runs the command into temporary files and returns whether it succeeded,
 * its error message and both streams; with() builds the options, and song_file writes a MIDI file
 * for one run. The cases cover refusals of bad options and of features missing from this build, a
 * silent run bounded by a duration, an empty file, the QuietEnd rule on its own, and live MIDI and
 * OSC sources with the order they are released in. Timing checks run only when a StallWatch
 * reports that the machine was not held up.
 */
#include "app/cli/play.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include "app/cli/tests/cli_run.h"
#include "app/player/player.h"
#include "testing/fake_engine.h"
#include "testing/smf_builder.h"
#include "testing/stall_watch.h"

namespace fretverra::play {
namespace {

using namespace std::chrono_literals;
using verra::testing::SmfBuilder;
using verra::testing::TrackBuilder;

// The tool's run with the fake engine as its sound.
SoundSource fake_sound() {
  // The first function loads the sound's parameters, here the defaults; the second builds the
  // engine from them, here a FakeEngine with its log turned off.
  return {[](const SoundArgs&) -> verra::Result<fretverra_core::params::Params> {
            return fretverra_core::params::Params{};
          },
          [](const SoundArgs&, const fretverra_core::params::Params&,
             double) -> verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> {
            verra::testing::FakeEngine::Options o;
            o.log = false;
            return std::unique_ptr<fretverra_core::stream::Engine>(
                std::make_unique<verra::testing::FakeEngine>(o));
          }};
}

// ok is true when run succeeded; message is the failure's text and is empty on success.
struct Ran {
  bool ok;
  std::string message, out, err;
};

Ran play(PlayArgs args, const cli::Devices& devices = {}) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  Outcome o = run(std::move(args), devices, out, err, fake_sound());
  // The Outcome is empty on success, so ok is its negation and the message is read only when it
  // holds a failure.
  return {!o, o ? o->message : "", clitest::drain(out), clitest::drain(err)};
}

// The options with some fields set, the rest at their defaults.
template <class F>
PlayArgs with(F set) {
  // Starts from the default options, so each test states only the fields it sets.
  PlayArgs a;
  set(a);
  return a;
}

std::filesystem::path song_file(const TrackBuilder& t, const char* name) {
  // The process id in the name keeps test processes running at the same time from writing the same
  // file.
  auto path = std::filesystem::temp_directory_path() /
              (std::string(name) + "_" + std::to_string(::getpid()) + ".mid");
  // The note lengths in these tests count 480 ticks a beat, so at 120 bpm 960 ticks make a second.
  const auto bytes = SmfBuilder(0, 1, 480).track(t).bytes();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

TEST(Play, Refusals) {
  struct Case {
    std::vector<std::string> words;
    std::string err;
  };
  // Each case runs through the whole command line; every one must exit with status 2, print
  // exactly its error and write nothing to stdout.
  const std::vector<Case> cases{
      {{"play", "--silent"},
       "error: give a MIDI file to play, or --midi-in PORT (see --list), or --osc-in PORT\n"},
      {{"play", "--silent", "--duration", "2"},
       "error: give a MIDI file to play, or --midi-in PORT (see --list), or --osc-in PORT\n"},
      {{"play", "x.mid", "--silent", "--delay", "nan"},
       "error: --delay NaN is not a render-ahead delay: give seconds up to 60\n"},
      {{"play", "x.mid", "--silent", "--delay", "inf"},
       "error: --delay inf is not a render-ahead delay: give seconds up to 60\n"},
      {{"play", "x.mid", "--silent", "--delay", "60.5"},
       "error: --delay 60.5 is not a render-ahead delay: give seconds up to 60\n"},
      {{"play", "x.mid"},
       "error: the sound card is not available in this build; play with --silent\n"},
      {{"play", "x.mid", "--exclusive"},
       "error: the sound card is not available in this build; play with --silent\n"},
      {{"play", "--silent", "--midi-in", "usb"},
       "error: MIDI input is not available in this build\n"},
      {{"play", "--silent", "--osc-in", "9000"},
       "error: OSC: the listener is not available in this build\n"},
      {{"play", "--list"}, "error: MIDI input ports are not available in this build\n"},
  };
  for (const Case& c : cases) {
    auto r = clitest::run(c.words);
    EXPECT_EQ(r.status, 2) << c.words.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(r.out.empty());
  }
  // A missing file is reported through the Outcome's message rather than as a usage error.
  auto unreadable = play(with([&](PlayArgs& a) {
    a.file = "no/such.mid";
    a.silent = true;
  }));
  EXPECT_EQ(unreadable.message, "cannot read no/such.mid: No such file or directory");
}

// The engine-ready and done lines; a file far longer than the duration ends with it, its
// feeder stopped and joined.
TEST(Play, SilentForADuration) {
  TrackBuilder t;
  t.note_on(0, 0, 40, 100).note_off(480 * 2 * 600, 0, 40).end();  // 600 s at 120 bpm
  const auto path = song_file(t, "play_long");
  // The times: the end within the second's tenth (the status line read 5 ms after the second,
  // from an output that takes 10 ms at a time) and the whole within ten seconds.
  verra::testing::StallWatch tenth, seconds;
  const auto began = std::chrono::steady_clock::now();
  auto r = play(with([&](PlayArgs& a) {
    a.file = path;
    // One second of a 600-second file, so only the duration can end the run.
    a.duration = 1.0;
    a.silent = true;
    a.exclusive = true;
  }));
  const auto took = std::chrono::steady_clock::now() - began;
  std::filesystem::remove(path);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.err.rfind("engine ready in ", 0), 0u) << r.err;
  // The silent output runs at 48000 Hz, and the render-ahead delay left at its default shows as
  // 0.02 s.
  EXPECT_NE(r.err.find("s; output silent output at 48000 Hz; delay 0.02s\n"), std::string::npos);
  // The counts depend on the machine's load (an event due one delay after the start is late
  // when the feeder's thread starts later than that); the file feeder's tests check the timing.
  EXPECT_TRUE(std::regex_search(
      r.err, std::regex("\ndone: [0-9.]+s played, underruns [0-9]+, late events [0-9]+\n$")))
      << r.err;
  // Checked only when no stall of 500 ms occurred: then the run takes under 10 s and reports
  // between 1.0 and 1.9 s played.
  if (seconds.calm(500ms, "the end within seconds")) {
    EXPECT_LT(took, 10s);
    EXPECT_TRUE(std::regex_search(r.err, std::regex("\ndone: 1\\.[0-9]s played, ")))
        << r.err;
  }
  // Checked only when no stall of 20 ms occurred: the status line for 1.0 s must show no voices.
  if (tenth.calm(20ms, "the status line at 1.0 s")) {
    EXPECT_NE(r.err.find("\r    1.0s  voices   0  engine load "), std::string::npos) << r.err;
  }
  EXPECT_TRUE(r.out.empty());
}

// A file without events ends after the quiet test alone: three quiet checks a second apart.
TEST(Play, AnEmptyFileEndsAfterTheQuietTest) {
  TrackBuilder t;
  t.end();
  const auto path = song_file(t, "play_empty");
  auto r = play(with([&](PlayArgs& a) {
    a.file = path;
    a.silent = true;
  }));
  std::filesystem::remove(path);
  ASSERT_TRUE(r.ok) << r.message;
  // Each '\r' starts a status line; the bound of 3 to 4 allows one line more than the three quiet
  // checks.
  const auto lines = std::count(r.err.begin(), r.err.end(), '\r');
  EXPECT_GE(lines, 3);
  EXPECT_LE(lines, 4);
}

TEST(Play, QuietEnd) {
  using Instant = QuietEnd::Instant;
  // A default Instant is the clock's epoch; each check is placed as an offset from it.
  const Instant t0{};
  struct Check {
    double at;
    uint64_t voices;
    float peak;
    bool ends;
  };
  // A ringing note: voices keep it going, a loud peak starts the count again, and play ends
  // only more than two seconds (strictly) after the first quiet check.
  const std::vector<Check> checks{
      {1, 1, 0.0f, false},      {2, 0, 0.5f, false}, {3, 0, 0.00002f, false},
      {4, 0, 0.000009f, false}, {5, 0, 0.0f, false}, {6, 0, 0.0f, false},  // exactly 2 s
      {6.001, 0, 0.0f, true},
  };
  // At 1 s a voice sounds and at 2 s the peak 0.5 is loud. The peak 0.00002 at 3 s still counts as
  // sound, while 0.000009 at 4 s is quiet, so the count starts at 4 s. The check at 6 s is exactly
  // 2 s later and does not end play; the one at 6.001 s does.
  QuietEnd q;
  for (const Check& c : checks) {
    const auto now =
        t0 + std::chrono::duration_cast<Instant::duration>(std::chrono::duration<double>(c.at));
    EXPECT_EQ(q.check(now, c.voices, c.peak), c.ends) << c.at;
  }
  QuietEnd again;
  // A quiet first check starts the count at once.
  EXPECT_FALSE(again.check(t0, 0, 0.0f));
  // Two voices restart the count.
  EXPECT_FALSE(again.check(t0 + 1s, 2, 0.0f));
  EXPECT_FALSE(again.check(t0 + 4s, 0, 0.0f));
  // Quiet from 4 s on, the check at 7 s comes 3 s later and ends play.
  EXPECT_TRUE(again.check(t0 + 7s, 0, 0.0f));
}

// The live sources through the device seams: their lines, their counters on the status line,
// their failures, and their release while the player still runs.
TEST(Play, LiveSources) {
  // Shared with every Source, so each destructor can record its release after play has let the
  // sources go.
  struct Log {
    std::mutex lock;
    std::vector<std::string> released;
  };
  auto log = std::make_shared<Log>();
  // Serves as both the MIDI and the OSC source: its counters are fixed, and its destructor records
  // whether its event sender was still connected to the player.
  class Source final : public cli::OscListening {
   public:
    Source(std::shared_ptr<Log> log, std::string name, player::Sender<player::TimedEvent> events)
        : log_(std::move(log)), name_(std::move(name)), events_(std::move(events)) {}
    ~Source() override {
      std::lock_guard<std::mutex> l(log_->lock);
      // A suffix of ' with player' means the sender was still connected, so the source was
      // released before the player.
      log_->released.push_back(name_ + (events_.connected() ? " with player" : " after player"));
    }
    uint16_t port() const override { return 9123; }
    uint64_t acted() const override { return 3; }
    uint64_t ignored() const override { return 1; }

   private:
    std::shared_ptr<Log> log_;
    std::string name_;
    player::Sender<player::TimedEvent> events_;
  };

  cli::Devices d;
  d.midi_inputs = [] { return std::vector<std::string>{"Midi Through Port-0", "USB Keys"}; };
  d.connect_midi = [log](player::Player& p,
                         const std::string& wanted) -> verra::Result<cli::MidiInput> {
    // Only the word 'usb' connects; any other word gives the error that play must pass on as its
    // message.
    if (wanted != "usb") return verra::err("no MIDI input matching '" + wanted + "'");
    return cli::MidiInput{std::make_unique<Source>(log, "midi", p.events), "USB Keys"};
  };
  d.listen = [log](
                 player::Player& p, uint16_t port,
                 const std::string& identity) -> verra::Result<std::unique_ptr<cli::OscListening>> {
    // Port 9000 fails as if another program held it.
    if (port == 9000) return verra::err("port 9000 is in use by another program");
    // The identity that play hands to the listener.
    EXPECT_EQ(identity, "FretVerra");
    return std::unique_ptr<cli::OscListening>(std::make_unique<Source>(log, "osc", p.events));
  };

  auto list = play(with([&](PlayArgs& a) { a.list = true; }), d);
  EXPECT_TRUE(list.ok);
  EXPECT_EQ(list.out, "MIDI inputs:\n  Midi Through Port-0\n  USB Keys\n");
  cli::Devices none = d;
  none.midi_inputs = [] { return std::vector<std::string>{}; };
  // With no ports, only the heading is printed.
  EXPECT_EQ(play(with([&](PlayArgs& a) { a.list = true; }), none).out, "MIDI inputs:\n");

  auto r = play(with([&](PlayArgs& a) {
                  a.midi_in = "usb";
                  // 9124 is asked for but the source reports 9123, and the listening line below
                  // shows 9123, so play prints the port the listener gives back.
                  a.osc_in = 9124;
                  a.duration = 1.0;
                  a.silent = true;
                }),
                d);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_NE(
      r.err.find("\nlistening on MIDI input 'USB Keys'\nlistening for OSC on 127.0.0.1:9123\n"),
      std::string::npos)
      << r.err;
  // The source's fixed counts, 3 acted and 1 ignored, appear on the status line.
  EXPECT_NE(r.err.find("late events 0   OSC messages 3 (ignored 1)   "), std::string::npos);
  // The OSC source is released first, then the MIDI source, both while their event senders were
  // still connected to the player.
  EXPECT_EQ(log->released, (std::vector<std::string>{"osc with player", "midi with player"}));

  auto busy = play(with([&](PlayArgs& a) {
                     a.osc_in = 9000;
                     a.silent = true;
                   }),
                   d);
  // The listener's error comes back with 'OSC: ' put in front of it.
  EXPECT_EQ(busy.message, "OSC: port 9000 is in use by another program");
  auto unmatched = play(with([&](PlayArgs& a) {
                          a.midi_in = "drums";
                          a.silent = true;
                        }),
                        d);
  // The MIDI error is passed on unchanged.
  EXPECT_EQ(unmatched.message, "no MIDI input matching 'drums'");
}

}  // namespace
}  // namespace fretverra::play
