/*
 * Tests of the built amplifier: the build settings read from TUBEVERRA_* environment variables,
 * the record a build leaves for each voice and rate, and the sample path. The sample-path tests
 * cover the supply divider, freeze, direct blend and non-finite input. The rest state is checked
 * against an amplifier built without one, alongside copies, the portable kernels and golden hashes
 * of rendered audio. Helpers build an Amp from the test getter, make sines and measure rms and
 * harmonic distortion.
 */
#include "amp/amp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "amp/build_settings.h"
#include "amp/tests/amp_getter.h"
#include "amp/trim.h"
#include "base/cpu.h"
#include "testing/alloc_hook.h"
#include "testing/sample_hash.h"

namespace tubeverra {
namespace {

using testing_support::Getter;

// Builds with the test getter and shows the build's error text when the build fails.
Amp built(const Getter& g, double rate = 48000) {
  auto a = Amp::build(g, rate);
  EXPECT_TRUE(a.ok()) << (a.ok() ? "" : a.error());
  return std::move(*a);
}

std::vector<double> sine(double f, double amp, double rate, std::size_t n) {
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = amp * std::sin(2 * std::numbers::pi * f * i / rate);
  return x;
}

// Processes zero blocks as the string engine's warm-up does, until the amplifier rests.
void warm_up(Amp& a) {
  std::vector<double> z(1024);
  // The loop is bounded at 562 blocks of 1024 samples, about 12 s at 48 kHz, so an amplifier that
  // never reaches rest_after still returns.
  for (int pass = 0; pass < 562 && a.silent_run < a.rest_after; ++pass) {
    std::fill(z.begin(), z.end(), 0.0);
    a.process(z);
  }
}

double rms(const std::vector<double>& x, std::size_t from = 0) {
  double s = 0;
  for (std::size_t i = from; i < x.size(); ++i) s += x[i] * x[i];
  return std::sqrt(s / static_cast<double>(x.size() - from));
}

// Total harmonic distortion of a steady tone of f Hz (harmonics 2..10 against the fundamental),
// by correlation over whole periods.
double thd(const std::vector<double>& y, double f, double rate, std::size_t from) {
  // Squared magnitude of y's correlation with a sinusoid of fk Hz, from sample from onward.
  auto power = [&](double fk) {
    double c = 0, s = 0;
    for (std::size_t i = from; i < y.size(); ++i) {
      c += y[i] * std::cos(2 * std::numbers::pi * fk * i / rate);
      s += y[i] * std::sin(2 * std::numbers::pi * fk * i / rate);
    }
    return c * c + s * s;
  };
  double h = 0;
  for (int k = 2; k <= 10; ++k) h += power(k * f);
  return std::sqrt(h / power(f));
}

TEST(AmpSettings, OversamplingFactorAndDivider) {
  const struct {
    std::uint64_t os;
    double rate;
    std::size_t f;
  } cases[] = {{2, 48000, 2}, {4, 48000, 4}, {4, 96000, 2},   {2, 88200, 1},
               {2, 96000, 1}, {8, 48000, 8}, {16, 96000, 8},  {9, 48000, 2},
               {0, 48000, 2}, {1, 96000, 1}, {100, 48000, 2}, {0, 96000, 1}};
  // The table expects the factor to be halved at 88.2 and 96 kHz (2 gives 1, 4 gives 2) and capped
  // at 8. At 48 kHz it expects 2 for a request of 0, 9 or 100.
  for (const auto& c : cases) EXPECT_EQ(oversampling_factor(c.os, c.rate), c.f) << c.os;
  // For a request of 1 the divider is 1 up to 48 kHz and 2 at 88.2 and 96 kHz; a request of 2 at
  // 48 kHz gives 2.
  EXPECT_EQ(supply_divider(1, 48000), 1u);
  EXPECT_EQ(supply_divider(1, 44100), 1u);
  EXPECT_EQ(supply_divider(1, 88200), 2u);
  EXPECT_EQ(supply_divider(1, 96000), 2u);
  EXPECT_EQ(supply_divider(2, 48000), 2u);
  EXPECT_EQ(supply_divider(1, 72000), 2u);  // 1.5 rounds away from zero

  const struct {
    const char* text;
    std::uint64_t os;
  } texts[] = {
      {"4", 4}, {"+4", 4}, {"-1", 2}, {" 4", 2}, {"4.0", 2}, {"", 2}, {"99999999999999999999", 2}};
  // Only digits with an optional leading "+" are taken. A minus sign, a blank, a fraction, an
  // empty text or more than 64 bits leaves the default 2.
  for (const auto& t : texts) {
    setenv("TUBEVERRA_OS", t.text, 1);
    EXPECT_EQ(BuildSettings::from_env().os, t.os) << t.text;
  }
  unsetenv("TUBEVERRA_OS");
  // TUBEVERRA_POWOS is on only for the exact text "1".
  for (const char* v : {"01", "true", "2", ""}) {
    setenv("TUBEVERRA_POWOS", v, 1);
    EXPECT_FALSE(BuildSettings::from_env().powos) << v;
  }
  setenv("TUBEVERRA_POWOS", "1", 1);
  EXPECT_TRUE(BuildSettings::from_env().powos);
  unsetenv("TUBEVERRA_POWOS");
  setenv("TUBEVERRA_SUPDIV", "0", 1);
  setenv("TUBEVERRA_COARSE", "0", 1);
  setenv("TUBEVERRA_REST", "x", 1);
  // A SUPDIV or COARSE of 0 reads as 1, and an unreadable REST keeps 0.3 s.
  const BuildSettings s = BuildSettings::from_env();
  EXPECT_EQ(s.supdiv, 1u);
  EXPECT_EQ(s.coarse, 1u);
  EXPECT_EQ(s.rest_seconds, 0.3);
  unsetenv("TUBEVERRA_SUPDIV");
  unsetenv("TUBEVERRA_COARSE");
  unsetenv("TUBEVERRA_REST");
}

// Every voice at 44.1, 48 and 96 kHz: the record the build leaves, silence at rest, and a sine
// that comes out finite and bounded.
TEST(AmpBuild, EveryVoiceBuildsAndRests) {
  for (double rate : {44100.0, 48000.0, 96000.0}) {
    for (int voice = 0; voice <= 5; ++voice) {
      SCOPED_TRACE(testing::Message() << voice << " at " << rate);
      Amp a = built(Getter{{{"amp_voice", voice}}}, rate);
      // Below 88 kHz the build is expected to oversample by 2, step the supply every sample and
      // have a coarse copy. At 96 kHz it runs at factor 1 with supply divider 2 and no coarse
      // copy.
      const std::size_t F = rate < 88000 ? 2 : 1;
      EXPECT_EQ(a.os.factor, F);
      EXPECT_EQ(a.supply_div, rate < 88000 ? 1u : 2u);
      EXPECT_EQ(a.coarse.has_value(), rate < 88000);
      EXPECT_TRUE(a.mains_dc.has_value());
      EXPECT_EQ(a.rest_after, static_cast<std::uint32_t>(0.3 * rate));
      EXPECT_TRUE(a.power_bias.has_value());
      EXPECT_LT(a.bias, 0.0);
      for (int r = 0; r < 5; ++r) EXPECT_GT(a.rails[r], 150.0) << r;
      // From the first rail to the fifth, each rail may only fall or stay level.
      for (int r = 1; r < 5; ++r) EXPECT_LE(a.rails[r], a.rails[r - 1] + 1e-9) << r;
      EXPECT_EQ(a.cab.head.size(), 64u);
      EXPECT_TRUE(a.fresh);
      // At 96 kHz the DI delay is the microphone's travel alone: (0.03 + 0.02) / 343 x rate.
      EXPECT_DOUBLE_EQ(a.di_delay.delay,
                       (F > 1 ? 23.0 / 2.0 : 0.0) + (3.0 / 100 + 0.02) / 343 * rate);

      std::vector<double> x = sine(110, 0.3, rate, static_cast<std::size_t>(0.1 * rate));
      a.process(x);
      double peak = 0;
      for (double v : x) {
        ASSERT_TRUE(std::isfinite(v));
        peak = std::fmax(peak, std::fabs(v));
      }
      EXPECT_GT(peak, 1e-4);
      EXPECT_LT(peak, 100.0);
    }
  }
  // A fresh amplifier with a coarse copy, warmed up on silence, passes zeros untouched.
  Amp a = built(Getter{});
  warm_up(a);
  EXPECT_GE(a.silent_run, a.rest_after);
  std::vector<double> z(4096, 0.0);
  a.process(z);
  EXPECT_TRUE(a.resting);
  for (double v : z) EXPECT_EQ(v, 0.0);
}

TEST(AmpBuild, DistortionRisesWithGain) {
  double last = 0;
  for (double gain : {1.0, 7.0, 9.0}) {
    Amp a = built(Getter{{{"amp_gain", gain}}});
    std::vector<double> y(9600);
    const std::vector<double> x = sine(200, 0.2, 48000, y.size());
    // The tone goes straight to sample, so only the circuits are measured, without input gain, low
    // cut or cabinet. Distortion is measured from 0.1 s on, which is 20 whole periods of 200 Hz.
    for (std::size_t i = 0; i < y.size(); ++i) y[i] = a.sample(x[i]);
    const double d = thd(y, 200, 48000, 4800);
    EXPECT_GT(d, last) << gain;
    last = d;
  }
}

TEST(AmpBuild, BuildSwitches) {
  // An empty but present ACMAINS is expected to give a sine mains, with no coarse copy and the
  // supply stepped every sample.
  setenv("TUBEVERRA_ACMAINS", "", 1);
  {
    Amp a = built(Getter{});
    EXPECT_FALSE(a.mains_dc.has_value());
    EXPECT_FALSE(a.coarse.has_value());
    EXPECT_EQ(a.supply_div, 1u);
  }
  unsetenv("TUBEVERRA_ACMAINS");
  setenv("TUBEVERRA_LINESCALE", "", 1);
  setenv("TUBEVERRA_COARSE", "8", 1);
  {
    // The coarse step of 8 samples is 16 preamp sub-steps and 8 power steps.
    Amp a = built(Getter{});
    ASSERT_TRUE(a.coarse.has_value());
    EXPECT_EQ(a.coarse->ratio, 8u);
    // 1600000 is 16 x 100000, so rest_entry's k is 16.
    EXPECT_DOUBLE_EQ(a.coarse->link_r, 1600000.0);
    EXPECT_DOUBLE_EQ(a.coarse->pre_wave_scale, 16.0);
    EXPECT_DOUBLE_EQ(a.coarse->power_wave_scale, 8.0);
  }
  unsetenv("TUBEVERRA_LINESCALE");
  unsetenv("TUBEVERRA_COARSE");
  setenv("TUBEVERRA_SUPDIV", "2", 1);
  setenv("TUBEVERRA_REST", "0", 1);
  setenv("TUBEVERRA_POWOS", "1", 1);
  setenv("TUBEVERRA_COARSEDBG", "", 1);
  setenv("TUBEVERRA_NOEX", "", 1);
  setenv("TUBEVERRA_FREEZE", "", 1);
  setenv("TUBEVERRA_STILLV", "0.001", 1);
  {
    // REST 0 is expected to leave no coarse copy and rest_after 0. POWOS 1 turns
    // power_at_base_rate off, and amp_tight 1 leaves no low cut.
    Amp a = built(Getter{{{"amp_tight", 1.0}}});
    EXPECT_TRUE(a.coarse_debug);
    EXPECT_FALSE(a.extrapolate);
    EXPECT_TRUE(a.freeze);
    EXPECT_EQ(a.still, 0.001);
    EXPECT_EQ(a.supply_div, 2u);
    EXPECT_FALSE(a.coarse.has_value());
    EXPECT_EQ(a.rest_after, 0u);
    EXPECT_FALSE(a.power_at_base_rate);
    EXPECT_FALSE(a.low_cut.has_value());
    // Both circuits on the fine step: the output still follows the input.
    std::vector<double> x = sine(110, 0.3, 48000, 4800);
    a.process(x);
    EXPECT_GT(rms(x, 2400), 1e-3);
    for (double v : x) ASSERT_TRUE(std::isfinite(v));
  }
  setenv("TUBEVERRA_OS", "4", 1);
  {
    Amp a = built(Getter{});
    EXPECT_EQ(a.os.factor, 4u);
    // 48 taps is 12 per phase at factor 4, and the DI delay then expects 47 / 4 samples for the
    // oversampler.
    EXPECT_EQ(a.os.taps.size(), 48u);
    EXPECT_DOUBLE_EQ(a.di_delay.delay, 47.0 / 4 + 0.05 / 343 * 48000);
    std::vector<double> x = sine(110, 0.3, 48000, 4800);
    a.process(x);
    EXPECT_GT(rms(x, 2400), 1e-3);
  }
  unsetenv("TUBEVERRA_OS");
  for (const char* v :
       {"TUBEVERRA_SUPDIV", "TUBEVERRA_REST", "TUBEVERRA_POWOS", "TUBEVERRA_COARSEDBG",
        "TUBEVERRA_NOEX", "TUBEVERRA_FREEZE", "TUBEVERRA_STILLV"})
    unsetenv(v);
  // LOADS and TIMING print the build's report to stderr. It should hold a sag line first, mains
  // lines with two lists of five rail values, and a cab ir line last, with exactly three mains
  // lines.
  setenv("TUBEVERRA_LOADS", "", 1);
  setenv("TUBEVERRA_TIMING", "", 1);
  testing::internal::CaptureStderr();
  Amp a = built(Getter{{{"amp_tight", 80.0}}});
  const std::string err = testing::internal::GetCapturedStderr();
  unsetenv("TUBEVERRA_LOADS");
  unsetenv("TUBEVERRA_TIMING");
  ASSERT_TRUE(a.low_cut.has_value()) << err;
  // amp_tight 80 gives a low cut whose a is 1 / (1 + tan(pi x 80 / 48000)).
  const double t = std::tan(std::numbers::pi * 80 / 48000);
  EXPECT_DOUBLE_EQ(a.low_cut->a, 1 / (1 + t));
  const std::string num = R"(-?\d+\.\d+(e-?\d+)?)";
  const std::string list = "\\[" + num + "(, " + num + "){4}\\]";
  EXPECT_TRUE(std::regex_search(
      err, std::regex(R"(^sag: ac source -?\d+\.\d ohm, dc \d+\.\d, added \d+\.\d\n)")))
      << err;
  EXPECT_TRUE(std::regex_search(
      err, std::regex("\nmains [0-9.]+: dc rails " + list + " want " + list + "\n")))
      << err;
  EXPECT_TRUE(std::regex_search(err, std::regex(R"(\n  cab ir \d+\.\d ms\n$)"))) << err;
  std::size_t mains_lines = 0;
  for (std::size_t at = 0; (at = err.find("\nmains ", at)) != std::string::npos; ++at)
    ++mains_lines;
  EXPECT_EQ(mains_lines, 3u);
}

// The supply divider steps the rails a quarter of the way each sample; freeze keeps them.
TEST(AmpProcess, SupplyDividerAndFreeze) {
  Amp a = built(Getter{});
  a.supply_div = 4;
  a.rails_prev = a.rails_next = {400, 400, 400, 400, 400};
  a.rails = a.rails_next;
  std::array<double, 5> idle{};
  std::vector<std::array<double, 5>> seen;
  // Five supply steps with no draws. The first three stay at 400, since rails_prev and rails_next
  // are both 400; the fourth steps the supply, and the fifth glides a quarter of the way.
  for (int i = 0; i < 5; ++i) {
    a.supply_step(idle);
    seen.push_back(a.rails);
  }
  const std::array<double, 5> step1 = a.rails_prev, step2 = a.rails_next;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(seen[i][0], 400.0);
  EXPECT_EQ(step1[0], 400.0);
  EXPECT_EQ(seen[3][0], step2[0]);  // the supply sample: the new rails at once
  EXPECT_DOUBLE_EQ(seen[4][0], step1[0] + (step2[0] - step1[0]) * 0.25);
  Amp f = built(Getter{});
  // freeze must keep the rails fixed through 2000 samples of a loud sine.
  f.freeze = true;
  const auto before = f.rails;
  std::vector<double> x = sine(110, 0.5, 48000, 2000);
  f.process(x);
  EXPECT_EQ(f.rails, before);
}

TEST(AmpProcess, DirectBlend) {
  // With amp_di 1 the cabinet's share is 1 - 1 = 0, so the output must equal the delayed input
  // times di_gain and out_gain. It is checked against a separate Delay of the same delay.
  Amp a = built(Getter{{{"amp_di", 1.0}}});
  a.di_gain = 2.0;
  a.out_gain = 3.0;
  sampled::Delay ref(a.di_delay.delay);
  std::vector<double> x = sine(300, 0.2, 48000, 3000);
  std::vector<double> y = x;
  a.process(y);
  for (std::size_t i = 0; i < x.size(); ++i) ASSERT_DOUBLE_EQ(y[i], ref.run(x[i]) * 2.0 * 3.0);

  Amp b = built(Getter{});
  // The default getter's di is expected to leave the delay ring untouched, since process runs the
  // delay only for di above 0.
  const auto ring = b.di_delay.ring;
  std::vector<double> z = x;
  b.process(z);
  EXPECT_EQ(b.di_delay.ring, ring);
}

// After 2 s of silence the circuits wake where the silence brought them: the next note sounds
// as on an amplifier that never rests.
TEST(AmpProcess, RestWakeAndCatchUp) {
  Amp resting = built(Getter{{{"amp_voice", 1}}});
  // A present NOREST builds the reference amplifier without a coarse copy, so that amplifier never
  // rests.
  setenv("TUBEVERRA_NOREST", "", 1);
  Amp awake = built(Getter{{{"amp_voice", 1}}});
  unsetenv("TUBEVERRA_NOREST");
  ASSERT_TRUE(resting.coarse.has_value());
  ASSERT_FALSE(awake.coarse.has_value());
  const std::vector<double> note = sine(98, 0.3, 48000, 9600);
  std::vector<double> a = note, b = note;
  resting.process(a);
  awake.process(b);
  std::vector<double> quiet(1024, 0.0);
  // coarse_debug prints the round reports to stderr, and the first report must be round 1.
  resting.coarse_debug = true;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 94; ++i) {  // 2 s
    std::fill(quiet.begin(), quiet.end(), 0.0);
    resting.process(quiet);
    std::fill(quiet.begin(), quiet.end(), 0.0);
    awake.process(quiet);
  }
  const std::string rounds = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rounds.rfind("coarse round     1: moved ", 0), 0u) << rounds;
  EXPECT_TRUE(resting.resting);
  EXPECT_GT(resting.coarse->rounds, 0u);
  a = note;
  b = note;
  resting.process(a);
  awake.process(b);
  EXPECT_FALSE(resting.resting);
  std::vector<double> d(a.size());
  for (std::size_t i = 0; i < a.size(); ++i) d[i] = a[i] - b[i];
  // The woken amplifier must match the one that never rested to within -40 dB of the reference
  // note's rms.
  EXPECT_LT(20 * std::log10(rms(d) / rms(b)), -40.0);
}

TEST(AmpProcess, CopyRendersLikeItsOriginal) {
  Amp a = built(Getter{{{"amp_voice", 3}}});
  std::vector<double> x = sine(150, 0.4, 48000, 4800);
  std::vector<double> first = x;
  a.process(first);
  // Copying after a first block must carry every piece of state, so the copy and the original
  // render the next block identically.
  Amp b = a;
  std::vector<double> ya = x, yb = x;
  b.process(yb);
  a.process(ya);
  EXPECT_EQ(ya, yb);
}

// The circuits' AVX2 kernels and the portable ones give the same bits, in every voice, clean and
// driven hard.
TEST(AmpProcess, PortablePathRendersTheSameBits) {
  for (int voice = 0; voice <= 4; ++voice) {
    Amp a = built(Getter{{{"amp_voice", voice}, {"amp_gain", 10.0}}});
    Amp b = a;
    std::vector<double> x = sine(110, 0.05, 48000, 2400);
    const std::vector<double> loud = sine(82, 1.5, 48000, 2400);
    x.insert(x.end(), loud.begin(), loud.end());
    std::vector<double> y = x;
    a.process(x);
    // Only b renders with the portable kernels, and the switch is turned back off right after.
    verra::force_portable(true);
    b.process(y);
    verra::force_portable(false);
    EXPECT_EQ(x, y) << "voice " << voice;
  }
}

// Every voice renders the samples it always has: plucked bass notes at the default settings, and
// a tone that drives the circuits into grid current and the solver's fallbacks. A golden hash
// changes only in a commit that says why.
TEST(AmpProcess, EveryVoiceRendersItsKnownBits) {
  const char* const golden[] = {
      "928f55d9f25c503863915d5ce03dedfc1ddf0558ef6e9162c28622f15340434c",
      "b6ea34eab14b1fc8a7c2e43521b0d1c90fcdd7d3bb047f2670ddccbb22bcb56f",
      "59d77c1639d1cc4250c9c2e62a61b720c25c965b88755e91f1b43c2d51bdfbea",
      "41c37b80083b46bc05cf7aadd43257995f7a6bc6da0236c17dcdef8c419cd993",
      "57723be5ad5414477f5f149e1084937290b3b6d4cb2b15c2bc1df76002b65f18",
  };
  std::vector<double> notes(9600);
  for (std::size_t n = 0; n < notes.size(); ++n) {
    // Two plucks of 4800 samples each: t restarts at n % 4800, and harmonic h of 55 Hz starts at 1
    // / h and decays as exp(-(2 + h) t).
    const double t = static_cast<double>(n % 4800) / 48000;
    double s = 0.0;
    for (int h = 1; h <= 8; ++h)
      s += std::sin(2 * std::numbers::pi * 55.0 * h * t) * std::exp(-t * (2.0 + h)) / h;
    notes[n] = 0.21 * s;
  }
  const std::vector<double> loud = sine(82, 1.5, 48000, 2400);
  for (int voice = 0; voice <= 4; ++voice) {
    Amp a = built(Getter{{{"amp_voice", voice}}});
    // b is driven hard with gain 10 and amp_tight 100, and its output is hashed after the notes.
    Amp b = built(Getter{{{"amp_voice", voice}, {"amp_gain", 10.0}, {"amp_tight", 100.0}}});
    std::vector<double> x = notes, y = loud;
    a.process(x);
    b.process(y);
    x.insert(x.end(), y.begin(), y.end());
    EXPECT_EQ(verra::testing::samples_hash(x.data(), x.size()), golden[voice]) << "voice " << voice;
  }
}

TEST(AmpProcess, NoAllocationNoNaNAndRepeatable) {
  Amp a = built(Getter{{{"amp_voice", 2}, {"amp_di", 0.3}, {"amp_tight", 100.0}}});
  Amp b = built(Getter{{{"amp_voice", 2}, {"amp_di", 0.3}, {"amp_tight", 100.0}}});
  std::vector<double> x = sine(220, 0.5, 48000, 4096);
  std::vector<double> y = x;
  // x carries a NaN and an infinity where y carries zeros.
  x[100] = std::numeric_limits<double>::quiet_NaN();
  x[200] = std::numeric_limits<double>::infinity();
  y[100] = 0.0;
  y[200] = 0.0;
  {
    // RealtimeScope counts allocations while it lives, and the process call must make none.
    verra::testing::RealtimeScope rt;
    a.process(x);
    EXPECT_EQ(rt.allocations(), 0u);
  }
  b.process(y);
  EXPECT_EQ(x, y);  // a sample that is no number plays as 0, bit for bit
  for (double v : x) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace tubeverra
