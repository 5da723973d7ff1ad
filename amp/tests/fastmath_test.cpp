#include "amp/tube/fastmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "amp/tests/check_math.h"
#include "amp/tube/softplus.h"
#include "base/random.h"

namespace tubeverra {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(FastLn, MatchesAccurateLogOverTheWholeRange) {
  verra::SplitMix64 rng(7);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    // Random exponent over the normal range and a random mantissa.
    const double x = std::ldexp(1.0 + rng.uniform(), static_cast<int>(rng.uniform() * 2044) - 1022);
    const double want = std::log(x);
    worst = std::max(worst, std::fabs(fastmath::ln(x) - want) / std::max(1.0, std::fabs(want)));
  }
  EXPECT_LT(worst, 5e-16);
  for (double x : {2.0, 0.5, 1e-300, 10.0, 1e300})
    EXPECT_NEAR(fastmath::ln(x), std::log(x), 1e-15 * std::fabs(std::log(x))) << x;
  EXPECT_LT(std::fabs(fastmath::ln(1.0)), 3e-17);
}

TEST(FastLn, SpecialValues) {
  EXPECT_EQ(fastmath::ln(0.0), -kInf);
  EXPECT_EQ(fastmath::ln(-0.0), -kInf);
  EXPECT_EQ(fastmath::ln(kInf), kInf);
  EXPECT_TRUE(std::isnan(fastmath::ln(-1.0)));
  EXPECT_TRUE(std::isnan(fastmath::ln(-kInf)));
  EXPECT_TRUE(std::isnan(fastmath::ln(std::numeric_limits<double>::quiet_NaN())));
  const double tiny = std::numeric_limits<double>::denorm_min();
  EXPECT_NEAR(fastmath::ln(tiny), std::log(tiny), 1e-12);  // about -744.44
  EXPECT_NEAR(fastmath::ln(3e-310), std::log(3e-310), 1e-12);
}

TEST(FastExp, MatchesAccurateExpOverTheWholeRange) {
  verra::SplitMix64 rng(11);
  double worst = 0.0;
  for (int i = 0; i < 200000; ++i) {
    const double y = -708.0 + rng.uniform() * 1417.0;
    const double want = std::exp(y);
    if (want < std::numeric_limits<double>::min()) continue;  // subnormal results: checked below
    worst = std::max(worst, std::fabs(fastmath::exp(y) - want) / want);
  }
  EXPECT_LT(worst, 5e-14);  // "a few parts in 1e14"
  EXPECT_EQ(fastmath::exp(0.0), 1.0);
}

TEST(FastExp, SpecialValuesAndEnds) {
  EXPECT_EQ(fastmath::exp(709.5), kInf);
  EXPECT_EQ(fastmath::exp(710.0), kInf);
  EXPECT_EQ(fastmath::exp(kInf), kInf);
  EXPECT_EQ(fastmath::exp(-708.5), 0.0);
  EXPECT_EQ(fastmath::exp(-709.0), 0.0);
  EXPECT_EQ(fastmath::exp(-kInf), 0.0);
  EXPECT_TRUE(std::isnan(fastmath::exp(std::numeric_limits<double>::quiet_NaN())));
  // Near the subnormal range the power of two is built in two steps.
  const double v = fastmath::exp(-707.9);
  EXPECT_NEAR(v / std::exp(-707.9), 1.0, 5e-14);
  EXPECT_GT(v, 3.6e-308);
  EXPECT_NEAR(fastmath::exp(709.0) / std::exp(709.0), 1.0, 5e-14);
}

TEST(FastMath, TablesHoldTheirDefinitions) {
  const auto& t = fastmath::tables();
  EXPECT_DOUBLE_EQ(t.inv[0], 1.0 / (1.0 + 0.5 / 128));
  EXPECT_DOUBLE_EQ(t.ln[127], std::log(1.0 + 127.5 / 128));
  EXPECT_DOUBLE_EQ(t.exp2[32], std::sqrt(2.0));
  EXPECT_EQ(0.010830424260348082 + t.ln2_64_lo, std::log(2.0) / 64);
}

// Softplus from the table against the exact function. Knot spacing h = 1/64, and
// max|softplus''''| = max|sigma'''| = 1/8 (at x = 0), so cubic Hermite interpolation is within
// h^4/384 * 1/8 = 1.9e-11 in value and sqrt(3)/216 * h^3 * 1/8 = 3.8e-9 in slope.
TEST(Softplus, TableWithinHermiteBound) {
  const double h = 1.0 / 64;
  const double vb = testing::hermite_value_bound(h, 0.125) + 1e-14;
  const double sb = testing::hermite_slope_bound(h, 0.125) + 1e-14;
  double worst_v = 0, worst_s = 0;
  for (double x = -29.99; x < 40.0; x += 0.0037) {
    const auto [v, s] = tube::softplus(x);
    worst_v = std::max(worst_v, std::fabs(v - std::log1p(std::exp(x))));
    worst_s = std::max(worst_s, std::fabs(s - 1.0 / (1.0 + std::exp(-x))));
  }
  EXPECT_LT(worst_v, vb);
  EXPECT_LT(worst_s, sb);
  EXPECT_GT(worst_v, vb / 1000);  // the table is really in use
}

TEST(Softplus, ClosedFormsOutsideTheTable) {
  EXPECT_EQ(tube::softplus(40.0), std::make_pair(40.0, 1.0));
  EXPECT_NEAR(tube::softplus(39.999).first, 39.999, 1e-9);
  const auto [v, s] = tube::softplus(-30.0);
  EXPECT_NEAR(v / std::exp(-30.0), 1.0, 1e-14);
  EXPECT_EQ(v, s);
  EXPECT_EQ(tube::softplus(-800.0), std::make_pair(0.0, 0.0));
  EXPECT_TRUE(std::isnan(tube::softplus(std::nan("")).first));
}

// softplus^b through its tables (absolute error within h^4/384 max|f''''| of f = sp^b, the fourth
// derivative measured here) and through the fallback ln/exp of the softplus table (relative error
// within b times the softplus table's relative error, h^4/384 max|sp''''/sp| with
// max|sp''''/sp| = 1 as x -> -inf).
TEST(SoftplusPow, TablesAndFallbackAgreeWithDirectEvaluation) {
  const double h = 1.0 / 64;
  for (double b : {1.3, 1.31, 1.35, 1.4, 1.36, 1.5}) {
    const bool tabled = b < 1.36 || b == 1.4;
    const auto f = [b](double x) { return std::pow(std::log1p(std::exp(x)), b); };
    const double f4 = testing::max_fourth_derivative(f, -30, 40, 1.0 / 256);
    const double bound = tabled ? testing::hermite_value_bound(h, f4) * 1.01 + 1e-13
                                : b * testing::hermite_value_bound(h, 1.0) + 1e-14;
    const double slope_bound = testing::hermite_slope_bound(h, f4) * 1.01 + 1e-12;
    double worst = 0, worst_slope = 0;
    for (double x = -29.99; x < 40.0; x += 0.0041) {
      const double want = f(x);
      const auto [v, d] = tube::softplus_pow(x, b);
      worst = std::max(worst, std::fabs(v - want) / (tabled ? 1.0 : want));
      const double dwant = b * std::pow(std::log1p(std::exp(x)), b - 1) / (1 + std::exp(-x));
      worst_slope = std::max(worst_slope, std::fabs(d - dwant) / (tabled ? 1.0 : dwant));
    }
    EXPECT_LT(worst, bound) << b;
    EXPECT_LT(worst_slope, tabled ? slope_bound : testing::hermite_slope_bound(h, 1.0) * 1.05) << b;
  }
  const auto a = tube::softplus_pow(0.5, 1.35);
  const auto c = tube::softplus_pow(0.5, 1.36);
  EXPECT_NEAR(a.first, std::pow(std::log1p(std::exp(0.5)), 1.35), 1e-10);
  EXPECT_NEAR(c.first, std::pow(std::log1p(std::exp(0.5)), 1.36), 1e-10);
}

TEST(SoftplusPow, Ends) {
  const auto [v, d] = tube::softplus_pow(-40.0, 1.4);
  EXPECT_NEAR(v / std::exp(-56.0), 1.0, 1e-14);
  EXPECT_NEAR(d / (1.4 * std::exp(-56.0)), 1.0, 1e-14);
  const auto big = tube::softplus_pow(100.0, 1.4);
  EXPECT_NEAR(big.first / std::pow(100.0, 1.4), 1.0, 1e-13);
  EXPECT_NEAR(big.second / (1.4 * std::pow(100.0, 0.4)), 1.0, 1e-13);
  EXPECT_EQ(tube::softplus_pow(1e300, 3.0).first, kInf);
  EXPECT_EQ(tube::softplus_pow(-40.0, -20.0).first, kInf);
  EXPECT_EQ(tube::softplus_pow(-800.0, 1.4), std::make_pair(0.0, 0.0));
}

}  // namespace
}  // namespace tubeverra
