/*
 * Tests that a pluck setup turns a key, a velocity, a string index, a sample rate and a stroke
 * into a list of partials (frequency, amplitude, decay) and a few voice-wide values. Most tests
 * copy default_setup(), change a few fields, call pluck_with, and compare against closed forms
 * rebuilt here. Some features (natural harmonics, low_fast, pick attack) add entries to the list.
 * Their tests walk the plain list and an index j into the changed list side by side, so the order
 * of the added entries is part of what they check. The last tests build setups from a parameter
 * set and from per-key curves through setup_for.
 */
#include "engine/stream/strings/pluck.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>

#include "engine/params.h"
#include "engine/tests/setup_fixture.h"

namespace {

using fretverra_core::params::Params;
using fretverra_core::pluck::Partial;
using fretverra_core::pluck::Pluck;
using PluckSetup = fretverra_core::pluck::Setup;
using fretverra_core::pluck::Stroke;
using fretverra_core::testing::default_setup;

constexpr double kRate = 48000.0;
constexpr double kPi = std::numbers::pi;

// Compares the two lists byte for byte, so doubles must be bit-identical, not merely close. The
// size check must come first, because memcmp over the longer length would read past the shorter
// buffer.
bool same_list(const Pluck& a, const Pluck& b) {
  if (a.partials.size() != b.partials.size()) return false;
  return std::memcmp(a.partials.data(), b.partials.data(), a.partials.size() * sizeof(Partial)) ==
         0;
}

TEST(Pluck, PartialsFollowTheStiffStringLaw) {
  PluckSetup s = default_setup();
  s.stiffness = 40.0;
  const Pluck p = s.pluck_with(52, 100, 0, kRate, Stroke{});  // fret 12 on the lowest string
  ASSERT_GT(p.partials.size(), 20u);
  // The test expects B to grow with the square of r, taken as 2 at the twelfth fret: 40·1e-5·4 =
  // 0.0016. Partial 1 then equals f0 ≈ 164.8 Hz exactly. Partial 10 is 164.8·10·sqrt(1.16/1.0016)
  // ≈ 1773.7 Hz rather than 1648 Hz.
  const double r = 2.0;
  const double B = 40.0 * 1e-5 * r * r;
  const double f0 = 440.0 * std::exp2((52 - 69) / 12.0);
  for (std::size_t i = 0; i < p.partials.size(); ++i) {
    const double n = static_cast<double>(i + 1);
    EXPECT_NEAR(p.partials[i].freq, f0 * n * std::sqrt((B * n * n + 1.0) / (B + 1.0)), 1e-9);
  }
  // At this rate the list ends somewhere below 16 kHz.
  EXPECT_LT(p.partials.back().freq, 16000.0);
  EXPECT_EQ(p.string, 0u);
}

// With pickup_mix at 0 only the pluck-point comb shapes the amplitudes. sin(nπ·0.25) is zero for
// every multiple of 4, and the 1e-12 bound allows for rounding.
TEST(Pluck, PluckAtOneNthRemovesThatFamilyUnlessSpread) {
  PluckSetup s = default_setup();
  s.pickup_mix = 0.0;
  s.pluck_point = 0.25;  // open string: a quarter of the length
  const Pluck p = s.pluck_with(45, 100, 1, kRate, Stroke{});
  // Partial 1 is the reference level for every threshold in this test.
  const double loud = std::fabs(p.partials[0].amp);
  for (std::size_t i = 0; i < p.partials.size(); ++i) {
    if ((i + 1) % 4 == 0) EXPECT_LT(std::fabs(p.partials[i].amp), 1e-12 * loud) << i + 1;
    else EXPECT_GT(std::fabs(p.partials[i].amp), 1e-4 * loud) << i + 1;
  }
  // spread blurs the pluck point, so the zeros of the comb fill back in.
  s.spread = 0.02;
  const Pluck q = s.pluck_with(45, 100, 1, kRate, Stroke{});
  for (std::size_t i = 3; i < q.partials.size(); i += 4)
    EXPECT_GT(std::fabs(q.partials[i].amp), 1e-4 * loud);
  // A stroke point applies the same way: at a third, partials 3, 6, ... go.
  Stroke third;
  third.point_set = true;
  third.point = 1.0 / 3.0;
  // spread stays set on s from above, so it must be cleared before checking the stroke point.
  s.spread = 0.0;
  const Pluck t = s.pluck_with(45, 100, 1, kRate, third);
  EXPECT_LT(std::fabs(t.partials[2].amp), 1e-12 * loud);
  EXPECT_LT(std::fabs(t.partials[5].amp), 1e-12 * loud);
}

// Velocity 2 differing from 1 shows that the comparison can tell velocities apart. So velocity 0
// matching velocity 1 is a real remap, not just insensitivity.
TEST(Pluck, VelocityZeroPlaysAsOneAndEqualInputsGiveEqualLists) {
  const PluckSetup s = default_setup();
  EXPECT_TRUE(
      same_list(s.pluck_with(40, 0, 0, kRate, Stroke{}), s.pluck_with(40, 1, 0, kRate, Stroke{})));
  EXPECT_TRUE(same_list(s.pluck_with(64, 90, 3, kRate, Stroke{}),
                        s.pluck_with(64, 90, 3, kRate, Stroke{})));
  EXPECT_FALSE(
      same_list(s.pluck_with(40, 2, 0, kRate, Stroke{}), s.pluck_with(40, 1, 0, kRate, Stroke{})));
}

TEST(PluckDeathTest, AStringOutsideTheSetStopsTheProgram) {
  const PluckSetup s = default_setup();
  // Other tests use string 5, so index 6 is the first one outside the default set. The death text
  // must match the assertion message.
  EXPECT_DEATH(s.pluck_with(40, 100, 6, kRate, Stroke{}), "string < strings.open.size");
}

TEST(Pluck, TopOfTheRangeAndThePartialCap) {
  PluckSetup s = default_setup();
  // Zero stiffness keeps the partials at exact multiples of f0.
  s.stiffness = 0.0;
  // f0 of key 127 is 12.5 kHz: at 22050 Hz the limit is 9922.5 Hz.
  EXPECT_TRUE(s.pluck_with(127, 100, 5, 22050.0, Stroke{}).partials.empty());
  const Pluck low = s.pluck_with(28, 100, 0, 96000.0, Stroke{});
  // Key 28 is about 41.2 Hz, so 96 partials reach only about 3955 Hz, far below what 96 kHz
  // allows. The count of 96 is therefore the cap, not the rate limit.
  EXPECT_EQ(low.partials.size(), 96u);
  EXPECT_GT(low.glide, 0.0);
  EXPECT_DOUBLE_EQ(low.release, s.release);
}

// Brute-force amplitudes of the simplest chain (no pickup, no flesh): sin(kx)/n·e^{−(ak)²/2}.
std::vector<double> plain_o(const PluckSetup& s, double e, double r, std::size_t count) {
  // This is the width of the Gaussian roll-off. At e = 0.5 the velocity factor is 1, and with
  // pluck_dynamics 1 and e = 1 the width shrinks to a quarter, keeping more highs.
  const double a =
      0.0015 * std::pow(20.0, s.pluck_soft) * std::exp2(-4.0 * s.pluck_dynamics * (e - 0.5));
  std::vector<double> o;
  for (std::size_t i = 1; i <= count; ++i) {
    // k = nπ. The product k·point·r places the pluck point, with r = 1 for an open string.
    const double k = kPi * static_cast<double>(i);
    o.push_back(std::sin(k * s.pluck_point * r) / static_cast<double>(i) *
                std::exp(-(a * k) * (a * k) / 2.0));
  }
  return o;
}

TEST(Pluck, VelocityTiltKeepsTheSummedEnergy) {
  PluckSetup s = default_setup();
  s.pickup_mix = 0.0;
  s.pluck_dynamics = 1.0;
  for (int vel : {127, 100, 40}) {
    const Pluck p = s.pluck_with(45, static_cast<uint8_t>(vel), 1, kRate, Stroke{});
    const double e = vel / 127.0;
    const std::vector<double> o = plain_o(s, e, 1.0, p.partials.size());
    // u is the velocity loudness: dynamic_range dB down at e = 0, and 0 dB at full velocity.
    const double u = std::pow(10.0, -(1.0 - e) * s.dynamic_range / 20.0);
    double got = 0.0, want = 0.0;
    for (std::size_t i = 0; i < o.size(); ++i) {
      got += p.partials[i].amp * p.partials[i].amp;
      want += u * u * o[i] * o[i];
    }
    // The summed energy matches u² times the untilted energy, so the tilt only moves energy
    // between partials.
    EXPECT_NEAR(got / want, 1.0, 1e-12) << vel;
    // The tilt: 12·dyn·(e − 100/127) dB an octave, relative to the untilted comb.
    const double t = 12.0 * (e - 100.0 / 127.0) / 6.0206;
    EXPECT_NEAR((p.partials[1].amp / p.partials[0].amp) / (o[1] / o[0]), std::pow(2.0, t), 1e-9)
        << vel;
  }
}

// For each partial that is not a multiple of h there are two entries. The first keeps its
// amplitude and gets half the decay plus a fixed extra. The second is a residue that decays at
// half the loss. Multiples of h stay as one entry at half the loss. The residue energy sits 46 dB
// (h = 2) or 44 dB (h = 3) below the kept harmonics.
TEST(Pluck, NaturalHarmonicResidueAndHalvedLoss) {
  PluckSetup s = default_setup();
  s.pickup_mix = 0.0;
  const Pluck plain = s.pluck_with(45, 100, 1, kRate, Stroke{});
  for (unsigned h : {2u, 3u}) {
    Stroke st;
    st.harmonic = h;
    const Pluck p = s.pluck_with(45, 100, 1, kRate, st);
    double e_main = 0.0, e_rest = 0.0;
    std::size_t j = 0;
    for (std::size_t i = 0; i < plain.partials.size(); ++i) {
      const unsigned n = static_cast<unsigned>(i + 1);
      const double v = plain.partials[i].decay;  // loss only: no contact, no body loss
      if (n % h != 0) {
        EXPECT_DOUBLE_EQ(p.partials[j].decay, v / 2.0 + 575.5833333333334);
        EXPECT_DOUBLE_EQ(p.partials[j].amp, plain.partials[i].amp);
        e_rest += p.partials[j + 1].amp * p.partials[j + 1].amp;
        EXPECT_DOUBLE_EQ(p.partials[j + 1].decay, v / 2.0);
        j += 2;
      } else {
        EXPECT_DOUBLE_EQ(p.partials[j].amp, plain.partials[i].amp);
        EXPECT_DOUBLE_EQ(p.partials[j].decay, v / 2.0);
        e_main += p.partials[j].amp * p.partials[j].amp;
        j += 1;
      }
    }
    // j ending at the list size proves that there are no entries beyond the expected ones.
    EXPECT_EQ(j, p.partials.size());
    EXPECT_NEAR(10.0 * std::log10(e_rest / e_main), h == 2 ? -46.0 : -44.0, 1e-9);
  }
}

TEST(Pluck, LowFastAndPickAttackEntries) {
  PluckSetup s = default_setup();
  s.low_fast = 0.5;
  s.low_fast_rate = 6.907 / 0.3;
  s.pick_attack = 2.0;
  s.pick_attack_hz = 2500.0;
  s.pick_attack_rate = 6.907 / 0.1;
  s.pluck_dynamics = 0.0;
  const Pluck p = s.pluck_with(40, 100, 0, kRate, Stroke{});  // 82.4 Hz
  PluckSetup base = s;
  base.low_fast = 0.0;
  base.pick_attack = 0.0;
  const Pluck b = base.pluck_with(40, 100, 0, kRate, Stroke{});
  std::size_t j = 0;
  for (const Partial& m : b.partials) {
    const double f = m.freq;
    // y is 0.5 up to 250 Hz and falls to 0 at 500 Hz. At 82.4 Hz it is 0.5, and at 353 Hz it is
    // about 0.25. When y > 0, a fast-decaying low entry comes before the main one.
    const double y = (1.0 - std::clamp(std::log2(f / 250.0), 0.0, 1.0)) * 0.5;
    if (y > 0.0) {
      EXPECT_DOUBLE_EQ(p.partials[j].amp, m.amp * y);
      EXPECT_DOUBLE_EQ(p.partials[j].decay, m.decay + 6.907 / 0.3);
      ++j;
    }
    EXPECT_DOUBLE_EQ(p.partials[j].amp, m.amp * (1.0 - y)) << f;
    ++j;
    // This is a Gaussian in octaves around 2500 Hz, twice as steep above it. 5000 Hz gives z = 2
    // and g ≈ 0.135, and 1250 Hz gives g ≈ 0.61. With g > 0.05, attack entries appear only from
    // about 458 Hz to about 5840 Hz.
    double z = std::log2(f / 2500.0);
    if (z > 0.0) z /= 0.5;
    const double g = std::exp(-z * z / 2.0);
    if (g > 0.05) {
      EXPECT_DOUBLE_EQ(p.partials[j].amp, m.amp * 2.0 * g);
      EXPECT_DOUBLE_EQ(p.partials[j].decay, m.decay + 6.907 / 0.1);
      ++j;
    }
  }
  EXPECT_EQ(j, p.partials.size());
}

// With piezo on, the pickup place, width, coils and resonance change nothing. Even pickup_mix 0
// gives the same bits.
TEST(Pluck, PiezoIgnoresThePickupPlaceAndResponse) {
  PluckSetup s = default_setup();
  s.piezo = true;
  const Pluck a = s.pluck_with(50, 100, 2, kRate, Stroke{});
  s.pickup_point = 0.3;
  s.pickup_width = 0.05;
  s.pickup_coils = 0.02;
  s.pickup_hz = 900.0;
  const Pluck b = s.pluck_with(50, 100, 2, kRate, Stroke{});
  EXPECT_TRUE(same_list(a, b));
  s.pickup_mix = 0.0;
  EXPECT_TRUE(same_list(a, s.pluck_with(50, 100, 2, kRate, Stroke{})));
}

TEST(Pluck, PickupGainLaws) {
  PluckSetup s = default_setup();
  s.pickup_hz = 3500.0;
  s.pickup_q = 2.0;
  s.pickup_tone = 1.0;
  // At full tone the peak gain equals Q: 2 at 3500 Hz, and close to 1 far below the peak.
  EXPECT_NEAR(s.pickup_gain(3500.0), 2.0, 1e-12);  // the peak's Q at full tone
  EXPECT_NEAR(s.pickup_gain(10.0), 1.0, 1e-5);
  s.pickup_tone = 0.0;  // the peak moves to a tenth with Q 0.5
  EXPECT_NEAR(s.pickup_gain(350.0), 0.5, 1e-12);
  s.pickup_circuit_on = true;
  s.pickup_tone = 1.0;
  EXPECT_NEAR(s.pickup_gain(20.0), 1.0, 1e-3);
  // The resonance of the pickup's inductance and capacitance sits near pickup_hz.
  double best = 0.0, best_f = 0.0;
  // The 10 Hz steps set the resolution of best_f.
  for (double f = 1000.0; f < 8000.0; f += 10.0) {
    if (s.pickup_gain(f) > best) best = s.pickup_gain(f), best_f = f;
  }
  EXPECT_NEAR(best_f, 3500.0, 300.0);
  EXPECT_GT(best, 1.5);
  s.pickup_tone = 0.0;  // the tone capacitor straight across: a much lower, duller peak
  best = 0.0;
  for (double f = 100.0; f < 8000.0; f += 10.0) {
    if (s.pickup_gain(f) > best) best = s.pickup_gain(f), best_f = f;
  }
  EXPECT_LT(best_f, 1200.0);
  // The circuit gain stays above zero across the band.
  for (double f : {50.0, 1000.0, 5000.0}) EXPECT_GT(s.pickup_gain(f), 0.0);
}

TEST(Pluck, VoiceWideValues) {
  PluckSetup s = default_setup();
  s.life = 0.25;
  s.polar = 1.2;
  Pluck p = s.pluck_with(45, 127, 1, kRate, Stroke{});
  // At life 0.25 the ratio is 3.0 − 0.85 = 2.15. polar is in cents, so 1.2 cents gives about
  // 1.000693.
  EXPECT_DOUBLE_EQ(p.double_ratio, 3.0 - 3.4 * 0.25);
  EXPECT_DOUBLE_EQ(p.polar_ratio, std::exp2(1.2 / 1200.0));
  EXPECT_DOUBLE_EQ(p.glide, std::exp2(s.glide / 1200.0) - 1.0);
  EXPECT_EQ(p.double_share, s.double_share);
  s.life = 0.9;
  // At life 0.9 a different line gives 1.22.
  EXPECT_DOUBLE_EQ(s.pluck_with(45, 127, 1, kRate, Stroke{}).double_ratio, 1.3 - 0.2 * 0.4);
  Stroke st;
  // double_set makes the stroke's share and ratio replace the setup's.
  st.double_set = true;
  st.double_share = 0.1;
  st.double_ratio = 1.7;
  p = s.pluck_with(45, 127, 1, kRate, st);
  EXPECT_EQ(p.double_share, 0.1);
  EXPECT_EQ(p.double_ratio, 1.7);
}

TEST(Pluck, ContactDampsPartialsByTheirShapeUnderIt) {
  PluckSetup s = default_setup();
  const Pluck free = s.pluck_with(45, 100, 1, kRate, Stroke{});
  Stroke palm;
  palm.contact_set = true;
  palm.contact_damping = 50.0;
  palm.contact_place = 0.5;
  // Zero width makes a point contact, so the damping scales with the partial's shape at exactly
  // the middle.
  palm.contact_width = 0.0;
  const Pluck p = s.pluck_with(45, 100, 1, kRate, palm);
  // A point contact in the middle: sin²(nπ/2), so odd partials lose 50 1/s and even ones nothing.
  EXPECT_NEAR(p.partials[0].decay - free.partials[0].decay, 50.0, 1e-9);
  EXPECT_NEAR(p.partials[1].decay - free.partials[1].decay, 0.0, 1e-9);
}
TEST(PluckSetupTest, ReadsTheParametersAndKeepsTheLowBodyModes) {
  Params p;
  PluckSetup s(p.values);
  // The default parameters give two knock modes and no body loss.
  EXPECT_EQ(s.knock_modes.size(), 2u);
  EXPECT_DOUBLE_EQ(s.knock_modes[0].freq, 100.0);
  EXPECT_DOUBLE_EQ(s.knock_modes[0].q, kPi * 100.0 * 0.134 / 6.907);
  EXPECT_DOUBLE_EQ(s.pick_attack_rate, 6.907 / 0.1);
  EXPECT_DOUBLE_EQ(s.body_loss, 0.0);
  EXPECT_FALSE(s.pickup_circuit_on);
  ASSERT_TRUE(p.set("body_modes", 2));
  ASSERT_TRUE(p.set("body_mix", 0.5));
  ASSERT_TRUE(p.set("pickup_piezo_nf", 1));
  ASSERT_TRUE(p.set("pickup_circuit", 0.5));
  s = PluckSetup(p.values);
  EXPECT_EQ(s.knock_modes.size(), 14u);
  // body_loss scales with body_mix: 3.3·0.5 = 1.65.
  EXPECT_DOUBLE_EQ(s.body_loss, 3.3 * 0.5);
  EXPECT_TRUE(s.piezo);
  EXPECT_TRUE(s.pickup_circuit_on);
  // Partials near the body's resonances lose more.
  const Pluck near = s.pluck_with(45, 100, 1, kRate, Stroke{});
  s.body_loss = 0.0;
  const Pluck none = s.pluck_with(45, 100, 1, kRate, Stroke{});
  // Partial 2 decays faster once body loss is on.
  EXPECT_GT(near.partials[1].decay, none.partials[1].decay);
}

TEST(PluckSetupTest, KeyCurvesMakeAKeysOwnSetup) {
  Params p;
  const PluckSetup own(p.values);
  // Without a curve, the key's setup keeps the shared value.
  EXPECT_EQ(fretverra_core::pluck::setup_for(p, own, 60).pluck_soft, own.pluck_soft);
  ASSERT_TRUE(p.set_curve("pluck_soft", {0, 0, 0, 0.2, 0.4, 0, 0, 0}));
  // The default pluck_soft is 0.6. The curve adds 0.3 at key 66, between its 0.2 and 0.4 points,
  // and nothing at key 20.
  EXPECT_DOUBLE_EQ(fretverra_core::pluck::setup_for(p, own, 66).pluck_soft, 0.6 + 0.3);
  EXPECT_DOUBLE_EQ(fretverra_core::pluck::setup_for(p, own, 72).pluck_soft, 1.0);  // clamped
  EXPECT_DOUBLE_EQ(fretverra_core::pluck::setup_for(p, own, 20).pluck_soft, 0.6);
}

}  // namespace
