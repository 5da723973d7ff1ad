#include "amp/circuit/rest_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace tubeverra::rest {
namespace {

std::string line(uint64_t rounds, double change) {
  char buf[128];
  return std::string(buf, round_line(buf, sizeof buf, rounds, change));
}

TEST(RestMath, RoundLineAndWhichRoundsReport) {
  EXPECT_EQ(line(1, 1.2341e-7), "coarse round     1: moved 1.234e-7 V\n");
  EXPECT_EQ(line(100, 0.0), "coarse round   100: moved 0.000e0 V\n");
  EXPECT_EQ(line(123456, 25.0), "coarse round 123456: moved 2.500e1 V\n");
  EXPECT_EQ(line(7, 9.9996), "coarse round     7: moved 1.000e1 V\n");
  for (uint64_t r : {1, 2, 8, 100, 200, 1000}) EXPECT_TRUE(report_round(r)) << r;
  for (uint64_t r : {9, 50, 99, 101, 150}) EXPECT_FALSE(report_round(r)) << r;
}

TEST(RestMath, FactorsAndConversionRoundTrip) {
  // Supply: 1 state, preamp: 2 states and a cut (2 waves), power: 1 state.
  const std::vector<double> sigma{-1, -1, 1, 0, 0, 1};
  std::vector<double> to_coarse(6), to_fine(6);
  step_factors(sigma, 1, 4, 4.0, 16.0, 2.0, to_coarse, to_fine);
  EXPECT_EQ(to_coarse, (std::vector<double>{0.25, 1.0 / 16, 16, 1, 1, 2}));
  EXPECT_EQ(to_fine, (std::vector<double>{4, 16, 1.0 / 16, 1, 1, 0.5}));

  // A capacitor's trapezoidal history at a steady voltage is 2 C v / dt (+ i): scaling the step
  // by r scales the history by 1/r; with before = after the sum (after - before) / 2 stays.
  const std::vector<double> before{10, 20, 30, 40, 50, 60}, after{12, 22, 28, 41, 52, 66};
  std::vector<double> mid(6), back(6);
  convert_state(before, after, sigma, to_coarse, mid);
  for (std::size_t i = 0; i < 6; ++i) {
    const double s = sigma[i] * before[i];
    EXPECT_DOUBLE_EQ(mid[i], 0.5 * (after[i] + s) + 0.5 * (after[i] - s) * to_coarse[i]);
  }
  EXPECT_EQ(mid[3], after[3]);  // cut waves pass as the latest value
  EXPECT_EQ(mid[4], after[4]);
  // Converting a steady state there and back restores it.
  convert_state(before, before, sigma, to_coarse, mid);
  convert_state(mid, mid, sigma, to_fine, back);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(back[i], before[i], 1e-12);
}

TEST(RestMath, ChangeMeasure) {
  EXPECT_EQ(largest_change({}, {}, {}), 0.0);
  const std::vector<double> mid{1, NAN, 5}, last{0, 1, 1}, scale{1, 1, 2};
  EXPECT_EQ(largest_change(mid, last, scale), 2.0);
  std::vector<double> out(3);
  mean_of(mid, last, out);
  EXPECT_EQ(out[0], 0.5);
  EXPECT_EQ(rescale_wave(3.0, 1.5, 1.0), 1.5);  // same link: the wave stays
  EXPECT_EQ(rescale_wave(2.0, 1.0, 5.0), 1.0);  // a node at 2 V with no current stays
  EXPECT_EQ(rescale_wave(0.0, 1.0, 4.0), 4.0);
}

}  // namespace
}  // namespace tubeverra::rest
