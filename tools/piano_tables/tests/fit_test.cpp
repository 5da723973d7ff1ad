// The two-stage decay fit on synthetic partials, and the string law fit.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "base/random.h"
#include "tools/piano_tables/fit.h"

namespace piano_tables {
namespace {

TEST(TwoStageFit, CleanCurveIsFoundAgain) {
  const TwoStage truth{-10.0, 0.3, 6.0, -22.0, 0};
  std::vector<double> t, y;
  for (int i = 0; i < 80; ++i) {
    t.push_back(0.05 * i);
    y.push_back(two_stage_db(truth, t.back()));
  }
  auto f = fit_two_stage(t, y);
  ASSERT_TRUE(f.has_value());
  EXPECT_NEAR(f->sigma_after, 0.3, 0.003);
  EXPECT_NEAR(f->prompt_ratio, 6.0, 0.06);
  EXPECT_NEAR(f->after_db, -22.0, 0.1);
  EXPECT_NEAR(f->level0, -10.0, 0.1);
}

// A two-stage partial with 5 to 15 dB of beating over 1 to 4 s in its aftersound, noise, a noise
// floor and a recording cut short where it sinks under that floor.
struct Beating {
  TwoStage truth;
  double depth_db, period;
  std::vector<double> t, y;
};

Beating beating_partial(verra::SplitMix64& r) {
  const double sa = 0.1 * std::exp(3.0 * r.uniform());  // 0.1 to 2 per second
  const double ratio = 3.0 + 12.0 * r.uniform();
  const double a = -12.0 - 20.0 * r.uniform();
  const double depth_db = 5.0 + 10.0 * r.uniform(), period = 1.0 + 3.0 * r.uniform();
  const double m = (std::pow(10.0, depth_db / 20.0) - 1) / (std::pow(10.0, depth_db / 20.0) + 1);
  const double length = std::min(12.0, 3.0 + 40.0 / (sa * ratio) * r.uniform() + 20.0 / sa * 0.2);
  Beating b{TwoStage{0.0, sa, ratio, a, 0}, depth_db, period, {}, {}};
  for (double time = 0.0; time < length; time += 0.05) {
    // Beating moves the aftersound (the strings of a unison drifting apart).
    double prompt = std::exp(-sa * ratio * time);
    double after = std::pow(10.0, a / 20.0) * std::exp(-sa * time) *
                   std::fabs(1.0 + m * std::cos(2 * M_PI * time / period)) / (1.0 + m);
    double power = (prompt + after) * (prompt + after) + 1e-7 * (1.0 + 0.3 * r.near_normal());
    double level = 10.0 * std::log10(std::max(power, 1e-12)) + 0.3 * r.near_normal();
    if (level < -60.0) break;  // under the noise floor the recording says nothing
    b.t.push_back(time);
    b.y.push_back(level);
  }
  return b;
}

// Each fit right (σp and σa within 10%, a within 1 dB) or null.
TEST(TwoStageFit, BeatingNoisyTruncatedPartialsFitOrGiveNull) {
  verra::SplitMix64 r(7);
  int fitted = 0;
  const int cases = 24;
  for (int c = 0; c < cases; ++c) {
    Beating b = beating_partial(r);
    auto f = fit_two_stage(b.t, b.y);
    const double sa = b.truth.sigma_after, ratio = b.truth.prompt_ratio, a = b.truth.after_db;
    SCOPED_TRACE(testing::Message()
                 << "case " << c << ": sa " << sa << " ratio " << ratio << " a " << a << " beating "
                 << b.depth_db << " dB over " << b.period << " s");
    if (!f) continue;
    ++fitted;
    EXPECT_NEAR(f->sigma_after / sa, 1.0, 0.1);
    EXPECT_NEAR(f->sigma_after * f->prompt_ratio / (sa * ratio), 1.0, 0.1);
    EXPECT_NEAR(f->after_db, a, 1.0);
  }
  EXPECT_GE(fitted, cases / 3) << "too few fits to tell";
}

TEST(TwoStageFit, TooFewPointsOrAFlatLineGiveNull) {
  std::vector<double> t{0, 0.1, 0.2}, y{0, -1, -2};
  EXPECT_FALSE(fit_two_stage(t, y).has_value());
  std::vector<double> tf, yf;
  for (int i = 0; i < 40; ++i) {
    tf.push_back(0.1 * i);
    yf.push_back(-3.0);
  }
  EXPECT_FALSE(fit_two_stage(tf, yf).has_value());  // no decay: σa at the search's lower end
}

// The late slope: the aftersound's rate in dB per second where it carries the later half, with
// noise; null for a rise, a flat line, a noisy course or a record under two seconds.
TEST(LateSlope, TheAftersoundsRateOrNull) {
  verra::SplitMix64 r(7);
  const TwoStage truth{0.0, 0.4, 8.0, -15.0, 0};
  std::vector<double> t, y, flat, rise, noisy;
  for (int i = 0; i < 100; ++i) {
    t.push_back(0.05 * i);
    const double n = 0.2 * (r.uniform() - 0.5);
    y.push_back(two_stage_db(truth, t.back()) + n);
    flat.push_back(-20.0 + n);
    rise.push_back(-20.0 + 2.0 * t.back() + n);
    noisy.push_back(-20.0 - 0.5 * t.back() + 30.0 * (r.uniform() - 0.5));
  }
  auto late = late_slope(t, y);
  ASSERT_TRUE(late.has_value());
  EXPECT_NEAR(*late / (-20.0 * std::log10(std::exp(1.0)) * 0.4), 1.0, 0.03);
  EXPECT_FALSE(late_slope(t, flat).has_value());
  EXPECT_FALSE(late_slope(t, rise).has_value());
  EXPECT_FALSE(late_slope(t, noisy).has_value());
  const std::vector<double> short_t(t.begin(), t.begin() + 30), short_y(y.begin(), y.begin() + 30);
  EXPECT_FALSE(late_slope(short_t, short_y).has_value());
}

TEST(StringLaw, RefitsF1AndB) {
  std::vector<double> n, f;
  for (int i = 1; i <= 30; ++i) {
    n.push_back(i);
    f.push_back(i * 55.0 * std::sqrt(1 + 3e-4 * i * i));
  }
  auto law = fit_law(n, f);
  ASSERT_TRUE(law.has_value());
  EXPECT_NEAR(law->f1, 55.0, 1e-6);
  EXPECT_NEAR(law->B, 3e-4, 1e-10);
  EXPECT_NEAR(law->at(10), f[9], 1e-6);
  EXPECT_FALSE(fit_law(std::vector<double>{1}, std::vector<double>{55}).has_value());
}

}  // namespace
}  // namespace piano_tables
