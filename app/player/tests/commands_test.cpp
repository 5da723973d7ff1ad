/*
 * Tests the float maximum's rules, output_gain at two levels and the mode names.
 */
#include "app/player/commands.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fretverra::player {
namespace {

TEST(Stats, FloatMaximaOnlyGrowUntilTakenAndAreNeverNegative) {
  AtomicMaxF32 m;
  for (float v : {-1.0f, std::numeric_limits<float>::quiet_NaN(), 0.5f, 0.25f, -0.0f,
                  -std::numeric_limits<float>::infinity()}) {
    // NaN, negatives, -0 and -infinity never beat the starting zero or 0.5.
    m.raise(v);
  }
  EXPECT_EQ(m.load(), 0.5f);
  m.raise(3.0f);
  EXPECT_EQ(m.take(), 3.0f);
  // take resets to positive zero.
  EXPECT_EQ(m.load(), 0.0f);
  EXPECT_FALSE(std::signbit(m.load()));
}

TEST(Stats, OutputGainAndModeNames) {
  EXPECT_EQ(output_gain(-6.0f), 1.0f);
  // -6 maps to unity and 0 to about 1.995, which is 10^(6/20).
  EXPECT_NEAR(output_gain(0.0f), 1.9952623f, 1e-6f);
  EXPECT_EQ(mode_name(OutputMode::Shared), "Shared");
  EXPECT_EQ(mode_name(OutputMode::Exclusive), "Exclusive");
  EXPECT_EQ(mode_name(OutputMode::Silent), "Silent");
  EXPECT_EQ(mode_name(OutputMode::Host), "Host");
}

}  // namespace
}  // namespace fretverra::player
