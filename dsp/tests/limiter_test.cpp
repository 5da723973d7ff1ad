/*
 * Tests Limiter, a stereo look-ahead peak limiter built either by with_ceiling, with plain
 * exponential recovery, or by smoothed, with slower dB-linear recovery. run() scales both channels
 * in place by an input gain that ramps from its third argument to its fourth across the block. It
 * delays the result by the look-ahead, can write each frame's applied gain into an optional span,
 * and returns the smallest gain it used. Limiter state carries across calls, so run_through feeds
 * a signal in blocks and the tests can compare outputs from different block sizes. The checks
 * cover construction figures, untouched pass-through, the ceiling, the shape of the gain fall and
 * its recovery, non-finite input, and allocation.
 */
#include "dsp/limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "dsp/tests/test_signals.h"
#include "testing/alloc_hook.h"

namespace {

using fretverra_core::loudness::Limiter;

constexpr double RATE = 48000.0;
// 20·log10(0.891) is about -1.0, so this ceiling is -1 dBFS.
constexpr float LIVE_CEILING = 0.891f;

// Holds the processed left and right channels, the per-frame applied gain, and the smallest value
// run returned over all blocks.
struct Block {
  std::vector<float> left, right, applied;
  float smallest;
};

// Runs a stereo signal (the same on both channels) through the limiter in blocks of `block`.
Block run_through(Limiter& lim, const std::vector<float>& in, std::size_t block = 1024) {
  // Both channels start as copies of the input because run works in place. smallest starts at 1,
  // which is what a block that never limits returns.
  Block b{in, in, std::vector<float>(in.size()), 1.0f};
  for (std::size_t at = 0; at < in.size(); at += block) {
    // The last block may be shorter. For example, 2048 frames in blocks of 1000 run as 1000, 1000
    // and 48.
    const std::size_t n = std::min(block, in.size() - at);
    // Input gain 1.0 at both ends of each block, so the only gain is the limiter's own.
    b.smallest = std::min(
        b.smallest, lim.run(std::span(b.left).subspan(at, n), std::span(b.right).subspan(at, n),
                            1.0f, 1.0f, std::span(b.applied).subspan(at, n)));
  }
  return b;
}

TEST(Limiter, BuildsWithFiveMillisecondsOfLookAhead) {
  const Limiter l = Limiter::with_ceiling(RATE, LIVE_CEILING);
  // 5 ms at 48 kHz is 240 frames, with one stored target gain per look-ahead frame summing to 240
  // at rest. At 100 Hz, 5 ms would be half a frame, and the look-ahead still comes out as one.
  EXPECT_EQ(l.lookahead(), 240u);
  EXPECT_EQ(l.gains.size(), 240u);
  EXPECT_EQ(l.gain_sum, 240.0);
  EXPECT_EQ(l.smoothing, 0.0f);
  EXPECT_EQ(Limiter::with_ceiling(100.0, 1.0f).lookahead(), 1u);
  const Limiter s = Limiter::smoothed(RATE, LIVE_CEILING);
  // The smoothed limiter uses a one-pole coefficient with a 0.25 s time constant and a rise of 5
  // dB per second, stored per frame as 5/48000.
  EXPECT_FLOAT_EQ(s.smoothing, static_cast<float>(1.0 - std::exp(-1.0 / (0.25 * RATE))));
  EXPECT_FLOAT_EQ(s.rise_db, static_cast<float>(5.0 / RATE));
}

// The same limiter runs silence and then a 0.5 sine. Both stay under the 0.891 ceiling, so the
// output is the input delayed by exactly 240 frames, bit for bit, in either mode.
TEST(Limiter, QuietSignalsPassDelayedAndUntouched) {
  for (bool smoothed : {false, true}) {
    Limiter lim = smoothed ? Limiter::smoothed(RATE, LIVE_CEILING)
                           : Limiter::with_ceiling(RATE, LIVE_CEILING);
    std::vector<float> silence(2048, 0.0f);
    const Block s = run_through(lim, silence);
    EXPECT_EQ(s.smallest, 1.0f);
    EXPECT_EQ(s.left, silence);

    const auto in = verra::dsp_tests::sine(0.5, RATE, 440.0, 0.5);
    const Block b = run_through(lim, in, 1000);
    EXPECT_EQ(b.smallest, 1.0f);
    for (std::size_t i = 240; i < in.size(); ++i) ASSERT_EQ(b.left[i], in[i - 240]) << i;
    EXPECT_EQ(lim.gain, 1.0f);
  }
}

// run without an applied span still works, and an empty block reports 1, the no-limiting value.
TEST(Limiter, EmptyBlockReturnsOne) {
  Limiter lim = Limiter::with_ceiling(RATE, LIVE_CEILING);
  std::vector<float> none;
  EXPECT_EQ(lim.run(none, none, 1.0f, 1.0f), 1.0f);
}

// The 2.0 spike enters at frame 1000 and leaves at 1240, scaled to the ceiling by a gain of
// 0.891/2 ≈ 0.4455. The gain drops by (1−0.4455)/240 ≈ 0.00231 per frame, reaching 0.4455 at frame
// 1239.
TEST(Limiter, ASpikeLeavesAtTheCeilingAfterALinearFall) {
  Limiter lim = Limiter::with_ceiling(RATE, LIVE_CEILING);
  std::vector<float> in(8000, 0.0f);
  in[1000] = 2.0f;
  const Block b = run_through(lim, in, 256);
  EXPECT_NEAR(b.left[1240], LIVE_CEILING, 1e-6);
  EXPECT_NEAR(b.right[1240], LIVE_CEILING, 1e-6);
  EXPECT_NEAR(b.smallest, LIVE_CEILING / 2.0f, 1e-6);
  for (float v : b.left) ASSERT_LE(std::fabs(v), LIVE_CEILING * (1.0f + 1e-6f));
  // The applied gain falls along a straight line over the 240 frames before the spike leaves.
  const double step = (1.0 - LIVE_CEILING / 2.0) / 240.0;
  for (std::size_t t = 1000; t < 1240; ++t)
    ASSERT_NEAR(b.applied[t], 1.0 - step * static_cast<double>(t - 999), 1e-5) << t;
  EXPECT_EQ(b.applied[999], 1.0f);
  // ... and rises again afterwards.
  for (std::size_t t = 1241; t < 8000; ++t) ASSERT_GE(b.applied[t], b.applied[t - 1]) << t;
  EXPECT_GT(b.applied[7999], b.applied[1240]);
}

// A 1.4-amplitude 110 Hz tone plus noise boosted threefold for 300 of every 9000 frames. Blocks of
// 333 frames cut across the 240-frame look-ahead at uneven points.
TEST(Limiter, PeaksOverTheCeilingAreHeldUnderIt) {
  // A loud chord-like signal with a peaky noise burst: nothing leaves above the ceiling.
  std::vector<float> in = verra::dsp_tests::sine(1.0, RATE, 110.0, 1.4);
  const auto noise = verra::dsp_tests::white_noise(in.size(), 1.0, 7);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] += (i % 9000 < 300 ? 3.0f : 0.1f) * noise[i];
  for (bool smoothed : {false, true}) {
    Limiter lim = smoothed ? Limiter::smoothed(RATE, LIVE_CEILING)
                           : Limiter::with_ceiling(RATE, LIVE_CEILING);
    const Block b = run_through(lim, in, 333);
    for (float v : b.left) ASSERT_LE(std::fabs(v), LIVE_CEILING * (1.0f + 1e-5f));
    EXPECT_LT(b.smallest, 0.5f);
  }
}

// NaN, both infinities, and 3e38 (which overflows at input gain 2) each come out 240 frames later
// as 0. The plain 0.25 samples double to 0.5, under the ceiling.
TEST(Limiter, NonFiniteInputNeverLeaves) {
  Limiter lim = Limiter::with_ceiling(RATE, LIVE_CEILING);
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> left(2000, 0.25f), right(2000, 0.25f);
  left[10] = nan;
  right[11] = inf;
  left[12] = -inf;
  right[13] = 3e38f;  // finite, but the gain below makes it overflow
  std::vector<float> applied(2000);
  lim.run(left, right, 2.0f, 2.0f, applied);
  for (std::size_t i = 0; i < 2000; ++i) {
    ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i])) << i;
    ASSERT_TRUE(std::isfinite(applied[i])) << i;
  }
  EXPECT_EQ(left[250], 0.0f);
  EXPECT_EQ(right[251], 0.0f);
  EXPECT_EQ(left[252], 0.0f);
  EXPECT_EQ(right[253], 0.0f);
  EXPECT_EQ(lim.gain, 1.0f);  // zeros do not limit
  EXPECT_NEAR(left[1999], 0.5f, 1e-6);
}

// The first block ramps input gain from 1 to 0, and the 240-frame delay spreads it over the last
// 784 output frames of that block and the first 240 of the next. The ramp starts at exactly 1 and
// ends one step short of 0: frame 512 reads 0.25.
TEST(Limiter, InputGainRampsLinearlyAcrossTheBlock) {
  Limiter lim = Limiter::with_ceiling(RATE, LIVE_CEILING);
  std::vector<float> left(1024, 0.5f), right(1024, 0.5f);
  lim.run(left, right, 1.0f, 0.0f);
  std::vector<float> more_l(1024, 0.0f), more_r(1024, 0.0f);
  lim.run(more_l, more_r, 1.0f, 1.0f);
  std::vector<float> out(left.begin() + 240, left.end());
  out.insert(out.end(), more_l.begin(), more_l.begin() + 240);
  for (std::size_t i = 0; i < 1024; ++i)
    ASSERT_NEAR(out[i], 0.5 * (1.0 - static_cast<double>(i) / 1024.0), 1e-6) << i;
}

// Blocks of 77 and of 1024 frames must give identical bits for both output and applied gain, so no
// step may depend on where a block boundary falls.
TEST(Limiter, BlockSizesDoNotChangeTheOutput) {
  std::vector<float> in = verra::dsp_tests::white_noise(20000, 2.0, 3);
  Limiter a = Limiter::smoothed(44100.0, 0.7f);
  Limiter b = Limiter::smoothed(44100.0, 0.7f);
  const Block x = run_through(a, in, 1024);
  const Block y = run_through(b, in, 77);
  EXPECT_EQ(x.left, y.left);
  EXPECT_EQ(x.applied, y.applied);
}

TEST(Limiter, PlainRecoveryIsExponentialWithA200msTimeConstant) {
  Limiter lim = Limiter::with_ceiling(RATE, 0.5f);
  std::vector<float> in(240 + 9600 + 1, 0.0f);
  in[0] = 1.0f;  // target gain 0.5, held for 240 frames
  run_through(lim, in);
  // 0.2 s after the hold ran out: 1 - 0.5/e.
  EXPECT_NEAR(lim.gain, 1.0 - 0.5 / std::exp(1.0), 0.002);
}

// 10^0.6 ≈ 3.98 times the ceiling is 12 dB over it, so after three seconds the smoothed level sits
// near −12 dB. In silence it then climbs 2.5 dB per half second.
TEST(Limiter, SmoothedRecoveryClimbsFiveDecibelsASecond) {
  Limiter lim = Limiter::smoothed(RATE, LIVE_CEILING);
  // Three seconds at 12 dB over the ceiling.
  const auto loud = verra::dsp_tests::sine(3.0, RATE, 100.0, LIVE_CEILING * std::pow(10.0, 0.6));
  run_through(lim, loud);
  EXPECT_NEAR(lim.smooth_db, -12.0, 0.3);
  const Block rest =
      run_through(lim, std::vector<float>(verra::dsp_tests::frames(2.0, RATE), 0.0f));
  const auto db_at = [&](double t) {
    // Converts a time into a frame index of the silent run's applied gain and returns that gain in
    // dB.
    return 20.0 * std::log10(rest.applied[verra::dsp_tests::frames(t, RATE)]);
  };
  EXPECT_NEAR(db_at(1.0) - db_at(0.5), 2.5, 0.1);
  EXPECT_NEAR(db_at(1.5) - db_at(1.0), 2.5, 0.1);
  // In plain mode the same stretch is over in well under a second.
  Limiter plain = Limiter::with_ceiling(RATE, LIVE_CEILING);
  run_through(plain, loud);
  const Block p = run_through(plain, std::vector<float>(verra::dsp_tests::frames(1.0, RATE), 0.0f));
  EXPECT_GT(p.applied.back(), 0.99f);
}

// RealtimeScope counts heap allocations while it lives, and run must make none, here with the
// input gain ramping from 1 to 0.5.
TEST(Limiter, RunsWithoutAllocating) {
  Limiter lim = Limiter::smoothed(RATE, LIVE_CEILING);
  auto left = verra::dsp_tests::white_noise(4096, 3.0, 5);
  auto right = left;
  std::vector<float> applied(left.size());
  verra::testing::RealtimeScope rt;
  for (std::size_t at = 0; at < left.size(); at += 1024)
    lim.run(std::span(left).subspan(at, 1024), std::span(right).subspan(at, 1024), 1.0f, 0.5f,
            std::span(applied).subspan(at, 1024));
  EXPECT_EQ(rt.allocations(), 0u);
}

}  // namespace
