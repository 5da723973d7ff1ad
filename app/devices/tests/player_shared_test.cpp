// The player on the sound server's null sink, through the shared output and its keeper.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/devices/rtaudio_shared.h"
#include "app/devices/tests/daemons.h"
#include "app/player/player.h"
#include "testing/fake_engine.h"
#include "testing/stall_watch.h"

namespace fretverra::devices {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Where the system counts how long the named thread of this process has waited, ready to run,
// for a processor; empty when it does not.
std::filesystem::path schedstat_of(const std::string& thread) {
  std::error_code e;
  for (const auto& t : std::filesystem::directory_iterator("/proc/self/task", e)) {
    std::string name;
    std::getline(std::ifstream(t.path() / "comm"), name);
    if (name == thread) return t.path() / "schedstat";
  }
  return {};
}

// Nanoseconds of that wait so far (the second field), 0 when not known.
uint64_t waited_ns(const std::filesystem::path& schedstat) {
  uint64_t ran = 0;
  uint64_t waited = 0;
  if (!schedstat.empty()) std::ifstream(schedstat) >> ran >> waited;
  return waited;
}

// The null sink asks for 10 ms at a time, four deep, and the ring holds the delay (50 ms, less a
// block) ahead of what it took. A pull finds the ring short only when the sound thread has not
// rendered for about as long as the ring lasts, or when the output side, held back longer than
// its own queue lasts, takes its queue's worth at once. On a machine whose threads run without
// real-time priority (as the tests' do) while every processor is busy, either can be the
// machine's doing: a thread kept waiting for a processor. `STALL` is less than what the ring
// covers; a calm machine never comes near it, so there every short pull is the player's.
constexpr auto STALL = 30ms;
constexpr auto STEP = 1ms;
// A short pull within this long of a stall may be that stall's.
constexpr auto AFTER_STALL = 200ms;

TEST(PlayerShared, PlaysOnTheNullSinkWithoutUnderruns) {
  if (!testing::on_path("pulseaudio")) GTEST_SKIP() << "PulseAudio is not installed";
  testing::Pulse pulse;
  ASSERT_TRUE(pulse.start()) << "the PulseAudio daemon did not start";
  const player::Outputs outputs{shared_out::shared_output(shared_out::Host::Pulse), {}};
  verra::Result<double> rate = player::output_rate(player::OutputMode::Shared, 0, outputs);
  ASSERT_TRUE(rate) << rate.error();
  EXPECT_EQ(*rate, 48000.0);

  verra::testing::FakeEngine::Options o;
  o.level = 0.25f;
  o.log = false;
  auto started = player::Player::start(std::make_unique<verra::testing::FakeEngine>(o), 0.05,
                                       player::OutputMode::Shared, 0, outputs);
  ASSERT_TRUE(started) << started.error();
  player::Player& p = **started;
  EXPECT_EQ(p.output_name, "Null Output");
  player::Stats& stats = *p.stats;

  // The null sink takes a new stream at one of its next wake-ups (it renders ahead in large
  // blocks while idle) and starts it unevenly: wait until half a second has played in half a
  // second.
  {
    const auto deadline = Clock::now() + 60s;
    bool steady = false;
    uint64_t before = stats.frames_played.load();
    while (!steady && Clock::now() < deadline) {
      const auto from = Clock::now();
      std::this_thread::sleep_for(500ms);
      const uint64_t now = stats.frames_played.load();
      const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
      const double pace = static_cast<double>(now - before) / (seconds * 48000.0);
      steady = pace > 0.9 && pace < 1.1;
      before = now;
    }
    ASSERT_TRUE(steady) << "the null sink did not take the stream at its pace";
  }

  // From then on the player plays in real time: watched for two seconds without a stall (longer
  // while stalls come), every short pull must follow a stall of the machine's.
  verra::testing::StallWatch watch({0, pulse.pid()});
  const uint64_t played_from = stats.frames_played.load();
  const auto from = Clock::now();
  const auto deadline = from + 60s;
  uint64_t pulls = stats.pulls.load();
  uint64_t rendered = stats.frames_rendered.load();
  uint64_t underruns = stats.underruns.load();
  const std::filesystem::path sound = schedstat_of("sound");
  uint64_t waited = waited_ns(sound);
  auto seen = from;
  auto pulled_at = from;
  auto stalled_at = from - AFTER_STALL;
  Clock::duration calm{};
  uint64_t unexplained = 0;
  uint64_t explained = 0;
  // Short pulls not yet explained: a thread's wait is counted once it runs again, so the stall
  // may come to light after the short pull it caused.
  uint64_t pending = 0;
  auto pending_at = from;
  while ((calm < 2s || pending > 0 || Clock::now() - stalled_at < AFTER_STALL) &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(STEP);
    const auto now = Clock::now();
    bool stall = now - seen > STALL;  // this watch itself was held back
    if (const uint64_t n = stats.pulls.load(); n != pulls) {
      stall = stall || now - pulled_at > STALL;
      pulls = n;
      pulled_at = now;
    }
    // Since its last render the sound thread has waited, ready, for a processor that long.
    const uint64_t w = waited_ns(sound);
    stall = stall || w - waited > static_cast<uint64_t>(std::chrono::nanoseconds(STALL / 2).count());
    if (const uint64_t n = stats.frames_rendered.load(); n != rendered) {
      rendered = n;
      waited = w;
    }
    if (stall) {
      stalled_at = now;
      explained += pending;
      pending = 0;
    }
    if (const uint64_t n = stats.underruns.load(); n != underruns) {
      if (now - stalled_at <= AFTER_STALL) {
        explained += n - underruns;
      } else {
        if (pending == 0) pending_at = now;
        pending += n - underruns;
      }
      underruns = n;
    }
    if (pending > 0 && now - pending_at > AFTER_STALL) {
      unexplained += pending;
      pending = 0;
    }
    if (now - stalled_at > AFTER_STALL) calm += now - seen;
    seen = now;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - from).count();
  const double pace =
      static_cast<double>(stats.frames_played.load() - played_from) / (seconds * 48000.0);
  EXPECT_TRUE(stats.started.load());
  // The sink makes up for a hold-up of its own within a tenth of the time watched.
  if (watch.calm(100ms, "the pace of the sink")) {
    EXPECT_GT(pace, 0.9);
    EXPECT_LT(pace, 1.1);
  }
  EXPECT_EQ(unexplained, 0u) << explained << " more followed stalls of the machine";
  if (explained > 0) {
    std::printf("%llu short pulls followed stalls of this busy machine (watched %.1f s)\n",
                static_cast<unsigned long long>(explained), seconds);
  }
  if (calm < 2s) {
    std::printf("the pulls watched only %.1f s away from stalls: the machine held the player back"
                " most of the %.1f s\n",
                std::chrono::duration<double>(calm).count(), seconds);
  }
  started->reset();
}

}  // namespace
}  // namespace fretverra::devices
