#include "app/devices/rtaudio_shared.h"

#include <rtaudio/RtAudio.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <fstream>
#include <memory>
#include <mutex>
#include <vector>

#include "app/devices/tests/daemons.h"
#include "app/player/output.h"
#include "base/random.h"
#include "testing/stall_watch.h"

namespace fretverra::shared_out {
namespace {

using devices::testing::Jack;
using devices::testing::Pulse;
using namespace std::chrono_literals;

TEST(RtAudioShared, LibraryErrorTexts) {
  struct Case {
    Stage stage;
    RtAudioError::Type type;
    const char* text;
  };
  const std::string gone = "The requested device is no longer available. For example, it has been unplugged.";
  const Case cases[] = {
      {Stage::Config, RtAudioError::INVALID_DEVICE, gone.c_str()},
      {Stage::Build, RtAudioError::INVALID_DEVICE, gone.c_str()},
      {Stage::Running, RtAudioError::NO_DEVICES_FOUND, gone.c_str()},
      {Stage::Play, RtAudioError::INVALID_DEVICE, "the device associated with the stream is no longer available"},
      {Stage::Config, RtAudioError::INVALID_PARAMETER, "The requested stream type is not supported by the device."},
      {Stage::Build, RtAudioError::INVALID_PARAMETER,
       "The requested stream configuration is not supported by the device."},
      {Stage::Build, RtAudioError::INVALID_USE,
       "The requested device does not support this capability (invalid argument)"},
      {Stage::Running, RtAudioError::WARNING, "A backend-specific error has occurred: it broke"},
      {Stage::Build, RtAudioError::SYSTEM_ERROR, "A backend-specific error has occurred: it broke"},
  };
  for (const Case& c : cases) EXPECT_EQ(library_text(c.stage, c.type, "it broke"), c.text);
}

TEST(RtAudioShared, TheBuildersTexts) {
  struct Case {
    unsigned int device_rate;
    bool float32;
    const char* format;
    double rate;
    const char* text;
  };
  const Case cases[] = {
      {48000, true, "", 48000.0, ""},
      {44100, true, "", 48000.0, "Speakers plays at 44100 Hz, not 48000"},
      {48000, true, "", 44100.5, "Speakers plays at 48000 Hz, not 44100.5"},
      {48000, false, "I16", 48000.0, "unsupported output sample format I16"},
      {44100, false, "I24", 48000.0, "unsupported output sample format I24"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(config_refusal("Speakers", c.device_rate, c.float32, c.format, c.rate), c.text);
  }
  EXPECT_EQ(build_failure("Speakers", RtAudioError::SYSTEM_ERROR,
                          "RtApiAlsa::probeDeviceOpen: pcm device (hw:0,0) won't open: Device or "
                          "resource busy."),
            "Speakers: in use by another program in exclusive mode");
  EXPECT_EQ(build_failure("Speakers", RtAudioError::SYSTEM_ERROR, "broken"),
            "A backend-specific error has occurred: broken");
}

// A feed over a ring of `frames` frames of seeded noise at ±0.5 (the same every run).
struct NoiseFeed {
  std::shared_ptr<player::Stats> stats = std::make_shared<player::Stats>();
  std::shared_ptr<player::SampleRing> ring;
  std::vector<float> noise;
  std::unique_ptr<player::OutputFeed> feed;

  explicit NoiseFeed(std::size_t frames) : ring(std::make_shared<player::SampleRing>(2 * frames + 2)) {
    verra::SplitMix64 random(0x5eed);
    noise.resize(2 * frames);
    for (float& v : noise) {
      v = static_cast<float>(random.uniform() - 0.5);
      (void)ring->push(v);
    }
    feed = std::make_unique<player::OutputFeed>(
        stats, ring, std::make_shared<player::OutputClock>(48000.0, false),
        std::make_shared<player::RoomSignal>(), nullptr, 48000.0);
  }
};

std::vector<float> read_floats(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Where the sound in `got` begins and where in `noise` that is: the first sample that is not
// zero, found among the noise's first second by its first 64 samples; none when it is not there.
struct Aligned {
  std::size_t got = 0;
  std::size_t noise = 0;
};
std::optional<Aligned> align(const std::vector<float>& got, const std::vector<float>& noise) {
  constexpr std::size_t PROBE = 64;
  std::size_t at = 0;
  while (at < got.size() && got[at] == 0.0f) ++at;
  if (at + PROBE > got.size()) return std::nullopt;
  for (std::size_t k = 0; k < 96000 && k + PROBE <= noise.size(); ++k) {
    if (std::equal(noise.begin() + k, noise.begin() + k + PROBE, got.begin() + at)) {
      return Aligned{at, k};
    }
  }
  return std::nullopt;
}

// Asks `done` every 25 ms until it answers true or `most` has passed (a busy machine is slow);
// its last answer.
bool when(const std::function<bool()>& done, std::chrono::milliseconds most = 30s) {
  const auto until = std::chrono::steady_clock::now() + most;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(25ms);
  }
}

// Records the null sink's monitor into `file`; returns once the recording has begun.
pid_t record_monitor(const std::filesystem::path& file) {
  const pid_t pid = devices::testing::spawn({"parecord", "--raw", "--format=float32le",
                                             "--rate=48000", "--channels=2", "--latency-msec=20",
                                             "-d", "verra_null.monitor", file.string()});
  if (pid != 0) {
    when([&] {
      std::error_code e;
      return std::filesystem::file_size(file, e) > 0 && !e;
    });
  }
  return pid;
}

TEST(RtAudioShared, PlaysThroughTheSoundServerAndComesBackAfterItRestarts) {
  if (!devices::testing::on_path("pulseaudio") || !devices::testing::on_path("parecord")) {
    GTEST_SKIP() << "PulseAudio is not installed";
  }
  Pulse pulse;
  ASSERT_TRUE(pulse.start()) << "the PulseAudio daemon did not start";
  verra::Result<double> r = rate(Host::Pulse);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 48000.0);
  verra::Result<Built> wrong = rtaudio_builder(44100.0, Host::Pulse)(Callbacks{});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "Null Output plays at 48000 Hz, not 44100");

  // What the sound server heard, recorded from the null sink's monitor, is what the feed gave.
  const std::filesystem::path take = pulse.dir() / "take.raw";
  pid_t recorder = record_monitor(take);
  ASSERT_NE(recorder, 0);
  NoiseFeed fed(48000 * 30);
  auto stats = fed.stats;
  stats->started.store(true);
  ::testing::internal::CaptureStderr();
  auto tries = std::make_shared<std::vector<std::string>>();
  auto mu = std::make_shared<std::mutex>();
  Builder counted = [inner = rtaudio_builder(48000.0, Host::Pulse), tries, mu](const Callbacks& c) {
    verra::Result<Built> r = inner(c);
    std::lock_guard<std::mutex> lock(*mu);
    tries->push_back(r ? std::string("ok") : r.error());
    return r;
  };
  auto kept = keep(48000.0, counted, std::move(fed.feed));
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ(kept->second, "Null Output");
  // Recorded until a second of the noise has come back (the ring holds thirty).
  std::vector<float> got;
  std::optional<Aligned> at;
  when([&] {
    got = read_floats(take);
    at = align(got, fed.noise);
    return at && got.size() - at->got >= 2 * 48000;
  });
  devices::testing::end(recorder, SIGINT);
  EXPECT_EQ(stats->underruns.load(), 0u);
  got = read_floats(take);
  at = align(got, fed.noise);
  ASSERT_TRUE(at) << "the noise's start was not heard in " << got.size() << " samples";
  // The sound server may skip the first few frames of a new stream.
  EXPECT_LT(at->noise, 4800u);
  const std::size_t n = std::min<std::size_t>(got.size() - at->got, 48000);
  ASSERT_GT(n, 24000u);
  double signal = 0.0;
  double residual = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const float want = fed.noise[at->noise + i];
    signal += double{want} * want;
    const double d = double{got[at->got + i]} - want;
    residual += d * d;
  }
  EXPECT_LT(10.0 * std::log10(std::max(residual, 1e-300) / signal), -90.0);

  // The daemon dies: the stream is dropped (an error line, or the silent watchdog) and the ring
  // keeps draining; a daemon started again is taken again.
  const uint64_t played = stats->frames_played.load();
  const auto killed = std::chrono::steady_clock::now();
  pulse.stop(SIGKILL);
  // Dropped: the keeper builds again, half a second into its drain.
  auto attempts = [&] {
    std::lock_guard<std::mutex> lock(*mu);
    return tries->size();
  };
  ASSERT_TRUE(when([&] { return attempts() >= 2; })) << "the stream was never dropped";
  {
    // The drain takes 10 ms every 10 ms: more than 30 in half a second where the keeper was not
    // held back.
    verra::testing::StallWatch watch;
    const uint64_t pulls = stats->pulls.load();
    std::this_thread::sleep_for(500ms);
    const uint64_t drained = stats->pulls.load() - pulls;
    if (watch.calm(20ms, "the drain's pace")) {
      EXPECT_GE(drained, 30u);
    }
  }
  // The ring went on at about real time: a failing stream did not run it down.
  const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
  EXPECT_LT(static_cast<double>(stats->frames_played.load() - played), (since + 0.3) * 48000.0);
  ASSERT_TRUE(pulse.start());
  const auto back = std::chrono::steady_clock::now();
  const std::filesystem::path again = pulse.dir() / "again.raw";
  recorder = record_monitor(again);
  // Recorded until more than half a second of sound has come back.
  auto loud_in = [](const std::vector<float>& heard) {
    std::size_t loud = 0;
    for (float v : heard) loud += std::fabs(v) > 0.0f ? 1 : 0;
    return loud;
  };
  when([&] { return loud_in(read_floats(again)) > 48000; });
  devices::testing::end(recorder, SIGINT);
  kept->first.reset();
  const std::string said = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  for (std::size_t p = said.find("audio error: "); p != std::string::npos;
       p = said.find("audio error: ", p + 1)) {
    ++lines;
  }
  EXPECT_LE(lines, 1u) << said;
  const std::size_t loud = loud_in(read_floats(again));
  std::string all;
  {
    std::lock_guard<std::mutex> lock(*mu);
    for (auto& t : *tries) all += t + "|";
  }
  EXPECT_GT(loud, 48000u) << all << said << "nothing played after the restart ("
                          << std::chrono::duration<double>(std::chrono::steady_clock::now() - back).count()
                          << " s)";
}

TEST(RtAudioShared, JackDummyPlaysInItsPeriodsAndAServerAtAnotherRateIsRefused) {
  if (!devices::testing::on_path("jackd") || !devices::testing::on_path("jack_wait")) {
    GTEST_SKIP() << "JACK is not installed";
  }
  {
    Jack jack;
    ASSERT_TRUE(jack.start(48000)) << "the JACK server did not start";
    verra::Result<double> r = rate(Host::Jack);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 48000.0);
    NoiseFeed fed(48000 * 20);
    auto stats = fed.stats;
    stats->started.store(true);
    auto kept = keep(48000.0, rtaudio_builder(48000.0, Host::Jack), std::move(fed.feed));
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_EQ(kept->second, "system");
    // Running: the largest pull is kept from the third on.
    ASSERT_TRUE(when([&] { return stats->pulls.load() > 3; })) << "the server never pulled";
    // 375 periods a second: more than 250 in a second where neither the server nor this
    // program's client was held back.
    verra::testing::StallWatch watch({0, jack.pid()});
    const uint64_t pulls = stats->pulls.load();
    const auto from = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1000ms);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    const uint64_t pulled = stats->pulls.load() - pulls;
    EXPECT_EQ(stats->largest_pull.load(), 128u);
    EXPECT_EQ(stats->underruns.load(), 0u);
    if (watch.calm(10ms, "the server's pace")) {
      EXPECT_GT(static_cast<double>(pulled), 250.0 * seconds);
    }
    kept->first.reset();
  }
  Jack slow;
  ASSERT_TRUE(slow.start(44100)) << "the JACK server did not start";
  NoiseFeed fed(4800);
  auto kept = keep(48000.0, rtaudio_builder(48000.0, Host::Jack), std::move(fed.feed));
  ASSERT_FALSE(kept);
  EXPECT_EQ(kept.error(), "system plays at 44100 Hz, not 48000");
}

}  // namespace
}  // namespace fretverra::shared_out
