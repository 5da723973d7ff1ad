/*
 * Exercises click and squeak, which append a sample buffer to the context's noises list and
 * advance noise_rng by their draws. The tests replay click's draws sample by sample and count
 * squeak's draws against the windings crossed. They also cover the calls that queue nothing,
 * compare pickup settings, and check that prepare_squeaks leaves later squeaks no FFT plans to
 * make.
 */
#include "engine/stream/strings/noises.h"

#include <gtest/gtest.h>

#include <cmath>

#include "base/random.h"
#include "dsp/fft.h"
#include "engine/tests/setup_fixture.h"

namespace {

using fretverra_core::stream::strings::click;
using fretverra_core::stream::strings::NoiseContext;
using fretverra_core::stream::strings::prepare_squeaks;
using fretverra_core::stream::strings::squeak;

// SplitMix64's increment: the state gains this constant on every draw.
constexpr uint64_t kGamma = 0x9e3779b97f4a7c15ULL;

// How many draws took the generator from `from` to `to` (γ is odd, so it has an inverse).
uint64_t draws_between(uint64_t from, uint64_t to) {
  uint64_t inv = kGamma;
  // Newton's iteration for the inverse modulo 2^64: the odd start is right to 3 bits and each step
  // doubles that (3, 6, 12, 24, 48, 96), so six steps cover 64 bits.
  for (int i = 0; i < 6; ++i) inv *= 2 - kGamma * inv;
  return (to - from) * inv;
}

// Every buffer checked below begins with 100 zero samples, the same number as now.
struct NoiseFixture : ::testing::Test {
  fretverra_core::pluck::Setup setup = fretverra_core::testing::default_setup();
  NoiseContext cx;
  void SetUp() override {
    cx.sample_rate = 48000.0;
    cx.noise_rng = 12345;
    cx.now = 100;
    cx.finger_noise = 0.5;
    cx.setup = &setup;
  }
};

TEST_F(NoiseFixture, ClickLengthDecayAndDifferencing) {
  click(cx, 0.3, 0.0, false);
  ASSERT_EQ(cx.noises.size(), 1u);
  EXPECT_EQ(cx.noises[0].samples.size(), 101u);  // one sample after the leading zeros
  EXPECT_EQ(cx.noises[0].pos, 0u);
  for (std::size_t j = 0; j < 100; ++j) EXPECT_EQ(cx.noises[0].samples[j], 0.0f);

  // Replay the draws: plain and differentiated clicks of the same stream.
  const double d = 0.001;
  for (bool diff : {false, true}) {
    NoiseContext c2 = cx;
    c2.noises.clear();
    // Seeded with the copy's state, this generator yields the same draws the click will take.
    verra::SplitMix64 g(c2.noise_rng);
    click(c2, 0.5, d, diff);
    const std::vector<float>& s = c2.noises[0].samples;
    ASSERT_EQ(s.size(), 100u + 49u);
    // The amplitude falls by e^-6.907, about 0.001 or -60 dB, over d · 48000 = 48 samples; the
    // buffer holds 49 samples after the zeros.
    const double k = std::exp(-6.907 / (d * 48000.0));
    double a = 0.5, prev = 0.0;
    for (std::size_t j = 0; j < 49; ++j) {
      const double x = a * g.near_normal();
      // The differentiated form scales each sample-to-sample difference by 0.7, starting from a
      // previous value of 0.
      EXPECT_EQ(s[100 + j], static_cast<float>(diff ? (x - prev) * 0.7 : x)) << j;
      prev = x;
      a *= k;
    }
    // Equal states show the click took exactly 49 draws, one per sample.
    EXPECT_EQ(c2.noise_rng, g.state());
  }
}

TEST_F(NoiseFixture, SqueakWindingsAlongTheString) {
  // Frets 0 to 12 on the lowest string (MIDI 40) of a 0.65 m scale: 0.325 m of winding
  // 0.31 mm apart, about 1045 windings, each one impulse and one draw.
  const uint64_t start = cx.noise_rng;
  squeak(cx, 0, 0.0, 12.0, 0.2, true);
  ASSERT_EQ(cx.noises.size(), 1u);
  // 0.2 s at 48 kHz gives 9600 samples after the zeros.
  EXPECT_EQ(cx.noises[0].samples.size(), 100u + 9600u);
  const double w = 2.2e-4 + 2e-4 * (10.0 / 22.0);
  // The draw count must lie within 2 of 0.325 m divided by the spacing w.
  EXPECT_NEAR(static_cast<double>(draws_between(start, cx.noise_rng)), 0.325 / w, 2.0);
  double energy = 0.0;
  for (float v : cx.noises[0].samples) energy += static_cast<double>(v) * v;
  EXPECT_GT(energy, 0.0);
  for (std::size_t j = 0; j < 100; ++j) EXPECT_EQ(cx.noises[0].samples[j], 0.0f);
}

// Each call returns without queueing: a plain string, a move from fret 5 to fret 5, a string index
// with no string, and finger_noise 0.
TEST_F(NoiseFixture, SqueakQueuesNothingOnPlainStringsEqualFretsOrNoFingerNoise) {
  squeak(cx, 4, 0.0, 5.0, 0.2, true);  // plain string (4 wound)
  squeak(cx, 0, 5.0, 5.0, 0.2, true);
  squeak(cx, 9, 0.0, 5.0, 0.2, true);  // no such string
  cx.finger_noise = 0.0;
  squeak(cx, 0, 0.0, 5.0, 0.2, true);
  EXPECT_TRUE(cx.noises.empty());
}

TEST_F(NoiseFixture, HalfSqueakAndZeroDuration) {
  // A duration of 101.5 samples gives N = 101. With the last argument false the buffer keeps N −
  // N/2 = 51 samples after the zeros, and a zero duration leaves only the zeros.
  const double c = 101.5 / 48000.0;  // N = 101
  squeak(cx, 1, 3.0, 5.0, c, false);
  ASSERT_EQ(cx.noises.size(), 1u);
  EXPECT_EQ(cx.noises[0].samples.size(), 100u + (101u - 50u));
  squeak(cx, 1, 3.0, 5.0, 0.0, true);
  ASSERT_EQ(cx.noises.size(), 2u);
  EXPECT_EQ(cx.noises[1].samples.size(), 100u);
}

TEST_F(NoiseFixture, PiezoLeavesTheSpectrumAlone) {
  NoiseContext a = cx, b = cx, c = cx;
  fretverra_core::pluck::Setup piezo = setup, dry = setup;
  piezo.piezo = true;
  dry.pickup_mix = 0.0;
  a.setup = &piezo;
  b.setup = &dry;
  squeak(a, 0, 0.0, 7.0, 0.1, true);
  squeak(b, 0, 0.0, 7.0, 0.1, true);
  squeak(c, 0, 0.0, 7.0, 0.1, true);
  const auto& sa = a.noises[0].samples;
  const auto& sb = b.noises[0].samples;
  const auto& sc = c.noises[0].samples;
  ASSERT_EQ(sa.size(), sb.size());
  double diff_ab = 0.0, diff_ac = 0.0, energy = 0.0;
  for (std::size_t j = 0; j < sa.size(); ++j) {
    diff_ab = std::max(diff_ab, std::fabs(static_cast<double>(sa[j]) - sb[j]));
    diff_ac = std::max(diff_ac, std::fabs(static_cast<double>(sa[j]) - sc[j]));
    energy = std::max(energy, std::fabs(static_cast<double>(sa[j])));
  }
  // The piezo setting gives the same squeak as taking the magnetic pickup out of the mix, to
  // within a millionth of the peak; energy here holds the peak magnitude, not a sum.
  EXPECT_LT(diff_ab, 1e-6 * energy);
  EXPECT_GT(diff_ac, 1e-2 * energy);  // the magnetic pickup does shape it
}

TEST(NoisePlanning, PreparedSqueaksPlanNothing) {
  const double sr = 44100.0;
  prepare_squeaks(sr, 0.5);
  const std::size_t before = verra::dsp::fft_plans_made();
  fretverra_core::pluck::Setup setup = fretverra_core::testing::default_setup();
  NoiseContext cx;
  cx.sample_rate = sr;
  cx.finger_noise = 1.0;
  cx.setup = &setup;
  for (double c : {0.01, 0.1, 0.3, 0.5}) squeak(cx, 2, 1.0, 6.0, c, true);
  // After prepare_squeaks with 0.5, squeaks of up to 0.5 s at this rate create no further FFT
  // plans.
  EXPECT_EQ(verra::dsp::fft_plans_made(), before);
}

}  // namespace
