/*
 * Tests the loudness module. k_weighting's coefficients are checked against fixed values, and
 * integrated() (gated loudness of a stereo pair in LUFS) against steady and gated tones at several
 * rates and against libebur128 on noise and music-like signals. true_peak_db is checked on
 * inter-sample tones and edge cases. plain_true_peak_db rewrites the screened true-peak scan as
 * straight loops, and the module's scan must match it bit for bit.
 */
#include "dsp/loudness.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "dsp/tests/test_signals.h"

namespace {

using fretverra_core::loudness::integrated;
using fretverra_core::loudness::k_weighting;
using fretverra_core::loudness::true_peak_db;
using verra::dsp_tests::add_sine;
using verra::dsp_tests::db_to_gain;
using verra::dsp_tests::sine;

// k_weighting returns two biquad stages: a shelf, then a stage whose numerator 1, −2, 1 puts a
// double zero at DC, making it a high-pass.
TEST(Loudness, KWeightingAt48kHzIsThePublishedFilter) {
  const auto k = k_weighting(48000.0);
  EXPECT_NEAR(k[0].b0, 1.53512485958697, 1e-12);
  EXPECT_NEAR(k[0].b1, -2.69169618940638, 1e-12);
  EXPECT_NEAR(k[0].b2, 1.19839281085285, 1e-12);
  EXPECT_NEAR(k[0].a1, -1.69065929318241, 1e-12);
  EXPECT_NEAR(k[0].a2, 0.73248077421585, 1e-12);
  EXPECT_EQ(k[1].b0, 1.0);
  EXPECT_EQ(k[1].b1, -2.0);
  EXPECT_EQ(k[1].b2, 1.0);
  EXPECT_NEAR(k[1].a1, -1.99004745483398, 1e-12);
  EXPECT_NEAR(k[1].a2, 0.99007225036621, 1e-12);
}

// Each channel of a full-scale sine has mean square 0.5, and the two channels sum to 1, which
// reads as 0 LUFS.
TEST(Loudness, FullScaleSineReadsZero) {
  const auto tone = sine(5.0, 48000.0, 1000.0, 1.0);
  EXPECT_NEAR(integrated(tone, tone, 48000.0), 0.0, 0.1);
}

// 0.399 s is 19152 frames, under one 400 ms block of 19200, so there is no loudness. Exactly 0.4 s
// gives one block and a finite figure.
TEST(Loudness, ShorterThanOneGatingBlockIsMinusInfinity) {
  const auto tone = sine(0.399, 48000.0, 1000.0, 0.5);
  EXPECT_EQ(integrated(tone, tone, 48000.0), -INFINITY);
  const auto block = sine(0.4, 48000.0, 1000.0, 0.5);
  EXPECT_TRUE(std::isfinite(integrated(block, block, 48000.0)));
  // The common length counts.
  EXPECT_EQ(integrated(block, tone, 48000.0), -INFINITY);
  const std::vector<float> silence(48000 * 2, 0.0f);
  EXPECT_EQ(integrated(silence, silence, 48000.0), -INFINITY);
  // A zero sample rate also yields minus infinity rather than a figure.
  EXPECT_EQ(integrated(block, block, 0.0), -INFINITY);
}

// Steady and gated 1 kHz stereo tones in the manner of EBU Tech 3341's minimum
// requirements: (level dBFS, seconds) segments and the expected integrated loudness.
struct Segment {
  double dbfs, seconds;
};
struct ToneCase {
  const char* name;
  std::vector<Segment> segments;
  double expected;
};

// In "relative gate", the ungated mean is about −24.2 LUFS, which puts the relative gate near
// −34.2, so the −36 segments drop out and −23 remains. In "uneven lengths", 40 s at −26 and 20.1 s
// at −20 have a power mean of about −23.0.
TEST(Loudness, SteadyAndGatedTonesReadWithinATenthAtEveryRate) {
  const ToneCase cases[] = {
      {"steady -23", {{-23, 20}}, -23.0},
      {"steady -33", {{-33, 20}}, -33.0},
      {"relative gate", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0},
      {"both gates", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0},
      {"uneven lengths", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0},
  };
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(rate));
      std::vector<float> x;
      // add_sine appends each segment to x, so the segments play one after another.
      for (const Segment& s : c.segments) add_sine(x, s.seconds, rate, 1000.0, db_to_gain(s.dbfs));
      EXPECT_NEAR(integrated(x, x, rate), c.expected, 0.1);
    }
  }
}

// Silencing one channel halves the summed power, so the reading drops by 10·log10(2) ≈ 3.01 dB, to
// about −23.01.
TEST(Loudness, SilentChannelCountsAsSilence) {
  // One channel of a -20 dBFS tone is 3 dB under the same tone on both.
  const double rate = 48000.0;
  const auto tone = sine(5.0, rate, 1000.0, db_to_gain(-20));
  const std::vector<float> silence(tone.size(), 0.0f);
  EXPECT_NEAR(integrated(tone, silence, rate), -20.0 - 10.0 * std::log10(2.0), 0.1);
  EXPECT_NEAR(integrated(silence, tone, rate), -20.0 - 10.0 * std::log10(2.0), 0.1);
}

// libebur128's integrated loudness of a stereo signal.
double reference_loudness(const std::vector<float>& left, const std::vector<float>& right,
                          double rate) {
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> st(
      ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I),
      [](ebur128_state* s) { ebur128_destroy(&s); });
  // libebur128 takes interleaved frames, so left and right samples alternate. The frame count
  // passed is left.size().
  std::vector<float> frames(left.size() * 2);
  for (std::size_t i = 0; i < left.size(); ++i) {
    frames[2 * i] = left[i];
    frames[2 * i + 1] = right[i];
  }
  EXPECT_EQ(ebur128_add_frames_float(st.get(), frames.data(), left.size()), EBUR128_SUCCESS);
  double out = 0.0;
  EXPECT_EQ(ebur128_loudness_global(st.get(), &out), EBUR128_SUCCESS);
  return out;
}

// Something like a played line: plucked notes (harmonics decaying at their own rates) of
// varying strength, with rests, a little different on each side.
void music_like(std::vector<float>& left, std::vector<float>& right, double seconds, double rate,
                std::uint64_t seed) {
  // Draws notes until the buffer is full. Each note has a pitch, a strength, a pan and a length,
  // and about one note in five is followed by a rest of 1 to 3 s, so both gates come into play.
  verra::SplitMix64 rng(seed);
  const std::size_t n = verra::dsp_tests::frames(seconds, rate);
  left.assign(n, 0.0f);
  right.assign(n, 0.0f);
  std::size_t at = 0;
  while (at < n) {
    // Semitone steps over three octaves from 41.2 Hz. For example, a uniform draw of 0.5 gives
    // step 18, and 41.2·2^1.5 ≈ 116.5 Hz.
    const double f0 = 41.2 * std::pow(2.0, std::floor(rng.uniform() * 36.0) / 12.0);
    const double amp = 0.02 + 0.4 * rng.uniform() * rng.uniform();
    const double pan = rng.uniform();
    const std::size_t len = verra::dsp_tests::frames(0.15 + 1.2 * rng.uniform(), rate);
    // Up to 12 harmonics, stopping below 0.45 of the rate. Each is weaker by 1/h and decays
    // faster, at 2 + 1.5h per second.
    for (int h = 1; h <= 12 && f0 * h < 0.45 * rate; ++h) {
      const double a = amp / h;
      const double decay = 2.0 + 1.5 * h;
      for (std::size_t i = 0; i < len && at + i < n; ++i) {
        const double t = static_cast<double>(i) / rate;
        const float v = static_cast<float>(a * std::exp(-decay * t) *
                                           std::sin(2.0 * std::numbers::pi * f0 * h * t));
        // A pan of 0 gives a left gain of 1 and a right gain of 0.5; a pan of 1 reverses them.
        left[at + i] += static_cast<float>(v * (1.0 - 0.5 * pan));
        right[at + i] += static_cast<float>(v * (0.5 + 0.5 * pan));
      }
    }
    at += len;
    if (rng.uniform() < 0.2) at += verra::dsp_tests::frames(1.0 + 2.0 * rng.uniform(), rate);
  }
}

TEST(Loudness, AgreesWithLibebur128OnNoiseAndMusic) {
  for (double rate : {44100.0, 48000.0}) {
    SCOPED_TRACE(rate);
    const std::size_t n = verra::dsp_tests::frames(12.0, rate);
    auto wl = verra::dsp_tests::white_noise(n, 0.3, 11);
    auto wr = verra::dsp_tests::white_noise(n, 0.1, 12);
    EXPECT_NEAR(integrated(wl, wr, rate), reference_loudness(wl, wr, rate), 0.005);

    // Noise bursts at two levels with silence between: both gates at work.
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t sec = static_cast<std::size_t>(static_cast<double>(i) / rate);
      // Seconds cycle through full level, 0.03 (about −30 dB) and silence, which brings in both
      // the relative and the absolute gate.
      const float g = sec % 3 == 2 ? 0.0f : sec % 3 == 1 ? 0.03f : 1.0f;
      wl[i] *= g;
      wr[i] *= g;
    }
    EXPECT_NEAR(integrated(wl, wr, rate), reference_loudness(wl, wr, rate), 0.005);

    std::vector<float> ml, mr;
    music_like(ml, mr, 30.0, rate, 99);
    EXPECT_NEAR(integrated(ml, mr, rate), reference_loudness(ml, mr, rate), 0.005);
  }
}

struct PeakCase {
  const char* name;
  double rate, freq, amplitude, phase_deg, expected_db;
};

// At fs/4 and 45°, the samples are 0.5·sin 45° ≈ 0.354, about −9 dB, while the crest is 0.5 (−6
// dB). An amplitude of √2 gives +3 dB. Readings may fall 0.4 dB under the expected value or 0.2 dB
// over it.
TEST(TruePeak, InterSampleTestTonesReadWithinTolerance) {
  // Sines whose crests fall between samples, in the manner of EBU Tech 3341's true-peak tests.
  const PeakCase cases[] = {
      {"fs/4, 0 deg", 48000.0, 12000.0, 0.5, 0.0, -6.0},
      {"fs/4, 45 deg", 48000.0, 12000.0, 0.5, 45.0, -6.0},
      {"fs/6, 60 deg", 48000.0, 8000.0, 0.5, 60.0, -6.0},
      {"fs/8, 67.5 deg", 48000.0, 6000.0, 0.5, 67.5, -6.0},
      {"fs/4, 45 deg, +3", 48000.0, 12000.0, std::sqrt(2.0), 45.0, 3.0},
      {"fs/4 at 44.1 kHz, 45 deg", 44100.0, 11025.0, 0.5, 45.0, -6.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto tone =
        sine(1.0, c.rate, c.freq, c.amplitude, c.phase_deg * std::numbers::pi / 180.0);
    const std::vector<float> silence(tone.size(), 0.0f);
    const double left = true_peak_db(tone, silence);
    EXPECT_LE(left, c.expected_db + 0.2);
    EXPECT_GE(left, c.expected_db - 0.4);
    // Swapping the channels must not change the figure.
    EXPECT_EQ(true_peak_db(silence, tone), left);
  }
}

TEST(TruePeak, SamplesAndSilence) {
  std::vector<float> x(1000, 0.0f);
  const std::vector<float> zeros(1000, 0.0f);
  EXPECT_EQ(true_peak_db(x, zeros), -INFINITY);
  x[500] = 1.0f;
  EXPECT_NEAR(true_peak_db(x, zeros), 0.0, 1e-9);
  x[500] = -0.5f;
  EXPECT_NEAR(true_peak_db(zeros, x), 20.0 * std::log10(0.5), 1e-9);
  // A 12 kHz sine sampled away from its crests reads above its sample peak.
  const auto tone = sine(0.1, 48000.0, 12000.0, 1.0, std::numbers::pi / 4);
  // Samples at ±0.707 read −3.01 dB, and the bound demands more than about −0.51 dB, which only
  // interpolation between samples can give.
  EXPECT_GT(true_peak_db(tone, tone), 20.0 * std::log10(std::sqrt(0.5)) + 2.5);
  // Too short to interpolate: the sample peak.
  const std::vector<float> few{0.1f, -0.7f, 0.7f, 0.1f};
  // Four samples are fewer than the 16 taps, so only the sample peak counts.
  EXPECT_NEAR(true_peak_db(few, few), 20.0 * std::log10(static_cast<double>(0.7f)), 1e-9);
}

// The true-peak scan written out plainly, one start position after another.
double plain_true_peak_db(const std::vector<float>& left, const std::vector<float>& right) {
  // Three phases of 16 taps each: a sinc at 0.25, 0.5 and 0.75 of a sample past x[i+7], shaped by
  // a raised-cosine window.
  float taps[3][16];
  for (int j = 0; j < 3; ++j)
    for (int k = 0; k < 16; ++k) {
      const double x = k - 7 - 0.25 * (j + 1);
      taps[j][k] = static_cast<float>(std::sin(std::numbers::pi * x) / (std::numbers::pi * x) *
                                      0.5 * (1.0 + std::cos(std::numbers::pi * x / 8.0)));
    }
  // peak carries over from the left channel into the right, so the screen on the right channel is
  // tested against both channels' running maximum.
  float peak = 0.0f;
  for (const auto* ch : {&left, &right}) {
    const auto& x = *ch;
    for (float v : x) peak = std::fmax(peak, std::fabs(v));
    for (std::size_t i = 0; i + 16 <= x.size(); ++i) {
      // Skips a position when 1.5 times the larger of its two centre samples is below the running
      // peak. The module's scan must make the same choices to give identical bits.
      if (1.5f * std::max(std::fabs(x[i + 7]), std::fabs(x[i + 8])) < peak) continue;
      for (const auto& t : taps) {
        float acc = 0.0f;
        for (int k = 0; k < 16; ++k) acc += t[k] * x[i + k];
        peak = std::max(peak, std::fabs(acc));
      }
    }
  }
  // A peak of zero has no dB value, so the function returns minus infinity.
  return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -INFINITY;
}

// The lengths bracket the 16-tap window: 15 gives no interpolated positions, 16 gives one. Exact
// equality holds only if the float operations run in the same order.
TEST(TruePeak, ScreenedScanEqualsThePlainScan) {
  verra::SplitMix64 rng(42);
  for (std::size_t n : {15u, 16u, 17u, 19u, 20u, 1000u, 4803u}) {
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<float> l(n), r(n);
      // Bursts with growing and falling levels, so the running peak keeps moving.
      for (std::size_t i = 0; i < n; ++i) {
        // A rising and falling envelope keeps raising the running peak, so the screen's decisions
        // change along the signal.
        const double env = std::fabs(std::sin(static_cast<double>(i) * 0.01 * (trial + 1)));
        l[i] = static_cast<float>(env * (2.0 * rng.uniform() - 1.0));
        r[i] = static_cast<float>(1.3 * env * (2.0 * rng.uniform() - 1.0));
      }
      EXPECT_EQ(true_peak_db(l, r), plain_true_peak_db(l, r)) << n << " " << trial;
    }
  }
}

}  // namespace
