/*
 * Tests check the block convolver against a direct sum. They cover several response lengths with
 * no added delay, shifted unit taps that copy the input through, output that reaches exact zero
 * once the response has drained, copies that keep their own state, and a sound-thread loop that
 * must not allocate. The seeded noise helper makes each input repeat exactly from run to run.
 */
#include "amp/cab/conv.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "amp/sampled/delay.h"
#include "amp/sampled/oversampler.h"
#include "base/random.h"
#include "testing/alloc_hook.h"

namespace tubeverra::conv {
namespace {

// One SplitMix64 stream per seed, so a failing length or time step replays identically.
std::vector<double> noise(std::size_t n, uint64_t seed) {
  verra::SplitMix64 rng(seed);
  std::vector<double> v(n);
  for (double& x : v) x = rng.uniform() * 2.0 - 1.0;
  return v;
}

// Brute force y[t] = sum_k h[k] x[t - k] with x = 0 before time 0.
double direct(const std::vector<double>& h, const std::vector<double>& x, std::size_t t) {
  double s = 0.0;
  for (std::size_t k = 0; k < h.size() && k <= t; ++k) s += h[k] * x[t - k];
  return s;
}

TEST(Convolver, EqualsBruteForceWithoutLatency) {
  for (std::size_t len : {64, 65, 100, 128, 200, 1024, 2048}) {
    const auto h = noise(len, len);
    // The input covers every partition plus four spare 64-sample blocks, and 17 extra samples so
    // the run also ends on a partial block.
    const auto x = noise(64 * (len / 64 + 4) + 17, 99);
    Convolver c(h);
    // The first 64 taps sit outside the partitions, and the rest are cut into 64-tap blocks
    // rounded up. For example len 200 gives (136 + 63) / 64 = 3 and len 65 gives 1, while len 64
    // gives 0 but still keeps one delay-line slot.
    const std::size_t parts = len > 64 ? (len - 64 + 63) / 64 : 0;
    EXPECT_EQ(c.parts.size(), parts);
    EXPECT_EQ(c.fdl.size(), std::max<std::size_t>(parts, 1));
    for (std::size_t t = 0; t < x.size(); ++t) {
      const double want = direct(h, x, t);
      ASSERT_NEAR(c.run(x[t]), want, 1e-12 * (1.0 + std::fabs(want)))
          << "len " << len << " t " << t;
    }
  }
}

TEST(Convolver, UnitAndDelayedTaps) {
  std::vector<double> unit(2048, 0.0), late(2048, 0.0);
  unit[0] = 1.0;
  late[100] = 1.0;
  Convolver a(unit), b(late);
  const auto x = noise(600, 5);
  for (std::size_t t = 0; t < x.size(); ++t) {
    EXPECT_NEAR(a.run(x[t]), x[t], 1e-15);
    EXPECT_NEAR(b.run(x[t]), t >= 100 ? x[t - 100] : 0.0, 1e-14);
  }
}

TEST(Convolver, SilenceAfterTheResponseIsExactZero) {
  const auto h = noise(300, 3);
  Convolver c(h);
  for (double v : noise(500, 4)) c.run(v);
  const std::size_t p = c.parts.size();
  double last = 1.0;
  // After 500 noise samples, 64 * (p + 2) zeros flush every partition and the direct block; the
  // check is for exact 0, not just a small value.
  for (std::size_t i = 0; i < 64 * (p + 2); ++i) last = c.run(0.0);
  EXPECT_EQ(last, 0.0);
}

TEST(Convolver, ShortResponseStillLinesUp) {
  const std::vector<double> h{0.5, -0.25, 0.125};
  Convolver c(h);
  const auto x = noise(200, 8);
  for (std::size_t t = 0; t < x.size(); ++t) EXPECT_NEAR(c.run(x[t]), direct(h, x, t), 1e-15);
}

TEST(Convolver, CopyRunsIndependently) {
  Convolver a(noise(512, 1));
  const auto x = noise(300, 2);
  for (double v : x) a.run(v);
  // Copied mid-stream, b must produce the same outputs as a from then on, so all history is
  // carried in the copy and neither object disturbs the other.
  Convolver b = a;
  for (double v : x) EXPECT_EQ(a.run(v), b.run(v));
}

TEST(Convolver, SoundThreadBlocksDoNotAllocate) {
  Convolver c(noise(2048, 6));
  sampled::Oversampler os(4);
  sampled::Delay delay(12.5);
  std::array<double, sampled::Oversampler::MAX_FACTOR> fine{};
  // Allocations are counted only from here on, so the constructors above may allocate freely.
  verra::testing::RealtimeScope rt;
  double sink = 0.0;
  for (int t = 0; t < 5000; ++t) {
    os.up(std::sin(0.01 * t), fine);
    // The 1e-9 feedback only keeps the delay and convolver results in use; it hardly changes the
    // signal.
    sink += c.run(os.down(std::span<const double>(fine.data(), 4))) + delay.run(sink * 1e-9);
  }
  EXPECT_EQ(rt.allocations(), 0u);
  EXPECT_TRUE(std::isfinite(sink));
}

}  // namespace
}  // namespace tubeverra::conv
