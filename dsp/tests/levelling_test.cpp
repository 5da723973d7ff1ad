/*
 * Tests level_to, which applies one gain to a stereo pair to reach a target integrated loudness
 * and returns a Levelled record, or nothing when there is no loudness to measure, along with the
 * record's one-line summary from says(). The tests set the record's figures against separate
 * integrated() and true_peak_db() measurements of the input and output. A quieter target must be
 * an exact float multiply. A louder target brings in a limiter, and once it recovers the output is
 * the input times the reported gain. A cap must stop the gain for very peaky material.
 */
#include "dsp/levelling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/loudness.h"
#include "dsp/tests/test_signals.h"

namespace {

using fretverra_core::loudness::integrated;
using fretverra_core::loudness::level_to;
using fretverra_core::loudness::Levelled;
using fretverra_core::loudness::true_peak_db;
using verra::dsp_tests::db_to_gain;
using verra::dsp_tests::sine;

constexpr double RATE = 48000.0;

// A 1 kHz tone of `tone_db` with one spike of `spike_db` at 1 s (a zero crossing).
std::vector<float> peaky(double tone_db, double spike_db) {
  std::vector<float> x = sine(6.0, RATE, 1000.0, db_to_gain(tone_db));
  // Sample 48000 is exactly one second in, a whole number of 48-sample cycles, so this one sample
  // sets the peak while the tone sets the loudness.
  x[48000] = static_cast<float>(db_to_gain(spike_db));
  return x;
}

TEST(Levelled, SaysOneLine) {
  // The fields in order: source loudness, result loudness, true peak, gain, most limiting in dB,
  // share of time limiting, capped flag. 2.26 prints as 2.3 and 0.123 as 12%.
  Levelled r{-20.3, -14.04, -1.02, 6.3, 2.26, 0.123, false};
  EXPECT_EQ(r.says(),
            "-14.0 LUFS, true peak -1.0 dB (+6.3 dB from -20.3 LUFS; limiter up to 2.3 dB, at "
            "work 12% of the time)");
  // With 0.04 dB of limiting and a zero share the summary says "no limiting". In the next case a
  // share of 0.001 prints as 0%, yet the limiter is still named, so the share alone does not pick
  // the wording.
  r = {-10.0, -16.0, -7.0, -6.0, 0.04, 0.0, false};
  EXPECT_EQ(r.says(), "-16.0 LUFS, true peak -7.0 dB (-6.0 dB from -10.0 LUFS; no limiting)");
  r = {-40.0, -29.0, -1.0, 11.0, 12.0, 0.001, true};
  EXPECT_EQ(r.says(),
            "-29.0 LUFS, true peak -1.0 dB (+11.0 dB from -40.0 LUFS; limiter up to 12.0 dB, at "
            "work 0% of the time) (as loud as it goes with its peaks held to the limiter's most)");
}

// Silence and a 5 ms blip are both shorter than one 400 ms gating block or fully gated, so neither
// has a loudness, and the blip's samples stay untouched.
TEST(LevelTo, NothingToMeasureGivesNoneAndLeavesTheChannels) {
  std::vector<float> silent(48000, 0.0f), silent_r = silent;
  EXPECT_FALSE(level_to(silent, silent_r, RATE, -14.0));
  std::vector<float> blip = sine(0.005, RATE, 440.0, 0.5), blip_r = blip;
  const auto kept = blip;
  EXPECT_FALSE(level_to(blip, blip_r, RATE, -14.0));
  EXPECT_EQ(blip, kept);
}

// The target is below the tone's loudness, so only gain is cut. The sample-for-sample check shows
// a plain multiply with no time shift and no limiter action.
TEST(LevelTo, QuieterTargetIsOneNegativeGain) {
  std::vector<float> left = peaky(-12.0, -3.0), right = left;
  const auto in = left;
  const auto r = level_to(left, right, RATE, -18.0);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->source_lufs, integrated(in, in, RATE), 1e-12);
  EXPECT_LT(r->gain, 0.0);
  EXPECT_NEAR(r->lufs, -18.0, 0.05);
  EXPECT_LT(r->limited, 0.05);
  EXPECT_EQ(r->limited_share, 0.0);
  EXPECT_FALSE(r->as_loud_as_it_goes);
  // The true peak is read from the returned channels, not the input.
  EXPECT_EQ(r->true_peak, true_peak_db(left, right));
  const float g = static_cast<float>(db_to_gain(r->gain));
  ASSERT_EQ(left.size(), in.size());
  for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(left[i], in[i] * g) << i;
}

TEST(LevelTo, ReportsTheGainOfThePassThatIsKept) {
  // The spike needs the limiter; far from it the limiter has recovered fully, and the result
  // there is the input times the gain the record names.
  std::vector<float> left = peaky(-20.0, -3.0), right = left;
  const auto in = left;
  const auto r = level_to(left, right, RATE, -14.0);
  ASSERT_TRUE(r);
  EXPECT_NEAR(r->lufs, -14.0, 0.05);
  EXPECT_LE(r->true_peak, -1.0);
  EXPECT_GT(r->limited, 0.05);
  // lufs must be the loudness of the output as returned, so the record describes the kept pass and
  // not an earlier trial.
  EXPECT_NEAR(r->lufs, integrated(left, right, RATE), 1e-9);
  const float g = static_cast<float>(db_to_gain(r->gain));
  // Within 0.01 dB (the plain limiter's float recovery settles about 0.003 dB under unity).
  for (std::size_t i = in.size() - 48000; i < in.size(); ++i)
    ASSERT_NEAR(left[i], in[i] * g, 1.2e-3 * std::fabs(in[i] * g) + 1e-9) << i;
}

// For a -40 dB tone under a 0 dBFS spike, the gain is capped at 12 dB above the gain that puts the
// true peak at -1 dB. With tp0 near 0, that is about +11 dB, well short of -14 LUFS.
TEST(LevelTo, TheCapStopsTheGain) {
  std::vector<float> left = peaky(-40.0, 0.0), right = left;
  const double tp0 = true_peak_db(left, right);
  const auto r = level_to(left, right, RATE, -14.0);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->as_loud_as_it_goes);
  EXPECT_NEAR(r->gain, -1.0 - tp0 + 12.0, 1e-9);
  EXPECT_LE(r->true_peak, -1.0);
  EXPECT_LT(r->lufs, -14.0);
}

}  // namespace
