/*
 * Tests how the live program starts and how it behaves frame by frame, using a fixture that builds
 * a Platform of fakes: output devices, a clock and CPU counter that the test moves, an OSC
 * listener and a fixed MIDI port list. Each test sets LiveArgs and the fake outputs and then calls
 * start(), or App::create when it expects a failure. It then drives the App through tick(),
 * setters and direct edits of its fields, and checks the mode, delay, sliders, dynamics, status
 * line and settings file on disk. Kept choices are seeded before the start with keep_setting and
 * read back afterwards with setting.
 */
#include "app/core/app.h"

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/core/settings.h"
#include "app/core/tests/started_app.h"
#include "app/core/tests/temp_folder.h"
#include "app/core/tests/fake_device.h"
#include "app/core/tests/open_counter.h"

namespace fretverra::live {
namespace {

using player::OutputMode;
using testing::FakeDevice;
using testing::TempFolder;
using testing::read_all;


// A running OSC service that only knows its port.
class FakeOsc final : public OscService {
 public:
  explicit FakeOsc(std::uint16_t port) : port_(port) {}
  std::uint16_t port() const override { return port_; }

 private:
  std::uint16_t port_;
};

// The window program's driver: temporary settings, data folder and home, fake devices and a
// clock the test moves.
class Driver : public ::testing::Test {
 protected:
  // HOME points at the temporary folder for the whole test, so nothing reaches the real home. The
  // two other variables are cleared so values from the calling shell cannot steer where settings
  // go or whether statistics are logged.
  void SetUp() override {
    old_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", t_.path().c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("FRETVERRA_STATS_LOG");
    // The settings live under cfg, so a test can remove that folder to start from an empty file.
    // With osc_in at 0 no OSC listener is asked for, and silent mode needs no output device.
    args_.settings = t_ / "cfg/settings.json";
    args_.home = t_ / "data";
    args_.osc_in = 0;
    args_.silent = true;
  }
  void TearDown() override {
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
  }

  Platform platform() {
    Platform p;
    p.outputs = outputs_;
    // Both lambdas capture this and read the fields at each call, so a test moves time by changing
    // now_ and cpu_ between ticks.
    p.clock = [this] { return now_; };
    p.cpu_seconds = [this] { return cpu_; };
    // listen_ is copied here, so a test must set it before start().
    p.osc_listen = listen_;
    p.midi_out_ports = [] { return std::vector<std::string>{"Midi Through Port-0"}; };
    return p;
  }

  std::unique_ptr<App> start() {
    return testing::started_app(args_, platform());
  }

  TempFolder t_;
  LiveArgs args_;
  player::Outputs outputs_;
  OscListen listen_;
  Instant now_ = Instant() + std::chrono::hours(1);
  double cpu_ = 1.0;
  std::optional<std::string> old_home_;
};

// A fresh silent start stores only sliders "2" plus the version. An ordinary start with no kept
// sliders stores 3 instead, as the first case of the next test shows.
TEST_F(Driver, FirstRunInSilentMode) {
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->mode, OutputMode::Silent);
  EXPECT_EQ(app->sliders, 2);
  EXPECT_EQ(app->dynamics, 18.0);
  EXPECT_EQ(app->engine_spec.dynamics, 18.0);
  EXPECT_EQ(app->delay, 0.02);
  EXPECT_EQ(app->sound.preset_id, "Session Electric Bass");
  EXPECT_EQ(app->status, "");
  EXPECT_EQ(app->recordings, t_ / "data/recordings");
  EXPECT_TRUE(app->sound.slots[0].in_use);
  EXPECT_FALSE(app->sound.slots[1].in_use);
  EXPECT_EQ(read_all(*args_.settings), "{\n  \"sliders\": \"2\",\n  \"version\": 1\n}");
  app->frames_drawn++;
  app->tick();
}

TEST_F(Driver, KeptChoicesOfTheSettingsFile) {
  struct Case {
    const char* sliders;   // kept, or null
    const char* delay;     // kept, or null
    double asked;          // --delay
    const char* dynamics;  // kept, or null
    int want_sliders;
    double want_delay;
    double want_dynamics;
  };
  // Expected values traced from the cases: "+2" gives 2, while "7" and "x" fall back to 3. A kept
  // delay of "3" or "-1" gives the 0.02 default, and 0.010 is raised to 0.02. A --delay of 0.05
  // wins over a kept 0.030. Kept dynamics "4" becomes 6, "100" becomes 60, "0" stays 0, and "loud"
  // gives 18.
  const Case cases[] = {
      {nullptr, nullptr, 0.02, nullptr, 3, 0.02, 18},
      {"1", "0.030", 0.02, "0", 1, 0.03, 0},
      {"+2", "0.030", 0.05, "4", 2, 0.05, 6},
      {"7", "3", 0.02, "100", 3, 0.02, 60},
      {"x", "-1", 0.02, "loud", 3, 0.02, 18},
      {"3", "0.010", 0.02, "24.5", 3, 0.02, 24.5},  // raised to the floor of 20 ms
  };
  for (const Case& c : cases) {
    // Each case starts from an empty settings file that keeps only the shared output.
    std::filesystem::remove_all(t_ / "cfg");
    keep_setting(*args_.settings, "output", "shared");
    if (c.sliders) keep_setting(*args_.settings, "sliders", c.sliders);
    if (c.delay) keep_setting(*args_.settings, "delay", c.delay);
    if (c.dynamics) keep_setting(*args_.settings, "dynamics", c.dynamics);
    args_.delay = c.asked;
    auto app = start();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->sliders, c.want_sliders) << c.sliders;
    EXPECT_NEAR(app->delay, c.want_delay, 1e-12) << c.delay;
    EXPECT_EQ(app->dynamics, c.want_dynamics) << c.dynamics;
    // When the file has no sliders, the start stores the default of 3 for later runs.
    if (!c.sliders) {
      EXPECT_EQ(setting(*args_.settings, "sliders"), "3");
    }
  }
}

// A delay from the command line beyond the 2 s of the delay control is held there.
TEST_F(Driver, HugeOrNanDelayIsHeld) {
  // A delay of 1e9 is held at the 2 s maximum. NaN is not clamped; it falls back to the 0.02
  // default.
  args_.delay = 1e9;
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->delay, 2.0);
  app.reset();
  args_.delay = std::nan("");
  app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->delay, 0.02);
}

// The outputs are ordered shared first, exclusive second. The refusal text is quoted in
// parentheses in the status, and the delay stays at the shared 0.02.
TEST_F(Driver, ExclusiveThatRefusesGivesShared) {
  FakeDevice shared;
  FakeDevice exclusive;
  exclusive.refusal = "hw:0: the device cannot be taken for this program alone (another program or "
                    "the sound server holds it)";
  outputs_ = {shared.device(), exclusive.device()};
  args_.silent = false;
  args_.exclusive = true;
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->mode, OutputMode::Shared);
  EXPECT_EQ(app->status,
            "Exclusive mode isn't available (hw:0: the device cannot be taken for this program "
            "alone (another program or the sound server holds it)). LowVerra plays through the "
            "desktop's sound server.");
  EXPECT_EQ(app->delay, 0.02);
  EXPECT_EQ(app->player->output_name, "fake device");
}

// A settings file that cannot be used is kept beside the new one, and the status line says so:
// at start, and after the frame in which a choice is stored.
TEST_F(Driver, UnusableSettingsFileIsKeptAsideAndSaid) {
  // The kept-aside copy is the settings path with ".unreadable" added. The text is JSON cut off
  // before its closing brace.
  const auto aside = t_ / "cfg/settings.json.unreadable";
  const std::string cut = R"({"midi_in": "My Keyboard", "preset": "Timberline", "version": 1,)";
  const std::string said = "The settings file couldn't be used (it isn't JSON). It's kept as “" +
                           aside.string() + "”, and a new one is started.";
  std::filesystem::create_directories(t_ / "cfg");
  std::ofstream(*args_.settings, std::ios::binary) << cut;
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->status, said);
  EXPECT_EQ(read_all(aside), cut);
  EXPECT_EQ(setting(*args_.settings, "sliders"), "3");

  // The file is broken again while the App runs. set_sliders only says "Settings: hidden." at
  // once; the save comes with tick, which moves the new bad text aside over the earlier copy and
  // appends the sentence.
  std::ofstream(*args_.settings, std::ios::binary) << "[" << cut;
  app->set_sliders(1);
  EXPECT_EQ(app->status, "Settings: hidden.");
  app->tick();
  EXPECT_EQ(app->status, "Settings: hidden. " + said);
  EXPECT_EQ(read_all(aside), "[" + cut);
  EXPECT_EQ(setting(*args_.settings, "sliders"), "1");
}

// The start reads the settings file once and takes every kept choice from that reading, also
// where it stores a choice of its own (the sliders when the file has none, the kept preset).
TEST_F(Driver, TheStartReadsTheSettingsFileOnce) {
  // The curve is opaque text kept under "touch:"; the test only checks that it survives the start
  // unchanged.
  const std::string curve = "linear 0.500 20 100 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000";
  for (const bool with_sliders : {true, false}) {
    std::filesystem::remove_all(t_ / "cfg");
    if (with_sliders) keep_setting(*args_.settings, "sliders", "1");
    keep_setting(*args_.settings, "delay", "0.030");
    keep_setting(*args_.settings, "dynamics", "24");
    keep_setting(*args_.settings, "midi_out", "Midi Through Port-0");
    keep_setting(*args_.settings, "preset", "set:Freight Train");
    keep_setting(*args_.settings, "touch:", curve);
    // OpenCounter counts opens of settings.json in cfg, so one open proves the start reads once,
    // even when it also stores sliders.
    testing::OpenCounter opens(t_ / "cfg", "settings.json");
    ASSERT_TRUE(opens.watching());
    auto app = start();
    ASSERT_TRUE(app);
    EXPECT_EQ(opens.taken(), 1) << with_sliders;
    // Past the start, each read opens the file again.
    EXPECT_EQ(app->settings.get("delay"), "0.030");
    EXPECT_EQ(opens.taken(), 1);
    EXPECT_EQ(app->sliders, with_sliders ? 1 : 3);
    EXPECT_NEAR(app->delay, 0.03, 1e-12);
    EXPECT_EQ(app->dynamics, 24.0);
    EXPECT_EQ(app->midi.midi_out_port, "Midi Through Port-0");
    // The kept "set:" prefix is not part of the preset id the App holds.
    EXPECT_EQ(app->sound.preset_id, "Freight Train");
    EXPECT_EQ(app->touch.text(), curve);
    EXPECT_EQ(setting(*args_.settings, "sliders"), with_sliders ? "1" : "3");
    EXPECT_EQ(setting(*args_.settings, "touch:"), curve);
  }
}

// A choice that cannot be saved is said on the status line, with the file and why, once while
// the line still tells it: a file that cannot be read (a folder stands there), a file that
// cannot be written (a folder stands where its new text goes first).
TEST_F(Driver, AChoiceThatIsNotSavedIsSaid) {
  // folder.json is a folder, so reading it fails. For the plain path, a folder is made at the
  // "<settings>.<pid>.part" name, so writing the new text there fails.
  const auto folder = t_ / "folder.json";
  const auto plain = t_ / "cfg/settings.json";
  std::filesystem::create_directories(folder);
  std::filesystem::create_directories(plain.string() + "." + std::to_string(::getpid()) + ".part");
  struct Case {
    std::filesystem::path settings;
    std::string said;
  };
  const Case cases[] = {
      {folder, "The settings file “" + folder.string() +
                   "” couldn't be read (Is a directory), so the change isn't saved."},
      {plain, "The settings file “" + plain.string() +
                  "” couldn't be written (Is a directory), so the change isn't saved."},
  };
  for (const Case& c : cases) {
    args_.settings = c.settings;
    ::testing::internal::CaptureStderr();
    auto app = start();
    ASSERT_TRUE(app);
    // The start stores the sliders, which fails.
    EXPECT_EQ(app->status, c.said);
    app->set_sliders(1);
    app->tick();
    EXPECT_EQ(app->status, "Settings: hidden. " + c.said);
    // A second failed save does not repeat the sentence, because the status line still holds it.
    app->keep_setting("midi_folder", "/home/ann/Music");
    app->tick();
    app->tick();
    EXPECT_EQ(app->status, "Settings: hidden. " + c.said);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("settings " + c.settings.string() + ": "), std::string::npos) << err;
  }
}

TEST_F(Driver, NoExclusiveDeviceGivesShared) {
  FakeDevice shared;
  // An empty second output means there is no exclusive device, and the status gives that reason.
  outputs_ = {shared.device(), {}};
  keep_setting(*args_.settings, "output", "exclusive");
  args_.silent = false;
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->mode, OutputMode::Shared);
  EXPECT_EQ(app->status,
            "Exclusive mode isn't available (no audio output device). LowVerra plays through the "
            "desktop's sound server.");
}

TEST_F(Driver, ExclusiveThatPlays) {
  FakeDevice both;
  // One fake device serves as both outputs. The asked 5 ms comes out as 15 ms in exclusive mode,
  // below the 20 ms the shared and silent cases hold to.
  outputs_ = {both.device(), both.device()};
  args_.silent = false;
  args_.exclusive = true;
  args_.delay = 0.005;
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->mode, OutputMode::Exclusive);
  EXPECT_EQ(app->delay, 0.015);
  EXPECT_EQ(app->status,
            "Output: fake device, for LowVerra alone. No other program sounds on it meanwhile.");
}

TEST_F(Driver, NoDeviceAtAllEndsStartUp) {
  args_.silent = false;
  // With silent off and no output at all, create returns an error, and it returns before any
  // settings file is written.
  auto a = App::create(args_, platform());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error(), "no audio output device");
  // Nothing was written before the failure.
  EXPECT_FALSE(std::filesystem::exists(*args_.settings));
}

// A host rate selects Host mode, which has no settings path. It uses the defaults of 2 sliders and
// dynamics 18, and keeps the asked 10 ms delay even though that is under 20 ms. The OSC port is
// set to 0 and the listener is never called.
TEST_F(Driver, HostRateTouchesNoSettingsFile) {
  args_.silent = false;
  args_.host_rate = 44100;
  args_.osc_in = 9314;
  args_.delay = 0.01;
  int listened = 0;
  listen_ = [&](player::Player&, std::uint16_t, std::string_view) -> verra::Result<std::unique_ptr<OscService>> {
    ++listened;
    return std::unique_ptr<OscService>(std::make_unique<FakeOsc>(9314));
  };
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->mode, OutputMode::Host);
  EXPECT_FALSE(app->settings.path);
  EXPECT_EQ(app->sliders, 2);
  EXPECT_EQ(app->dynamics, 18.0);
  EXPECT_EQ(app->delay, 0.01);
  EXPECT_EQ(app->osc_port, 0);
  EXPECT_EQ(listened, 0);
  EXPECT_FALSE(app->composer.osc);
  EXPECT_FALSE(std::filesystem::exists(t_ / "cfg"));
  EXPECT_FALSE(std::filesystem::exists(t_ / ".config"));
}

// A busy port leaves OSC off and sets a retry one second after the current clock. A later
// successful listen_osc clears the retry and leaves the status untouched.
TEST_F(Driver, OscStartAndRetry) {
  args_.osc_in = 9314;
  bool busy = true;
  listen_ = [&](player::Player&, std::uint16_t port,
                std::string_view name) -> verra::Result<std::unique_ptr<OscService>> {
    EXPECT_EQ(name, "LowVerra");
    if (busy) return verra::err("port " + std::to_string(port) + " is in use by another program");
    return std::unique_ptr<OscService>(std::make_unique<FakeOsc>(port));
  };
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->status,
            "OSC is off: port 9314 is in use by another program. LowVerra takes the port as soon "
            "as it is free.");
  EXPECT_FALSE(app->composer.osc);
  ASSERT_TRUE(app->composer.osc_retry);
  EXPECT_EQ(*app->composer.osc_retry, now_ + std::chrono::seconds(1));
  busy = false;
  app->status = "before";
  app->listen_osc();
  EXPECT_EQ(app->status, "before");
  ASSERT_TRUE(app->composer.osc);
  EXPECT_EQ(app->composer.osc->port(), 9314);
  EXPECT_FALSE(app->composer.osc_retry);
  // details() lists the open port on a line of its own.
  EXPECT_NE(app->details().find("\nOSC: port 9314\n"), std::string::npos);
  // Port 0: OSC stops and nothing is said.
  app->osc_port = 0;
  app->listen_osc();
  EXPECT_FALSE(app->composer.osc);
  EXPECT_EQ(app->status, "before");
}

TEST_F(Driver, SayAppendsASentence) {
  auto app = start();
  ASSERT_TRUE(app);
  app->say("A");
  EXPECT_EQ(app->status, "A");
  app->say("B");
  EXPECT_EQ(app->status, "A B");
}

// The fake device pulls 1056 frames every 22 ms, and the expected note raises the delay from 20 to
// 32 ms. The check only applies when the player renders in pieces.
TEST_F(Driver, DeviceThatPullsLargeBuffersRaisesTheDelay) {
  FakeDevice shared;
  shared.frames = 1056;
  shared.period = std::chrono::microseconds(22000);
  outputs_ = {shared.device(), {}};
  args_.silent = false;
  auto app = start();
  ASSERT_TRUE(app);
  if (!app->player->piece_mode) GTEST_SKIP() << "the default sound does not render in pieces";
  EXPECT_EQ(app->device_note(),
            "fake device takes 22 ms of sound at a time, so LowVerra plays 32 ms after the keys "
            "here instead of 20 (no dropouts).");
  EXPECT_NE(app->status.find("fake device takes 22 ms"), std::string::npos);
}

// In the host-pulled mode no sound thread posts measurements of its own.
TEST_F(Driver, StatisticsLinesAndLog) {
  args_.silent = false;
  args_.host_rate = 48000;
  ::setenv("FRETVERRA_STATS_LOG", (t_ / "stats.tsv").c_str(), 1);
  auto app = start();
  ::unsetenv("FRETVERRA_STATS_LOG");
  ASSERT_TRUE(app);
  ASSERT_TRUE(app->stats.log);
  EXPECT_TRUE(fretverra_core::stream::MEASURING.load());
  player::Stats& st = *app->player->stats;
  // With no measurement posted, diag_tick adds no line.
  app->diag_tick();  // nothing waiting: nothing happens
  EXPECT_TRUE(app->stats.lines.empty());
  for (int i = 0; i < 241; ++i) {
    now_ += std::chrono::seconds(2);
    cpu_ += 0.5;
    app->frames_drawn += 60;
    {
      std::lock_guard<std::mutex> lock(st.measurement_lock);
      player::Measurement m;
      m.load = std::uint64_t(i);
      st.measurement = m;
    }
    app->tick();
  }
  // Only 240 lines are kept, so the first tick's line is dropped. The front line comes from load 1
  // and reads 0.1%; the back line comes from load 240 and reads 24.0%.
  ASSERT_EQ(app->stats.lines.size(), 240u);
  EXPECT_NE(app->stats.lines.front().find("load 0.1%"), std::string::npos);
  EXPECT_NE(app->stats.lines.back().find("load 24.0%"), std::string::npos);
  EXPECT_NE(app->stats.lines.back().find("window 30 drawings a second, LowVerra 25.0% of a core"),
            std::string::npos)
      << app->stats.lines.back();
  const std::string log = read_all(t_ / "stats.tsv");
  // The log keeps every line rather than only the last 240: 242 newline characters after 241
  // ticks.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 242);
  const std::string details = app->details();
  EXPECT_NE(details.find("\nThe last 240 seconds, second by second"), std::string::npos);
}

TEST_F(Driver, MetersFallAndPeaksHold) {
  args_.silent = false;
  args_.host_rate = 48000;
  auto app = start();
  ASSERT_TRUE(app);
  player::Stats& st = *app->player->stats;
  // The silent output plays silence; only what the test raises counts.
  st.peak_left.take();
  st.peak_right.take();
  st.peak_left.raise(0.5f);
  app->tick();
  st.peak_left.take();
  st.peak_right.take();
  EXPECT_EQ(app->levels.meters[0], 0.5f);
  EXPECT_EQ(app->levels.peak_hold[0], 0.5f);
  now_ += std::chrono::milliseconds(1000);
  app->tick();
  // After one second the meter has fallen from 0.5 to 0.425, while the peak still holds at 0.5.
  EXPECT_FLOAT_EQ(app->levels.meters[0], 0.425f);
  EXPECT_EQ(app->levels.peak_hold[0], 0.5f);
  now_ += std::chrono::milliseconds(600);
  app->tick();
  // After another 0.6 s, 1.6 s in all, the peak hold has dropped to zero.
  EXPECT_EQ(app->levels.peak_hold[0], 0.0f);
}

// Fifty starts, each with one tick, are made in the same fixture and on the same settings file.
// Each App is dropped at the end of its loop pass before the next start.
TEST_F(Driver, FiftyStartsAndDrops) {
  for (int i = 0; i < 50; ++i) {
    auto app = start();
    ASSERT_TRUE(app);
    app->tick();
  }
}

}  // namespace
}  // namespace fretverra::live
