/*
 * Tests the output-level choices for a rendered stereo file and the report string each one
 * returns. `Lufs` reaches a target loudness with one gain, bringing in a limiter when the true
 * peak would pass -1 dB, and its gain is capped. `Peak` scales so the true peak lands on -1 dB
 * without limiting. `Engine` only measures and flags clipping. Measurement uses `integrated` and
 * `true_peak_db`. `fade_out_if_sounding` is tested separately: it fades the end of a file whose
 * last 100 ms is still audible.
 */
#include "dsp/file_level.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "base/numfmt.h"
#include "dsp/loudness.h"
#include "dsp/tests/test_signals.h"

namespace {

using fretverra_core::loudness::fade_out_if_sounding;
using fretverra_core::loudness::FILE_LEVELS;
using fretverra_core::loudness::FileLevel;
using fretverra_core::loudness::integrated;
using fretverra_core::loudness::true_peak_db;
using verra::dsp_tests::db_to_gain;
using verra::dsp_tests::sine;

constexpr double RATE = 48000.0;
// At 48000 Hz a 1 kHz tone has 48 samples per cycle, so sample 48000 falls after a whole number of
// cycles, where the tone crosses zero.
constexpr std::size_t SPIKE_AT = 48000;  // a zero crossing of a 1 kHz tone

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A 1 kHz tone of `tone_db` on both channels with one spike of `spike_db` placed on a zero
// crossing: loudness from the tone, true peak from the spike.
struct Stereo {
  std::vector<float> left, right;
};
// The spike replaces the tone's sample at that zero crossing, so it sets the true peak while
// hardly moving the loudness.
Stereo peaky(double tone_db, double spike_db, double seconds = 6.0) {
  Stereo s{sine(seconds, RATE, 1000.0, db_to_gain(tone_db)), {}};
  s.left[SPIKE_AT] = static_cast<float>(db_to_gain(spike_db));
  s.right = s.left;
  return s;
}

TEST(FileLevel, TheChoicesOffered) {
  ASSERT_EQ(FILE_LEVELS.size(), 5u);
  EXPECT_EQ(FILE_LEVELS[0].label, "-14 LUFS");
  EXPECT_EQ(FILE_LEVELS[0].level, FileLevel::Lufs(-14.0));
  EXPECT_EQ(FILE_LEVELS[1].label, "-16 LUFS");
  EXPECT_EQ(FILE_LEVELS[1].level, FileLevel::Lufs(-16.0));
  EXPECT_EQ(FILE_LEVELS[2].label, "-18 LUFS");
  EXPECT_EQ(FILE_LEVELS[2].level, FileLevel::Lufs(-18.0));
  EXPECT_EQ(FILE_LEVELS[3].label, "peak -1 dB");
  EXPECT_EQ(FILE_LEVELS[3].level, FileLevel::Peak());
  EXPECT_EQ(FILE_LEVELS[4].label, "engine level");
  EXPECT_EQ(FILE_LEVELS[4].level, FileLevel::Engine());
  EXPECT_EQ(FILE_LEVELS[0].description,
            "the first choice: the loudness Spotify, YouTube, Amazon and Tidal play at; the "
            "limiter holds the peaks");
  EXPECT_EQ(FILE_LEVELS[4].description,
            "nothing done: as the engine gives it (quiet, with much room over it)");
}

// Going from -20 to -14 LUFS needs +6 dB. The -10 dB spike then lands at -4 dB, under -1, so one
// plain gain suffices.
TEST(FileLevel, LufsWithRoomToSpareIsOneGain) {
  Stereo s = peaky(-20.0, -10.0);
  const double source = integrated(s.left, s.right, RATE);
  ASSERT_NEAR(source, -20.0, 0.02);
  const Stereo before = s;
  const std::string report = FileLevel::Lufs(-14.0).apply(s.left, s.right, RATE);
  EXPECT_EQ(report, "-14.0 LUFS, true peak -4.0 dB (+6.0 dB from -20.0 LUFS; no limiting)");
  ASSERT_EQ(s.left.size(), before.left.size());
  // In time with the input, every sample times the one gain.
  const float g = static_cast<float>(db_to_gain(-14.0 - source));
  for (std::size_t i = 0; i < s.left.size(); ++i) {
    ASSERT_EQ(s.left[i], before.left[i] * g) << i;
    ASSERT_EQ(s.right[i], before.right[i] * g) << i;
  }
}

TEST(FileLevel, LufsLimitsThePeaksToReachTheTarget) {
  // A steady tone with loud bursts: the limiter has to hold the bursts.
  Stereo s{sine(10.0, RATE, 220.0, db_to_gain(-22.0)), {}};
  for (std::size_t i = 0; i < s.left.size(); i += 24000)
    for (std::size_t j = 0; j < 200 && i + j < s.left.size(); ++j) s.left[i + j] *= 8.0f;
  s.right = s.left;
  const std::string report = FileLevel::Lufs(-14.0).apply(s.left, s.right, RATE);
  const double l = integrated(s.left, s.right, RATE);
  const double tp = true_peak_db(s.left, s.right);
  EXPECT_NEAR(l, -14.0, 0.05);
  EXPECT_LE(tp, -1.0 + 1e-6);
  EXPECT_NE(report.find("limiter up to "), std::string::npos) << report;
  EXPECT_NE(report.find("% of the time)"), std::string::npos) << report;
  // The report opens with the loudness measured after processing, to one decimal place.
  EXPECT_EQ(report.rfind(verra::fmt_fixed(l, 1) + " LUFS, true peak ", 0), 0u) << report;
}

// The cap allows +11 dB. The 0 dB spike would then reach +11 dB, so the limiter must take up to 12
// dB off it to hold -1 dB. The loudness ends near -40 + 11 = -29 LUFS, under -28.
TEST(FileLevel, LufsStopsAtTheTwelveDecibelCap) {
  // About -40 LUFS with a full-scale spike: reaching -14 would take 25 dB, the cap allows 11.
  Stereo s = peaky(-40.0, 0.0);
  const std::string report = FileLevel::Lufs(-14.0).apply(s.left, s.right, RATE);
  EXPECT_TRUE(ends_with(report, " (as loud as it goes with its peaks held to the limiter's most)"))
      << report;
  EXPECT_NE(report.find(" (+11.0 dB from "), std::string::npos) << report;
  EXPECT_NE(report.find(" LUFS; limiter up to 12.0 dB, at work "), std::string::npos) << report;
  EXPECT_LE(true_peak_db(s.left, s.right), -1.0 + 1e-6);
  EXPECT_LT(integrated(s.left, s.right, RATE), -28.0);
}

TEST(FileLevel, PeakScalesToMinusOneWithoutLimiting) {
  Stereo s = peaky(-30.0, -7.3);
  const Stereo before = s;
  const std::string report = FileLevel::Peak().apply(s.left, s.right, RATE);
  // The spike at -7.3 dB sets the true peak, so reaching -1 dB takes +6.3 dB.
  const float g = static_cast<float>(db_to_gain(-1.0 - true_peak_db(before.left, before.right)));
  EXPECT_NEAR(20.0 * std::log10(g), 6.3, 1e-6);
  for (std::size_t i = 0; i < s.left.size(); ++i) ASSERT_EQ(s.left[i], before.left[i] * g) << i;
  const std::string loudness = verra::fmt_fixed(integrated(s.left, s.right, RATE), 1);
  EXPECT_EQ(report, loudness + " LUFS, true peak -1.0 dB (+6.3 dB, no limiting)");
}

// `Engine` never changes the samples. A true peak over 0 dB, here +0.4, appends the clipping
// warning.
TEST(FileLevel, EngineMeasuresAndWarnsOfClipping) {
  Stereo clipping = peaky(-20.0, 0.4);
  const Stereo before = clipping;
  EXPECT_EQ(FileLevel::Engine().apply(clipping.left, clipping.right, RATE),
            "-20.0 LUFS, true peak +0.4 dB, at its own level CLIPPED: lower the levels (gain, or "
            "the layers')");
  EXPECT_EQ(clipping.left, before.left);
  Stereo fine = peaky(-20.0, -3.0);
  EXPECT_EQ(FileLevel::Engine().apply(fine.left, fine.right, RATE),
            "-20.0 LUFS, true peak -3.0 dB, at its own level");
}

// All-zero input reads as "silence" for the two levels that change gain, while `Engine` still
// reports -inf.
TEST(FileLevel, SilenceIsLeftAlone) {
  std::vector<float> left(48000, 0.0f), right(48000, 0.0f);
  EXPECT_EQ(FileLevel::Lufs(-14.0).apply(left, right, RATE), "silence");
  EXPECT_EQ(FileLevel::Peak().apply(left, right, RATE), "silence");
  EXPECT_EQ(FileLevel::Engine().apply(left, right, RATE),
            "-inf LUFS, true peak -inf dB, at its own level");
  // Too short to measure its loudness, but not silent: still left as it is.
  std::vector<float> blip = sine(0.2, RATE, 440.0, 0.5);
  const auto kept = blip;
  std::vector<float> blip_r = blip;
  EXPECT_EQ(FileLevel::Lufs(-14.0).apply(blip, blip_r, RATE), "silence");
  EXPECT_EQ(blip, kept);
}

// Channels of unequal length are processed without being padded or trimmed, and the longer
// channel's tail stays audible.
TEST(FileLevel, ChannelsOfDifferentLengthsKeepTheirLengths) {
  std::vector<float> left = sine(3.0, RATE, 440.0, 0.1);
  std::vector<float> right = sine(2.0, RATE, 440.0, 0.1);
  FileLevel::Lufs(-14.0).apply(left, right, RATE);
  EXPECT_EQ(left.size(), verra::dsp_tests::frames(3.0, RATE));
  EXPECT_EQ(right.size(), verra::dsp_tests::frames(2.0, RATE));
  EXPECT_GT(std::fabs(left.back()), 0.0f);
}

TEST(FadeOut, QuietEndsStayAndSoundingEndsFade) {
  // The last 100 ms under -80 dB: nothing changes.
  std::vector<float> left = sine(5.0, RATE, 100.0, 0.5);
  std::fill(left.end() - 4800, left.end(), 0.00009f);
  std::vector<float> right = left;
  const auto kept = left;
  EXPECT_FALSE(fade_out_if_sounding(left, right, RATE));
  EXPECT_EQ(left, kept);

  // A loud right channel is enough; the last 4 s of both fall along a raised cosine.
  right = sine(5.0, RATE, 100.0, 0.5);
  const auto before = right;
  EXPECT_TRUE(fade_out_if_sounding(left, right, RATE));
  const std::size_t n = right.size();
  // The fade covers the last 4 s, 192000 samples. Sample n - f + j - 1 is weighted 0.5·(1 +
  // cos(πj/f)), so the last sample (j = f) becomes exactly 0.
  const std::size_t f = 4 * 48000;
  for (std::size_t i = 0; i < n - f; ++i) ASSERT_EQ(right[i], before[i]) << i;
  for (std::size_t j = 1; j <= f; j += 997) {
    const double w = 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(j) / f));
    ASSERT_NEAR(right[n - f + j - 1], before[n - f + j - 1] * w, 1e-6) << j;
  }
  EXPECT_EQ(right.back(), 0.0f);
  EXPECT_EQ(left.back(), 0.0f);
}

// A file shorter than the fade is faded over its whole length: 1000 samples, with sample 499 (j =
// 500) at cos(π/2), weight 0.5.
TEST(FadeOut, ShortFilesFadeWhole) {
  std::vector<float> left(1000, 1.0f), right(1000, 1.0f);
  EXPECT_TRUE(fade_out_if_sounding(left, right, RATE));
  EXPECT_NEAR(left[0], 0.5 * (1.0 + std::cos(std::numbers::pi / 1000.0)), 1e-6);
  EXPECT_NEAR(left[499], 0.5, 1e-6);
  EXPECT_EQ(left[999], 0.0f);
  std::vector<float> none;
  // An empty file has nothing sounding and returns false. A single loud sample counts as sounding
  // and fades straight to 0.
  EXPECT_FALSE(fade_out_if_sounding(none, none, RATE));
  std::vector<float> one{1.0f}, one_r{0.0f};
  EXPECT_TRUE(fade_out_if_sounding(one, one_r, RATE));
  EXPECT_EQ(one[0], 0.0f);
}

}  // namespace
