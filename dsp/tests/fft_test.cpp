/*
 * Tests the FFT wrappers against a direct O(n²) DFT for a spread of sizes that includes 1 and the
 * non-power-of-two 100. The sizes are run through complex double transforms (out of place and in
 * place) and real single-precision transforms with n/2 + 1 bins. Inverses are unscaled, so a round
 * trip returns n times the input. Other tests count plans with `fft_plans_made` and check that
 * `fft_prepare` plans up front, so that later transforms of a prepared size plan nothing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "base/random.h"
#include "dsp/fft.h"

using verra::dsp::cf32;
using verra::dsp::cf64;

namespace {

// Direct DFT as the reference; `inverse` flips the sign of the exponent.
std::vector<cf64> dft(const std::vector<cf64>& x, bool inverse) {
  std::size_t n = x.size();
  std::vector<cf64> y(n);
  for (std::size_t k = 0; k < n; ++k) {
    cf64 s = 0;
    for (std::size_t j = 0; j < n; ++j) {
      // Reducing j·k modulo n keeps the angle under 2π, so large products do not lose precision in
      // cos and sin.
      double a = (inverse ? 2 : -2) * M_PI * double((j * k) % n) / double(n);
      s += x[j] * cf64(std::cos(a), std::sin(a));
    }
    y[k] = s;
  }
  return y;
}

class FftSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FftSizes, MatchesDirectDftAndRoundTrips) {
  const std::size_t n = GetParam();
  verra::SplitMix64 r(n);
  std::vector<cf64> x(n);
  for (auto& v : x) v = cf64(r.uniform() - 0.5, r.uniform() - 0.5);

  // Complex double, out of place and in place.
  std::vector<cf64> y(n);
  verra::dsp::fft_c2c(n, x.data(), y.data(), false);
  auto ref = dft(x, false);
  // The tolerance grows with n because rounding error accumulates over the n terms of each bin.
  for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(std::abs(y[k] - ref[k]), 0.0, 1e-9 * n);
  std::vector<cf64> z = y;
  verra::dsp::fft_c2c(n, z.data(), z.data(), true);
  // The inverse is not normalised, so it gives back n·x rather than x.
  for (std::size_t k = 0; k < n; ++k) EXPECT_NEAR(std::abs(z[k] - double(n) * x[k]), 0.0, 1e-9 * n);

  // Real single-precision forward against the DFT of the real parts; double inverse gives N·x.
  std::vector<float> xf(n);
  std::vector<cf64> xr(n);
  for (std::size_t i = 0; i < n; ++i) {
    xf[i] = float(x[i].real());
    xr[i] = cf64(xf[i], 0);
  }
  // A real input of n frames has n/2 + 1 independent bins; for n = 1 that is a single bin.
  std::vector<cf32> yf(n / 2 + 1);
  verra::dsp::fft_r2c(n, xf.data(), yf.data());
  auto rref = dft(xr, false);
  for (std::size_t k = 0; k <= n / 2; ++k)
    EXPECT_NEAR(std::abs(cf64(yf[k]) - rref[k]), 0.0, 1e-4 * n);
  std::vector<float> back(n);
  verra::dsp::fft_c2r(n, yf.data(), back.data());
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(back[i], float(n) * xf[i], 1e-4f * float(n));

  // A double-precision inverse built from the reference's first n/2 + 1 bins must rebuild n times
  // the real input.
  std::vector<cf64> half(rref.begin(), rref.begin() + long(n / 2 + 1));
  std::vector<double> backd(n);
  verra::dsp::fft_c2r(n, half.data(), backd.data());
  for (std::size_t i = 0; i < n; ++i) EXPECT_NEAR(backd[i], double(n) * xf[i], 1e-9 * n);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FftSizes, ::testing::Values(1, 2, 8, 64, 100, 1024, 2048));

TEST(Fft, PreparedSizesPlanNothingLater) {
  verra::dsp::fft_prepare(512);
  std::size_t before = verra::dsp::fft_plans_made();
  verra::dsp::AlignedVec<float> in(512, 0.5f);
  verra::dsp::AlignedVec<cf32> out(257);
  std::vector<float> unaligned_in(513, 0.25f);
  verra::dsp::fft_r2c(512, in.data(), out.data());
  // An input offset by one float is not aligned, yet it must still reuse a plan made by
  // `fft_prepare`.
  verra::dsp::fft_r2c(512, unaligned_in.data() + 1, out.data());
  verra::dsp::fft_c2r(512, out.data(), in.data());
  EXPECT_EQ(verra::dsp::fft_plans_made(), before);
}

// Preparing some families plans those and nothing else; the prepared transforms plan nothing
// when run (a size no other test uses).
TEST(Fft, PreparingFamiliesPlansOnlyThose) {
  constexpr std::size_t n = 1152;
  std::size_t before = verra::dsp::fft_plans_made();
  verra::dsp::fft_prepare(n, verra::dsp::FFT_COMPLEX_F64 | verra::dsp::FFT_ALIGNED_IN_PLACE);
  // The complex family plans one forward and one inverse transform. The real family then adds four
  // more, forward and inverse each in aligned and unaligned form, for 6 in all.
  EXPECT_EQ(verra::dsp::fft_plans_made(), before + 2);  // forward and inverse
  verra::dsp::fft_prepare(n, verra::dsp::FFT_REAL_F32);
  EXPECT_EQ(verra::dsp::fft_plans_made(), before + 6);  // both ways, aligned and not
  before = verra::dsp::fft_plans_made();
  verra::dsp::AlignedVec<cf64> z(n, cf64(0.5, 0.0));
  verra::dsp::fft_c2c(n, z.data(), z.data(), false);
  verra::dsp::fft_c2c(n, z.data(), z.data(), true);
  verra::dsp::AlignedVec<float> x(n, 0.25f);
  verra::dsp::AlignedVec<cf32> spectrum(n / 2 + 1);
  verra::dsp::fft_r2c(n, x.data(), spectrum.data());
  verra::dsp::fft_c2r(n, spectrum.data(), x.data());
  EXPECT_EQ(verra::dsp::fft_plans_made(), before);
}

}  // namespace
