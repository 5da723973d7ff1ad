// The player on the sound server's null sink, through the shared output and its keeper.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "app/devices/rtaudio_shared.h"
#include "app/devices/tests/daemons.h"
#include "app/player/player.h"
#include "testing/fake_engine.h"

namespace fretverra::devices {
namespace {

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
  // The null sink takes a new stream at its next wake-up (it renders ahead in large blocks
  // while idle); from then on the player plays in real time.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  const uint64_t before = p.stats->frames_played.load();
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  const double pace = static_cast<double>(p.stats->frames_played.load() - before) / (seconds * 48000.0);
  EXPECT_GT(pace, 0.9);
  EXPECT_LT(pace, 1.1);
  EXPECT_TRUE(p.stats->started.load());
  EXPECT_EQ(p.stats->underruns.load(), 0u);
  started->reset();
}

}  // namespace
}  // namespace fretverra::devices
