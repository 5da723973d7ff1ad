/*
 * Checks the oversampler and the fractional delay line against values worked out independently.
 * The filter taps are compared with a Kaiser-windowed sinc rebuilt here. A sine sent up and back
 * down is compared with the taps' own frequency response and latency. The delay line is checked
 * for exact integer shifts and for linear interpolation between neighbouring samples. Each test
 * builds its own objects, so no state carries over between tests.
 */
#include "amp/sampled/oversampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>
#include <vector>

#include "amp/sampled/delay.h"
#include "base/random.h"

namespace tubeverra::sampled {
namespace {

// The Kaiser-windowed sinc written out with the library's own Bessel function.
std::vector<double> reference_taps(std::size_t f) {
  // Twelve taps per unit of factor, centred at c, with a cutoff of 0.47/f cycles per fine sample;
  // for f = 4 that gives n = 48, c = 23.5 and fc = 0.1175.
  const std::size_t n = 12 * f;
  const double c = (n - 1) / 2.0, fc = 0.47 / f;
  std::vector<double> h(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double x = i - c;
    // Kaiser window with beta 8; the max keeps the square root's argument from dipping below zero
    // through rounding at the outermost taps, where |x| is close to c.
    const double w =
        std::cyl_bessel_i(0.0, 8.0 * std::sqrt(std::max(0.0, 1.0 - (x / c) * (x / c)))) /
        std::cyl_bessel_i(0.0, 8.0);
    h[i] = (x == 0.0 ? 2.0 * fc : std::sin(2.0 * M_PI * fc * x) / (M_PI * x)) * w;
  }
  // Dividing by the sum gives unit gain at DC, which the accumulate check in the test below relies
  // on.
  const double sum = std::accumulate(h.begin(), h.end(), 0.0);
  for (double& v : h) v /= sum;
  return h;
}

TEST(Oversampler, TapsAreTheKaiserWindowedSinc) {
  for (std::size_t f = 2; f <= 8; ++f) {
    Oversampler os(f);
    const auto want = reference_taps(f);
    ASSERT_EQ(os.taps.size(), want.size());
    EXPECT_EQ(os.down_len, 12 * f);
    EXPECT_EQ(os.down_ring.size(), 24 * f);
    EXPECT_EQ(os.up_ring.size(), 24u);
    EXPECT_NEAR(std::accumulate(os.taps.begin(), os.taps.end(), 0.0), 1.0, 1e-15);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(os.taps[i], want[i], 1e-15);
    // Exact mirror equality means the taps are symmetric bit for bit, so the filter's phase is
    // linear.
    for (std::size_t i = 0; i < want.size(); ++i)
      EXPECT_EQ(os.taps[i], os.taps[want.size() - 1 - i]);
  }
  EXPECT_NEAR(bessel_i0(8.0), std::cyl_bessel_i(0.0, 8.0), 1e-12 * std::cyl_bessel_i(0.0, 8.0));
}

TEST(Oversampler, FactorOnePassesThrough) {
  Oversampler os(1);
  ASSERT_EQ(os.taps, std::vector<double>{1.0});
  std::array<double, Oversampler::MAX_FACTOR> out{};
  for (double x : {0.25, -1.0, 3.0}) {
    os.up(x, out);
    EXPECT_EQ(out[0], x);
    const double xs[] = {x, 7.0};
    EXPECT_EQ(os.down(xs), x);
  }
  // A factor above the maximum is clamped to it rather than rejected.
  EXPECT_EQ(Oversampler(12).factor, Oversampler::MAX_FACTOR);
}

// Up then down on a sine equals the taps' own response applied twice, delayed by (D - F) / F.
TEST(Oversampler, SineResponseMatchesTheTaps) {
  for (std::size_t f : {2, 4, 8}) {
    for (double cycles : {0.01, 0.07, 0.15, 0.22}) {
      Oversampler os(f);
      const double w = 2.0 * M_PI * cycles;  // radians per base sample
      std::complex<double> h{};
      // This is the taps' response at w/f radians per fine sample; up and down each apply it once,
      // so the amplitude is |h| squared, which is std::norm.
      for (std::size_t i = 0; i < os.taps.size(); ++i)
        h += os.taps[i] * std::polar(1.0, -w / f * static_cast<double>(i));
      const double gain = std::norm(h);
      // Latency in base samples; for f = 4 with down_len 48 it is (48 - 4) / 4 = 11.
      const double lat =
          (static_cast<double>(os.down_len) - static_cast<double>(f)) / static_cast<double>(f);
      std::array<double, Oversampler::MAX_FACTOR> fine{};
      double worst = 0.0;
      for (int t = 0; t < 400; ++t) {
        os.up(std::sin(w * t), fine);
        const double y = os.down(std::span<const double>(fine.data(), f));
        // The first 40 samples are skipped while the filters fill, since the latency is at most 11
        // base samples here.
        if (t > 40) worst = std::max(worst, std::fabs(y - gain * std::sin(w * (t - lat))));
      }
      EXPECT_LT(worst, 2e-6) << "F " << f << " cycles " << cycles;
    }
  }
}

TEST(Oversampler, DownTakesOnlyTheSamplesGiven) {
  Oversampler a(4), b(4);
  verra::SplitMix64 rng(3);
  for (int round = 0; round < 30; ++round) {
    const double v[4] = {rng.uniform(), rng.uniform(), rng.uniform(), rng.uniform()};
    const double whole = a.down(v);
    // Feeding the same four fine samples as one and then three must leave the same result as a
    // single call with all four.
    b.down(std::span<const double>(v, 1));
    const double rest = b.down(std::span<const double>(v + 1, 3));
    EXPECT_EQ(whole, rest);
  }
  const double six[6] = {1, 2, 3, 4, 5, 6};
  Oversampler c(2), d(2);
  // Given six samples, a factor-2 oversampler returns what it would for the first two alone.
  EXPECT_EQ(c.down(six), d.down(std::span<const double>(six, 2)));
}

TEST(Delay, IntegerDelaysAreExact) {
  verra::SplitMix64 rng(9);
  std::vector<double> x(300);
  for (double& v : x) v = rng.uniform() - 0.5;
  for (double d : {0.0, 1.0, 7.0, 64.0}) {
    Delay line(d);
    // For example, d = 7 gives a ring of 9.
    EXPECT_EQ(line.ring.size(), static_cast<std::size_t>(d) + 2);
    for (std::size_t t = 0; t < x.size(); ++t)
      EXPECT_EQ(line.run(x[t]), t >= d ? x[t - static_cast<std::size_t>(d)] : 0.0);
  }
}

TEST(Delay, FractionsInterpolateLinearly) {
  verra::SplitMix64 rng(10);
  std::vector<double> x(200);
  for (double& v : x) v = rng.uniform() - 0.5;
  for (double d : {0.25, 3.5, 10.9}) {
    Delay line(d);
    EXPECT_EQ(line.ring.size(), static_cast<std::size_t>(std::ceil(d)) + 2);
    const std::size_t k = static_cast<std::size_t>(std::floor(d));
    // The delay splits into an integer part and a fraction; d = 3.5 gives k = 3 and phi = 0.5, so
    // the output averages x[t-3] and x[t-4].
    const double phi = d - k;
    for (std::size_t t = 0; t < x.size(); ++t) {
      const double a = t >= k ? x[t - k] : 0.0, b = t >= k + 1 ? x[t - k - 1] : 0.0;
      EXPECT_NEAR(line.run(x[t]), (1.0 - phi) * a + phi * b, 1e-15);
    }
  }
  // A ramp comes out as the same ramp, shifted by exactly the delay.
  Delay ramp(5.3);
  for (int t = 0; t < 100; ++t) {
    const double y = ramp.run(0.5 * t);
    // From t = 6 on, both interpolated samples are real ramp values; at t = 10, 0.7 * 2.5 + 0.3 *
    // 2 = 2.35 = 0.5 * 4.7.
    if (t >= 6) {
      EXPECT_NEAR(y, 0.5 * (t - 5.3), 1e-12);
    }
  }
}

}  // namespace
}  // namespace tubeverra::sampled
