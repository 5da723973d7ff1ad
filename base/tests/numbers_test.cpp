/*
 * Tests the number text forms against tables of value and expected text, the padding, character
 * count and hex helpers, the saturating casts, rounding and Euclidean modulo, and SplitMix64's
 * outputs and draw statistics. Each table loop streams the expected text into the failure message,
 * so a failing case names itself. The cases sit on the switch points between plain and exponent
 * forms, where a change of threshold shows first.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "base/convert.h"
#include "base/numfmt.h"
#include "base/random.h"

namespace {

TEST(NumberForms, DebugForm) {
  struct Case {
    double v;
    const char* text;
  };
  // 1e-4 stays plain since the exponent form starts below it, 9.9e15 stays plain while 1e16
  // switches; -0.0 keeps its sign; 0.1 + 0.2 shows the full shortest round-trip digits.
  const Case cases[] = {
      {440.0, "440.0"},     {-21.99, "-21.99"},       {1e-5, "1e-5"},
      {2.5e16, "2.5e16"},   {1e16, "1e16"},           {9.9e15, "9900000000000000.0"},
      {1e-4, "0.0001"},     {0.012, "0.012"},         {1.0, "1.0"},
      {0.0, "0.0"},         {-0.0, "-0.0"},           {0.1 + 0.2, "0.30000000000000004"},
      {-3.5e-7, "-3.5e-7"}, {123456.75, "123456.75"},
  };
  for (const auto& c : cases) EXPECT_EQ(verra::fmt_debug(c.v), c.text) << c.text;
  EXPECT_EQ(verra::fmt_debug(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(verra::fmt_debug(-std::numeric_limits<double>::infinity()), "-inf");
  // 0.1f selects the float overload; its shortest digits are "0.1", not the longer digits the same
  // value has as a double.
  EXPECT_EQ(verra::fmt_debug(0.1f), "0.1");  // single precision keeps its own shortest digits
}

TEST(NumberForms, MessageForm) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {4950.0, "4950"},
      {0.05, "0.05"},
      {0.0000001, "0.0000001"},
      {-21.99, "-21.99"},
      {1e21, "1000000000000000000000"},
      {0.0, "0"},
      {2.5, "2.5"},
      {-12.0, "-12"},
  };
  for (const auto& c : cases) EXPECT_EQ(verra::fmt_msg(c.v), c.text) << c.text;
  EXPECT_EQ(verra::fmt_msg(std::numeric_limits<double>::infinity()), "inf");
}

TEST(NumberForms, ReadableFormNeverPrintsARunOfDigits) {
  struct Case {
    double v;
    const char* text;
  };
  const Case cases[] = {
      {4950.0, "4950"}, {-21.99, "-21.99"},   {0.0, "0"},          {0.000001, "0.000001"},
      {1e308, "1e308"}, {-1e308, "-1e308"},   {1e-300, "1e-300"},  {2.5e15, "2.5e15"},
      {1e15 - 1, "999999999999999"},          {-5e-7, "-5e-7"},
  };
  for (const auto& c : cases) EXPECT_EQ(verra::fmt_readable(c.v), c.text) << c.text;
  EXPECT_EQ(verra::fmt_readable(std::numeric_limits<double>::quiet_NaN()), "NaN");
  EXPECT_EQ(verra::fmt_readable(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(NumberForms, FixedAndPadding) {
  EXPECT_EQ(verra::fmt_fixed(-14.04, 1), "-14.0");
  // 0.125 is exact in binary, so it is a true tie and goes to the even digit, 0.12.
  EXPECT_EQ(verra::fmt_fixed(0.125, 2), "0.12");  // exact binary value, ties to even
  EXPECT_EQ(verra::fmt_fixed(2.0, 0), "2");
  // "Größe" is 7 bytes but 5 characters, since ö and ß take 2 bytes each; so padding to 7 adds two
  // spaces, not none.
  EXPECT_EQ(verra::char_count("Größe"), 5u);
  EXPECT_EQ(verra::pad_right("Größe", 7), "Größe  ");
  EXPECT_EQ(verra::pad_left("ab", 4), "  ab");
  // Text already wider than width is returned whole, never cut.
  EXPECT_EQ(verra::pad_right("toolong", 3), "toolong");
  EXPECT_EQ(verra::hex16(0xabcULL), "0000000000000abc");
}

TEST(Conversions, SaturatingAndRounding) {
  // NaN becomes 0, values beyond the range clamp to its ends, and the rest truncate toward zero:
  // -2.7 gives -2. 9.3e18 lies above INT64_MAX, about 9.22e18.
  EXPECT_EQ(verra::sat_cast<int32_t>(std::nan("")), 0);
  EXPECT_EQ(verra::sat_cast<int32_t>(1e300), INT32_MAX);
  EXPECT_EQ(verra::sat_cast<int32_t>(-1e300), INT32_MIN);
  EXPECT_EQ(verra::sat_cast<int64_t>(9.3e18), INT64_MAX);
  EXPECT_EQ(verra::sat_cast<uint8_t>(-3.0), 0);
  EXPECT_EQ(verra::sat_cast<uint8_t>(255.9), 255);
  EXPECT_EQ(verra::sat_cast<uint64_t>(std::numeric_limits<double>::infinity()), UINT64_MAX);
  EXPECT_EQ(verra::sat_cast<int32_t>(-2.7), -2);
  EXPECT_EQ(verra::round_half_away(2.5), 3.0);
  EXPECT_EQ(verra::round_half_away(-2.5), -3.0);
  EXPECT_EQ(verra::round_half_even(2.5), 2.0);
  EXPECT_EQ(verra::round_half_even(3.5), 4.0);
  EXPECT_EQ(verra::round_half_even(-2.5), -2.0);
  EXPECT_EQ(verra::round_half_even(2.4), 2.0);
  // The result lies in [0, m) for negative input, unlike %: -1 mod 12 is 11.
  EXPECT_EQ(verra::mod_euclid(-1, 12), 11);
  EXPECT_EQ(verra::mod_euclid(13, 12), 1);
  EXPECT_DOUBLE_EQ(verra::mod_euclid(-0.25, 1.0), 0.75);
}

TEST(SplitMix64, KnownAnswersAndDraws) {
  verra::SplitMix64 r(0);
  // The first two outputs of seed 0 pin the exact constants and shifts of next_u64.
  EXPECT_EQ(r.next_u64(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(r.next_u64(), 0x6e789e6aa1b965f4ULL);
  verra::SplitMix64 u(42);
  double sum = 0, sum2 = 0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    double x = u.near_normal();
    sum += x;
    sum2 += x * x;
    // Four uniform draws sum to [0, 4), so s * 1.732 - 3.464 lies in [-3.464, 3.464); 3.47 leaves
    // a small margin.
    ASSERT_LT(std::fabs(x), 3.47);
  }
  // The sum of four uniforms has mean 2 and variance 1/3; times 1.732 the variance is near 1, and
  // 3.464 is 2 * 1.732, so the mean is near 0.
  EXPECT_NEAR(sum / n, 0.0, 0.01);
  EXPECT_NEAR(sum2 / n, 1.0, 0.02);
  // Two streams with the same seed must give the same draws.
  verra::SplitMix64 a(7), b(7);
  for (int i = 0; i < 100; ++i) {
    double x = a.uniform();
    EXPECT_EQ(x, b.uniform());
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
  }
}

}  // namespace
