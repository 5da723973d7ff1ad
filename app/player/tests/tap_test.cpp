/*
 * Tests the WAV tap in two ways. One way starts a player with FRETVERRA_TAP_WAV set and compares
 * the file with every sample the fake device got. The other pushes samples into a Tap's ring by
 * hand through Tap::start. read_tap and header_frames parse the 68-byte header the tests expect,
 * and soxi asks the external sox tool how it reads the same file, so the header is checked by a
 * second reader. Each test works in its own temporary directory, and the variable is cleared after
 * each test so the next one starts untapped.
 */
#include "app/player/tap.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/player/player.h"
#include "app/player/tests/fake_output.h"
#include "app/player/tests/fake_pace.h"
#include "testing/fake_engine.h"
#include "testing/stall_watch.h"

namespace fretverra::player {
namespace {

namespace fs = std::filesystem;
using testing::eventually;
using testing::FakeDevice;
using namespace std::chrono_literals;

class TapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep the directories of parallel runs and of different
    // tests apart.
    dir_ = fs::temp_directory_path() /
           ("fretverra_tap_" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Cleared here so a path set by one test does not tap the players of the next.
    unsetenv("FRETVERRA_TAP_WAV");
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // On failure the error is reported and nullptr is returned, so callers follow with
  // ASSERT_TRUE(p).
  static std::unique_ptr<Player> start(OutputMode mode, const FakeDevice& d) {
    auto p =
        Player::start(std::make_unique<verra::testing::FakeEngine>(), 0.045, mode, 48000, d.both());
    EXPECT_TRUE(p) << p.error();
    return p ? std::move(*p) : nullptr;
  }
  fs::path dir_;
};

// The file's samples after checking that its header's sizes match its length.
std::vector<float> read_tap(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_GE(bytes.size(), 68u);
  // A file shorter than the header stops here after the failure rather than reading past its end.
  if (bytes.size() < 68) return {};
  uint32_t riff = 0, data = 0;
  std::memcpy(&riff, bytes.data() + 4, 4);
  std::memcpy(&data, bytes.data() + 64, 4);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(bytes.substr(60, 4), "data");
  // The RIFF size counts everything after its own 8 bytes, and the data size everything after the
  // header: a file of 68 + 8·n bytes has riff = 60 + 8·n and data = 8·n.
  EXPECT_EQ(riff, bytes.size() - 8);
  EXPECT_EQ(data, bytes.size() - 68);
  // Samples are raw 32-bit floats; a trailing partial sample is dropped by the division.
  std::vector<float> out((bytes.size() - 68) / 4);
  std::memcpy(out.data(), bytes.data() + 68, out.size() * 4);
  return out;
}

std::string soxi(const char* option, const fs::path& path) {
  const std::string command =
      std::string("soxi ") + option + " '" + path.string() + "' 2>/dev/null";
  std::string out;
  // If the tool cannot be started, the result stays empty and the caller's comparison fails
  // instead of the test crashing; the tool's error output is discarded by the command itself.
  if (FILE* f = popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST_F(TapTest, OnlyForDeviceModesAndANonEmptyPath) {
  FakeDevice d;
  // An empty path means no tap, so nothing is said on stderr.
  setenv("FRETVERRA_TAP_WAV", "", 1);
  ::testing::internal::CaptureStderr();
  auto p = start(OutputMode::Shared, d);
  p.reset();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");

  const fs::path path = dir_ / "tap.wav";
  setenv("FRETVERRA_TAP_WAV", path.c_str(), 1);
  // With a path set, the modes without a device make no file and say nothing.
  for (OutputMode mode : {OutputMode::Silent, OutputMode::Host}) {
    ::testing::internal::CaptureStderr();
    p = start(mode, d);
    p.reset();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << mode_name(mode);
    EXPECT_FALSE(fs::exists(path)) << mode_name(mode);
  }
}

TEST_F(TapTest, AFileThatCannotBeMadeIsSaidAndPlayGoesOn) {
  const fs::path path = dir_ / "missing" / "tap.wav";
  setenv("FRETVERRA_TAP_WAV", path.c_str(), 1);
  FakeDevice d;
  d.period = 1ms;
  ::testing::internal::CaptureStderr();
  auto p = start(OutputMode::Exclusive, d);
  const std::string said = ::testing::internal::GetCapturedStderr();
  // The failure to open is reported once, with the path and the system's message, yet start still
  // succeeds and the device keeps pulling.
  EXPECT_EQ(said, "the tap " + path.string() + ": No such file or directory\n");
  ASSERT_TRUE(p);
  EXPECT_TRUE(eventually([&] { return p->stats->pulls.load() > 0; }));
}

// The frames the header of the WAV file at `path` counts so far.
uint32_t header_frames(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  char bytes[68] = {};
  if (!in.read(bytes, sizeof bytes)) return 0;
  uint32_t data = 0;
  std::memcpy(&data, bytes + 64, 4);
  // Eight bytes per frame: two channels of 32-bit floats, as the soxi checks below confirm.
  return data / 8;
}

// The file can be read while it grows, its sizes brought up to date about once a second, and
// after the drop it holds exactly what the device got.
TEST_F(TapTest, ReadableWhileRunningAndCompleteAfter) {
  const fs::path path = dir_ / "tap.wav";
  setenv("FRETVERRA_TAP_WAV", path.c_str(), 1);
  FakeDevice d;
  d.seen->keep = true;
  d.frames = 441;  // pulls of an odd size
  verra::testing::StallWatch watch;
  const auto began = std::chrono::steady_clock::now();
  auto p = start(OutputMode::Shared, d);
  ASSERT_TRUE(p);
  p->stats->volume.store(-20.0f);
  const auto deadline = began + 30s;
  // Waits, at most 30 s, until the header first counts frames; first_sizes is how long that took.
  while (header_frames(path) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  const auto first_sizes = std::chrono::steady_clock::now() - began;

  EXPECT_EQ(soxi("-c", path), "2");
  EXPECT_EQ(soxi("-b", path), "32");
  EXPECT_EQ(soxi("-r", path), "48000");
  EXPECT_EQ(soxi("-e", path), "Floating Point PCM");
  const double frames_now = std::atof(soxi("-s", path).c_str());
  const double got_now = static_cast<double>(d.got().size() / 2);
  EXPECT_GT(frames_now, 0.0);
  // The file lags the device, so it never counts more frames than the device got; got_now halves
  // the interleaved sample count.
  EXPECT_LE(frames_now, got_now);
  // The timing bounds are checked only when the watch reports calm. The bound 1.2 × 48000 lets the
  // file trail by up to 1.2 s of frames, a little above the roughly once-a-second size update.
  if (watch.calm(100ms, "how far the file's sizes lag")) {
    EXPECT_LT(first_sizes, 1500ms);
    EXPECT_GE(frames_now, got_now - 1.2 * 48000.0);
  }

  // Dropping the player ends the tap, after which the file must hold every sample and its header
  // the exact count.
  p.reset();
  const std::vector<float> got = d.got();
  ASSERT_GT(got.size(), 0u);
  EXPECT_EQ(read_tap(path), got);
  EXPECT_EQ(soxi("-s", path), std::to_string(got.size() / 2));
}

TEST_F(TapTest, QuickRestartsOnOnePathLeaveAValidFile) {
  const fs::path path = dir_ / "tap.wav";
  setenv("FRETVERRA_TAP_WAV", path.c_str(), 1);
  std::vector<float> last;
  // Twenty starts alternate Exclusive (even i) and Shared (odd i), each running 0 to 3 ms before
  // the drop. Only the last run's samples may be in the file, so each start must replace the
  // earlier file.
  for (int i = 0; i < 20; ++i) {
    FakeDevice d;
    d.period = 1ms;
    d.frames = 64;
    d.seen->keep = true;
    auto p = start(i % 2 ? OutputMode::Shared : OutputMode::Exclusive, d);
    ASSERT_TRUE(p);
    std::this_thread::sleep_for(std::chrono::milliseconds(i % 4));
    p.reset();
    last = d.got();
  }
  EXPECT_EQ(read_tap(path), last);
}

// A frame whose second sample comes later is written whole, and the sizes count it.
TEST_F(TapTest, HalfAFrameWaitsForItsSecondSample) {
  const fs::path path = dir_ / "tap.wav";
  {
    auto tap = Tap::start(path, 48000.0);
    ASSERT_TRUE(tap) << tap.error();
    const auto& ring = (*tap)->ring();
    for (float v : {1.0f, 2.0f, 3.0f}) ASSERT_TRUE(ring->push(v));
    // The tap takes the whole frame and leaves the half one.
    EXPECT_TRUE(eventually([&] { return ring->writable() == ring->capacity() - 1; }));
    ASSERT_TRUE(ring->push(4.0f));
  }
  // Ending the tap at the close of the block writes the completed second frame.
  EXPECT_EQ(read_tap(path), (std::vector<float>{1, 2, 3, 4}));
}

// A file stops growing before its sizes would pass the limit, and says so.
TEST_F(TapTest, StopsBeforeTheLimit) {
  const fs::path path = dir_ / "tap.wav";
  // The RIFF size field is 60 + 8·frames and must fit in 32 bits, so frames ≤ (0xFFFFFFFF − 60) /
  // 8.
  EXPECT_EQ(Tap::max_frames(), (0xFFFFFFFFull - 60) / 8);
  ::testing::internal::CaptureStderr();
  {
    // The third argument lowers the limit to 100 frames, so the 300 pushed frames overflow it.
    auto tap = Tap::start(path, 48000.0, 100);
    ASSERT_TRUE(tap) << tap.error();
    for (int i = 0; i < 300; ++i) {
      ASSERT_TRUE((*tap)->ring()->push(static_cast<float>(i)));
      ASSERT_TRUE((*tap)->ring()->push(static_cast<float>(-i)));
    }
  }
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(said.rfind("the tap " + path.string() + ": ", 0), 0u) << said;
  EXPECT_NE(said.find("4 GiB"), std::string::npos);
  const std::vector<float> samples = read_tap(path);
  // Only the first 100 frames (200 samples) are kept, and the last of them is (99, −99).
  ASSERT_EQ(samples.size(), 200u);
  EXPECT_EQ(samples[198], 99.0f);
  EXPECT_EQ(samples[199], -99.0f);
  // The ring holds 2·4·rate samples, which is 352800 at 44100 Hz.
  EXPECT_EQ((*Tap::start(path, 44100.0))->ring()->capacity(), 2u * 4 * 44100);
}

}  // namespace
}  // namespace fretverra::player
