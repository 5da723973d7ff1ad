/*
 * Checks the per-band equaliser from settings to output. The settings are asked gains in dB, one
 * per band. `Eq::make` turns them into an optional set of filter sections with running states, and
 * `Eq::corrected_gains` yields the section gains that make the combined response equal the asked
 * gains at each probe frequency. Filters are built per band with `Section::make`, measured with
 * `response_db`, and run over stereo spans with `process`. State is carried from one call to the
 * next, so cutting a stream into blocks must not change it.
 */
#include "dsp/eq.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string_view>

#include "dsp/tests/test_signals.h"
#include "testing/alloc_hook.h"

namespace {

using fretverra_core::eq::BAND_COUNT;
using fretverra_core::eq::BANDS;
using fretverra_core::eq::Eq;
using fretverra_core::eq::EqGains;
using fretverra_core::eq::PROBES;
using fretverra_core::eq::Section;
using verra::dsp_tests::sine;

// Builds settings that ask every band for the same gain in dB.
EqGains all(double db) {
  EqGains g;
  g.db.fill(db);
  return g;
}

// The cut-off for "nothing asked" lies between 5e-7 and 2e-6 dB: settings at or under the lower
// value give an empty optional, so no equaliser runs at all.
TEST(Eq, FlatSettingsGiveNoEqualiser) {
  EXPECT_FALSE(Eq::make(all(0.0), 48000.0).has_value());
  EXPECT_FALSE(Eq::make(all(5e-7), 48000.0).has_value());
  EXPECT_TRUE(Eq::make(all(2e-6), 48000.0).has_value());
}

// The getter is asked for each band by parameter name; here "eq_1k" lands in slot 4 and "eq_8k" in
// slot 7, and any name it does not know reads as 0.
TEST(Eq, ReadsTheBandGainsByParameterName) {
  const EqGains g = EqGains::from_getter([](std::string_view name) {
    return name == "eq_1k" ? 6.0 : name == "eq_8k" ? -3.0 : 0.0;
  });
  EXPECT_EQ(g.db[4], 6.0);
  EXPECT_EQ(g.db[7], -3.0);
  EXPECT_EQ(g.db[0], 0.0);
}

// One row per case: the asked gains and the corrected section gains expected from them, to within
// 0.006 dB.
struct CorrectionCase {
  const char* name;
  EqGains asked;
  std::array<double, BAND_COUNT> corrected;  // to two decimals
};

// Neighbouring bands overlap, so the corrected gains differ from the asked ones. A lone +6 dB at
// 1k needs 7.88 dB there, offset by about -2.7 dB on either side. With every band at +12, the
// middle sections need only about 6 dB each because their skirts add up.
TEST(Eq, CorrectedGainsMeetTheAskedResponseAtEveryProbe) {
  EqGains one_band;
  one_band.db[4] = 6.0;
  const CorrectionCase cases[] = {
      {"1k +6", one_band, {0.00, -0.06, 0.35, -2.75, 7.88, -2.72, 0.31, -0.01}},
      {"all +12", all(12.0), {11.36, 6.34, 6.57, 6.16, 6.17, 6.61, 6.61, 11.46}},
      {"all -12", all(-12.0), {-11.36, -6.34, -6.57, -6.16, -6.17, -6.61, -6.61, -11.46}},
  };
  const double rate = 48000.0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = Eq::corrected_gains(c.asked, rate);
    for (std::size_t k = 0; k < BAND_COUNT; ++k) EXPECT_NEAR(got[k], c.corrected[k], 0.006) << k;
    const auto eq = Eq::make(c.asked, rate);
    ASSERT_TRUE(eq.has_value());
    EXPECT_EQ(eq->sections.size(), BAND_COUNT);
    EXPECT_EQ(eq->states.size(), BAND_COUNT);
    for (std::size_t k = 0; k < BAND_COUNT; ++k)
      EXPECT_NEAR(eq->response_db(PROBES[k], rate), c.asked.db[k], 0.01) << PROBES[k];
  }
}

// Asked gains are clamped before correction, so 30 dB everywhere corrects exactly as 12 dB does.
TEST(Eq, AskedGainsAreClampedAndNearZeroBandsHaveNoSection) {
  EXPECT_EQ(Eq::corrected_gains(all(30.0), 48000.0), Eq::corrected_gains(all(12.0), 48000.0));
  // A lone shelf barely touches the far bands; those corrected under 0.0001 dB get no filter.
  EqGains low;
  low.db[0] = 1.0;
  const auto c = Eq::corrected_gains(low, 48000.0);
  const auto eq = Eq::make(low, 48000.0);
  ASSERT_TRUE(eq.has_value());
  // Counts the corrected gains over 0.0001 dB; only these should have become sections.
  const auto kept = std::count_if(c.begin(), c.end(), [](double g) { return std::fabs(g) > 1e-4; });
  EXPECT_EQ(eq->sections.size(), static_cast<std::size_t>(kept));
  EXPECT_LT(eq->sections.size(), BAND_COUNT);
}

// Frequencies are capped at 0.45 × rate: at 22050 Hz that is 9922.5 Hz, which stands in for the 12
// kHz probe.
TEST(Eq, FrequenciesAreHeldUnderTheTopOfTheBandAtLowRates) {
  // At 22050 Hz the 12 kHz probe is taken at 9922.5 Hz.
  EqGains top;
  top.db[7] = 6.0;
  const auto eq = Eq::make(top, 22050.0);
  ASSERT_TRUE(eq.has_value());
  EXPECT_NEAR(eq->response_db(9922.5, 22050.0), 6.0, 0.01);
  // A peaking band gives its full gain at its centre: under 0.45 × rate the band's own
  // frequency, above it 0.45 × rate.
  for (std::size_t k = 1; k < 7; ++k) {
    const Section s = Section::make(k, 6.0, 22050.0);
    EXPECT_NEAR(s.response_db(BANDS[k].freq, 22050.0), 6.0, 1e-9) << k;
  }
  // At 8000 Hz the cap is 0.45 × 8000 = 3600 Hz, and the peaking section gives its full 6 dB
  // there.
  const Section clamped = Section::make(6, 6.0, 8000.0);
  EXPECT_NEAR(clamped.response_db(3600.0, 8000.0), 6.0, 1e-9);
}

// A shelf reaches its full gain far on its own side of the corner and leaves the far side at 0 dB.
// The high shelf is checked at 23900 Hz, just under Nyquist, with a looser 0.05 dB tolerance.
TEST(Eq, ShelvesReachTheirGainFarFromTheirCorner) {
  const Section low = Section::make(0, 9.0, 48000.0);
  EXPECT_NEAR(low.response_db(5.0, 48000.0), 9.0, 0.01);
  EXPECT_NEAR(low.response_db(20000.0, 48000.0), 0.0, 0.01);
  const Section high = Section::make(7, -9.0, 48000.0);
  EXPECT_NEAR(high.response_db(23900.0, 48000.0), -9.0, 0.05);
  EXPECT_NEAR(high.response_db(20.0, 48000.0), 0.0, 0.01);
}

TEST(Eq, ATonePassesWithTheEqualisersGain) {
  EqGains g;
  g.db[4] = 6.0;
  const double rate = 48000.0;
  auto eq = Eq::make(g, rate);
  ASSERT_TRUE(eq.has_value());
  auto left = sine(1.0, rate, 1000.0, 0.25);
  auto right = sine(1.0, rate, 250.0, 0.25);
  eq->process(left, right);
  // Only the second half of each tone is measured, so the filter's start-up transient does not
  // count toward the peak.
  const auto peak = [](const std::vector<float>& x) {
    float m = 0.0f;
    for (std::size_t i = x.size() / 2; i < x.size(); ++i) m = std::max(m, std::fabs(x[i]));
    return m;
  };
  EXPECT_NEAR(20.0 * std::log10(peak(left) / 0.25), eq->response_db(1000.0, rate), 0.02);
  EXPECT_NEAR(20.0 * std::log10(peak(right) / 0.25), eq->response_db(250.0, rate), 0.02);
}

TEST(Eq, BlocksOfAnyLengthGiveTheSameStream) {
  EqGains g = all(0.0);
  g.db[0] = 4.0;
  g.db[3] = -5.0;
  g.db[7] = 3.0;
  auto whole = Eq::make(g, 44100.0);
  auto pieces = Eq::make(g, 44100.0);
  auto l1 = verra::dsp_tests::white_noise(5000, 0.5, 1);
  auto r1 = verra::dsp_tests::white_noise(5000, 0.5, 2);
  auto l2 = l1;
  auto r2 = r1;
  whole->process(l1, r1);
  // Each adjacent pair of cuts is one piece, giving lengths 1, 16, 1007, 1, 2975 and 1000.
  // Bit-identical output shows the state carries across every boundary, and the realtime scope
  // shows that no call allocates.
  const std::size_t cuts[] = {0, 1, 17, 1024, 1025, 4000, 5000};
  verra::testing::RealtimeScope rt;
  for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
    const std::size_t n = cuts[i + 1] - cuts[i];
    pieces->process(std::span(l2).subspan(cuts[i], n), std::span(r2).subspan(cuts[i], n));
  }
  EXPECT_EQ(rt.allocations(), 0u);
  EXPECT_EQ(l1, l2);
  EXPECT_EQ(r1, r2);
}

TEST(Eq, SilenceStaysSilentAndSoundRingsOut) {
  auto eq = Eq::make(all(6.0), 48000.0);
  ASSERT_TRUE(eq.has_value());
  std::vector<float> left(256, 0.0f), right(256, 0.0f);
  eq->process(left, right);
  EXPECT_TRUE(std::all_of(left.begin(), left.end(), [](float v) { return v == 0.0f; }));
  // Each section keeps four doubles of state per stereo pair; zero input must leave every one of
  // them exactly zero.
  for (const auto& st : eq->states) EXPECT_EQ(st, (std::array<double, 4>{0.0, 0.0, 0.0, 0.0}));

  left[0] = 1.0f;  // an impulse on the left only
  eq->process(left, right);
  std::vector<float> tail_l(256, 0.0f), tail_r(256, 0.0f);
  eq->process(tail_l, tail_r);
  EXPECT_TRUE(std::any_of(tail_l.begin(), tail_l.end(), [](float v) { return v != 0.0f; }));
  // An impulse on the left rings into the next block on the left only, so the two channels keep
  // separate state.
  EXPECT_TRUE(std::all_of(tail_r.begin(), tail_r.end(), [](float v) { return v == 0.0f; }));
}

}  // namespace
