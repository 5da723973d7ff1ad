/*
 * Tests the guitar-body model. modes_of must give a mode count set by the family setting and the
 * back switch, less the small modes that fall under a frequency floor; the same list for the same
 * seed; and a second side that differs only in the signs of some amplitudes. response_of must give
 * a length set by the longest ring, unit power per octave across 60 Hz to 8 kHz, and silence when
 * every mode lies above the usable band. small_under predicts how many small modes the floor
 * removes, so the expected counts need no fixed seed-specific numbers.
 */
#include "engine/stream/strings/body.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

namespace {

using fretverra_core::body::BodyValues;
using fretverra_core::body::Mode;
using fretverra_core::body::modes_of;
using fretverra_core::body::response_of;

BodyValues default_body() {
  BodyValues b;
  b.size = 1.0;
  b.ring = 0.134;
  b.bright = 0.5;
  b.radiate = 0.0;
  b.modes = 0.0;
  b.air = 100.0;
  b.air_level = 1.0;
  b.top = 200.0;
  b.back = 0.0;
  b.back_hz = 230.0;
  b.reflex = 0.0;
  return b;
}

// How many of the 300 small-mode slots fall under f_min for this seed (replays the draws).
std::size_t small_under(uint64_t seed, double f_min) {
  // Each draw adds a fixed step to the state, mixes it, and keeps the top 53 bits scaled by 2^-53,
  // giving a value in [0, 1).
  uint64_t st = seed ^ 0x9e3779b97f4accc2ULL;
  auto draw = [&] {
    st += 0x9e3779b97f4a7c15ULL;
    uint64_t z = st;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return static_cast<double>((z ^ (z >> 31)) >> 11) * 0x1p-53;
  };
  std::size_t under = 0;
  for (int i = 0; i < 300; ++i) {
    // Slot i falls in [300 + 19(i + 0.2), 300 + 19(i + 0.8)) Hz; slot 0, for example, falls
    // between 303.8 and 315.2 Hz.
    const double f = 300.0 + 5700.0 * (i + 0.2 + 0.6 * draw()) / 300.0;
    // Every slot takes a second draw, and only kept slots take a third, so later slots see the
    // same draws as the generator being replayed.
    draw();
    if (f < f_min) ++under;
    else draw();
  }
  return under;
}

TEST(BodyModes, CountsPerFamilyAndRounding) {
  BodyValues b = default_body();
  const uint64_t seed = 7;
  struct Case {
    double modes, back;
    std::size_t count;
  };
  // Settings below 0.5 round to no family, which gives 302 modes. The settings 0.5 and 1 add 8
  // family modes and drop small modes under 900 Hz. The setting 2 and above, 7 included, add 12
  // and drop those under 1500 Hz. The back switch adds one more mode.
  const Case cases[] = {
      {0.0, 0.0, 302},
      {0.4, 0.0, 302},
      {0.5, 0.0, 310 - small_under(seed, 900.0)},
      {1.0, 0.0, 310 - small_under(seed, 900.0)},
      {2.0, 0.0, 314 - small_under(seed, 1500.0)},
      {3.0, 1.0, 315 - small_under(seed, 1500.0)},
      {7.0, 0.0, 314 - small_under(seed, 1500.0)},
  };
  for (const Case& c : cases) {
    b.modes = c.modes;
    b.back = c.back;
    EXPECT_EQ(modes_of(b, seed, false).size(), c.count) << c.modes;
  }
  b.modes = 3.0;
  b.back = 1.0;
  const auto m = modes_of(b, seed, false);
  EXPECT_DOUBLE_EQ(m[1].amp, 2.8);
  // Index 14 is the mode just after the 2 lead modes and the 12 family modes: the back mode, at
  // back_hz with 0.6 of the ring.
  EXPECT_DOUBLE_EQ(m[14].freq, 230.0);
  EXPECT_DOUBLE_EQ(m[14].ring, 0.6 * 0.134);
}

TEST(BodyModes, SameSeedSameListAndSecondSideSigns) {
  BodyValues b = default_body();
  for (double fam : {0.0, 1.0, 2.0}) {
    b.modes = fam;
    const auto a = modes_of(b, 99, false);
    const auto again = modes_of(b, 99, false);
    const auto other = modes_of(b, 99, true);
    ASSERT_EQ(a.size(), other.size());
    ASSERT_EQ(a.size(), again.size());
    std::size_t flipped_small = 0;
    for (std::size_t k = 0; k < a.size(); ++k) {
      EXPECT_EQ(a[k].amp, again[k].amp);
      EXPECT_EQ(a[k].freq, other[k].freq);
      EXPECT_EQ(std::fabs(a[k].amp), std::fabs(other[k].amp));
      const bool flipped = a[k].amp != other[k].amp;
      if (k < 2) {
        EXPECT_FALSE(flipped) << k;
      }
      // The 2 lead modes never flip. Within family 1, the modes at offsets 1 and 6 flip; within
      // family 2, those at offsets 1 and 4.
      if (fam >= 1.0 && k >= 2 && k < 2 + (fam == 1.0 ? 8u : 12u)) {
        const std::size_t j = k - 2;
        const bool want = j == 1 || j == (fam == 1.0 ? 6u : 4u);
        EXPECT_EQ(flipped, want) << fam << " mode " << k;
      } else if (k >= 3) {
        flipped_small += flipped;
      }
    }
    // The rest flip by coin: about half of them.
    const double share = static_cast<double>(flipped_small) / static_cast<double>(a.size() - 14);
    EXPECT_GT(share, 0.3);
    EXPECT_LT(share, 0.7);
  }
}

TEST(BodyResponse, PowerPerOctaveIsNormalised) {
  BodyValues b = default_body();
  b.modes = 1.0;
  const double sr = 16000.0;
  const std::vector<float> y = response_of(b, sr, 3, false);
  double t_max = 0.0;
  for (const Mode& m : modes_of(b, 3, false)) t_max = std::max(t_max, m.ring);
  // The length is 80/60 of the longest ring in seconds, capped at 1.5 s.
  EXPECT_EQ(y.size(), static_cast<std::size_t>(std::min(80.0 * t_max / 60.0, 1.5) * sr));
  // Direct DFT of the zero-padded response over 60 Hz .. 8 kHz, weighted by 1/f.
  std::size_t L = 1;
  while (L <= 2 * y.size() - 1) L *= 2;
  double num = 0.0, den = 0.0;
  for (std::size_t k = 1; k < L / 2; ++k) {
    const double f = static_cast<double>(k) * sr / static_cast<double>(L);
    if (f < 60.0 || f > 8000.0) continue;
    std::complex<double> x = 0.0;
    const std::complex<double> step =
        std::polar(1.0, -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(L));
    std::complex<double> w = 1.0;
    for (std::size_t j = 0; j < y.size(); ++j) {
      x += static_cast<double>(y[j]) * w;
      w *= step;
    }
    // Bins per octave grow with f, so the 1/f weight gives each octave equal say in the mean
    // power.
    num += std::norm(x) / f;
    den += 1.0 / f;
  }
  EXPECT_NEAR(num / den, 1.0, 1e-5);
}

TEST(BodyResponse, ModesAboveTheBandAndZeroRing) {
  BodyValues b = default_body();
  b.ring = 0.0;
  const double sr = 48000.0;
  const std::vector<float> y = response_of(b, sr, 1, false);
  // A ring of 0 behaves as 0.01 s here: 80 × 0.01 / 60 × 48000 = 640 samples.
  EXPECT_EQ(y.size(), static_cast<std::size_t>(80.0 * 0.01 / 60.0 * sr));
  // Only the small modes sound: with ring 0.01 s they are 60 dB down after 480 samples.
  double early = 0.0, late = 0.0;
  for (std::size_t j = 0; j < y.size(); ++j)
    (j < 200 ? early : late) += static_cast<double>(y[j]) * y[j];
  EXPECT_GT(early, 100.0 * late);

  // A tiny body pushes every mode above 0.45 × a low rate: nothing sounds.
  BodyValues tiny = default_body();
  tiny.size = 0.001;
  const std::vector<float> z = response_of(tiny, 8000.0, 1, false);
  // Even with no sounding mode, the response keeps at least one sample, all of them zero.
  EXPECT_GE(z.size(), 1u);
  for (float v : z) EXPECT_EQ(v, 0.0f);
}

}  // namespace
