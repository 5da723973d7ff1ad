// Turning a note recipe into a voice: its oscillators, level regulation, strands, noise and
// envelope values.
#include "piano/stream/synth/voice_make.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "piano/model/model.h"
#include "piano/tests/voice_fixtures.h"

namespace ivorykit::stream::synth {
namespace {

using model::KEYS;
using model::Model;
using model::ModelParts;
using model::NoteSpec;
using model::Partial;
using test_support::centred;
using test_support::host_of;
using test_support::make_model;

// Each model is built on first use and then shared by later tests; seed 0 gives no strands, and
// the large seed gives strands.
const Model& plain_model() {
  static const auto m = make_model(0);
  return *m;
}
const Model& seeded_model() {
  static const auto m = make_model(987654321);
  return *m;
}

// The recipe has three partials but only two strand entries, so the third partial has no strand.
// knock_time, impact_time and damper are chosen to hit the lower bounds and the clamp checked
// below.
NoteSpec recipe() {
  NoteSpec n;
  n.partials = {{220.0, 0.5, 1.0, 4.0, 0.3}, {440.0, 0.25, 2.0, 6.0, -1.0}, {661.0, 0.1, 3.0, 0.0, 2.0}};
  n.strand_of = {0, 1};
  n.attack_time = 0.002;
  n.onset_time = 0.001;
  n.knock_level = 0.2;
  n.knock_time = 0.00001;
  n.impact_level = 0.3;
  n.rise_time = 0.004;
  n.impact_time = 0.0;
  n.damper = 1.7;
  return n;
}

// law_gain compares the law's target at the velocity with the early level, scales the dB
// difference by the regulation factor, and keeps the gain within [0.4, 2.5].
TEST(LawGain, FollowsTheLawBetweenItsVelocities) {
  const LawLevels law{-40.0, -32.0, -26.0, -20.0, -18.0};
  struct Row {
    std::uint8_t v;
    double early, regulation, want;
  };
  const double t_low = -40.0 + 8.0 * -0.4;  // velocity 10: first segment, t = −0.4
  // At 120 the target is -18, so early -25 gives +7 dB, or 10^(7/20) ≈ 2.24, and regulation 0.5
  // halves that to 3.5 dB. Early -10 would give -8 dB ≈ 0.398, which is raised to 0.4. At 127,
  // early -100 is cut to 2.5, and regulation 0 gives 1. Velocities 70 and 95 land on the law
  // levels -26 and -20.
  for (const Row& r : {Row{120, -25.0, 1.0, std::pow(10.0, 7.0 / 20.0)},
                       Row{120, -10.0, 1.0, 0.4},
                       Row{120, -25.0, 0.5, std::pow(10.0, 3.5 / 20.0)},
                       Row{10, t_low, 1.0, 1.0},
                       Row{5, -40.0 + 8.0 * -0.5, 1.0, 1.0},  // t clamped to −0.5
                       Row{95, -20.0, 1.0, 1.0},
                       Row{70, -26.0, 1.0, 1.0},
                       Row{127, -100.0, 1.0, 2.5},
                       Row{127, -100.0, 0.0, 1.0}}) {
    EXPECT_NEAR(law_gain(law, r.v, r.early, r.regulation), r.want, 1e-12) << int(r.v);
  }
}

// Following the formula, x 2 with power 4 gives √(2/4) = √0.5. x 10 would give √(2/36) ≈ 0.24,
// which is raised to 0.4. x -1.5 with power 0 would give √16 = 4, which is cut to 2.5. The 100
// bins of 10 Hz cover only frequencies under 1000 Hz.
TEST(BodyBalance, EvensTheBodyPathAgainstItsSmoothedCourse) {
  regulate::BodyResponse body;
  body.bin_hz = 10.0;
  struct Row {
    float x;      // the responses' value at every bin
    float power;  // the smoothed power at every bin
    double want;  // G for one centred partial: √((P/4 + 1) / (1 + x/2)²)
  };
  for (const Row& r : {Row{0.0f, 0.0f, 1.0}, Row{2.0f, 4.0f, std::sqrt(0.5)},
                       Row{10.0f, 4.0f, 0.4}, Row{-1.5f, 0.0f, 2.5}}) {
    body.full_left.assign(100, {r.x, 0.0f});
    body.full_right.assign(100, {r.x, 0.0f});
    body.full_power.assign(100, r.power);
    const std::vector<Partial> p{{123.4, 0.5, 2.0, 0.0, 0.0}, {5000.0, 9.0, 1.0, 0.0, 0.0}};
    const std::vector<Triple> t(2);
    EXPECT_NEAR(body_balance(body, p, t, 1.0), r.want, 1e-6) << r.x;  // 5000 Hz lies beyond
  }
}

// Without a body, each oscillator starts at amp·e^(i·phase), scaled by the velocity gain table's
// entry for the note's velocity when a table is given. free turns by 2πf/rate per sample and
// shrinks by e^(-decay/rate); damped shrinks by e^(-(decay+damp)/rate).
TEST(VoiceMaking, WithoutABodyKeepsTheRecipesAmplitudes) {
  const Model& m = plain_model();
  VoiceHost h = host_of(m);
  std::array<double, 128> gains{};
  gains[100] = 0.5;
  const NoteSpec n = recipe();
  for (bool with_gains : {false, true}) {
    h.velocity_gains = with_gains ? &gains : nullptr;
    const double gv = with_gains ? 0.5 : 1.0;
    // Frame 17 becomes the voice's start sample.
    const Voice v = make_voice(h, n, {.key = 39, .frame = 17, .velocity = 100});
    ASSERT_EQ(v.partials.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const Partial& p = n.partials[i];
      const Osc& o = v.partials[i];
      EXPECT_NEAR(o.re, gv * p.amp * std::cos(p.phase), 1e-15);
      EXPECT_NEAR(o.im, gv * p.amp * std::sin(p.phase), 1e-15);
      const double w = 2 * std::numbers::pi * p.freq / h.rate;
      EXPECT_NEAR(std::arg(o.free), w, 1e-12);
      EXPECT_NEAR(std::abs(o.free), std::exp(-p.decay / h.rate), 1e-15);
      EXPECT_NEAR(std::abs(o.damped), std::exp(-(p.decay + p.damp) / h.rate), 1e-15);
      EXPECT_EQ(o.less, 0.0f);
    }
    EXPECT_EQ(v.partials[0].strand, 0);
    EXPECT_EQ(v.partials[1].strand, 1);
    EXPECT_EQ(v.partials[2].strand, 255);  // the strand list is shorter
    EXPECT_NEAR(v.knock_amp, 0.2 * gv, 1e-15);
    EXPECT_EQ(v.start, 17u);
    EXPECT_EQ(v.key, 39u);
    EXPECT_FALSE(v.has_noise);
    EXPECT_TRUE(v.attack_left.empty());
    EXPECT_TRUE(v.attack_right.empty());
    EXPECT_FALSE(v.has_less);
    EXPECT_FALSE(v.string.has_value());
  }
}

// At 48000 Hz, the 2 ms attack gives 96 fade-in samples and the 1 ms onset gives rise_tau 48. The
// 0.48-sample knock is raised to 2, the zero impact tau is raised to 1, and max_age is 60 s.
TEST(VoiceMaking, EnvelopeLengthsInSamples) {
  const Model& m = plain_model();
  const VoiceHost h = host_of(m);
  NoteSpec n = recipe();
  Voice v = make_voice(h, n, {.key = 39, .velocity = 64, .damper_amount = 0.25});
  EXPECT_EQ(v.fade_in_len, 96u);
  EXPECT_EQ(v.rise_len, 336u);
  EXPECT_DOUBLE_EQ(v.rise_tau, 48.0);
  EXPECT_EQ(v.knock_len, 2u);  // at least 2
  EXPECT_EQ(v.transient_len, 192u);
  EXPECT_EQ(v.transient_tau, 1.0);  // at least 1
  EXPECT_EQ(v.max_age, 60u * 48000u);
  // A damper amount of 0.25 leaves a drive depth of 0.75; the recipe's damper of 1.7 clamps to 1,
  // and -0.5 clamps to 0.
  EXPECT_FLOAT_EQ(v.drive_depth, 0.75f);
  EXPECT_EQ(v.damper_strength, 1.0f);  // clamped
  // With no onset time the rise stage disappears.
  n.onset_time = 0.0;
  n.damper = -0.5;
  v = make_voice(h, n, {.key = 39, .velocity = 64});
  EXPECT_EQ(v.rise_len, 0u);
  EXPECT_EQ(v.damper_strength, 0.0f);
}

// pan runs from -0.5 (left only) to 0.5 (right only). At each tested pan the squared gains sum to
// 2, so the centre gives 1 on each side and an extreme gives √2.
TEST(VoiceMaking, PanGains) {
  const Model& m = plain_model();
  const VoiceHost h = host_of(m);
  NoteSpec n = recipe();
  const float s2 = std::sqrt(2.0f);
  struct Row {
    double pan;
    float left, right;
  };
  for (const Row& r : {Row{-0.5, s2, 0.0f}, Row{0.0, 1.0f, 1.0f}, Row{0.5, 0.0f, s2}}) {
    n.pan = r.pan;
    const Voice v = make_voice(h, n, {.key = 39, .velocity = 64});
    EXPECT_NEAR(v.gain_left, r.left, 1e-6) << r.pan;
    EXPECT_NEAR(v.gain_right, r.right, 1e-6) << r.pan;
    EXPECT_NEAR(v.gain_left * v.gain_left + v.gain_right * v.gain_right, 2.0, 1e-6);
  }
}

// The noise state is the note seed XORed with a fixed constant, and its gain is the recipe's noise
// level. Its attack is 0.6 of the attack time plus 0.7 of the onset time, at least 0.4 ms, in
// samples. The attack sample lists are copied as given.
TEST(VoiceMaking, NoiseAndAttack) {
  const Model& m = plain_model();
  const VoiceHost h = host_of(m);
  NoteSpec n = recipe();
  n.noise = 0.3;
  n.noise_cutoff = 2500.0;
  n.noise_time = 0.01;
  n.attack_left = std::vector<float>{1.0f, -0.5f};
  n.attack_right = std::vector<float>{0.25f};
  const Voice v = make_voice(h, n, {.key = 39, .velocity = 64, .note_seed = 5});
  ASSERT_TRUE(v.has_noise);
  EXPECT_EQ(v.noise.state, 5u ^ 0x9e3779b9d830bccbULL);
  EXPECT_DOUBLE_EQ(v.noise.gain, 0.3);
  EXPECT_EQ(v.noise.total, 3840u);
  EXPECT_DOUBLE_EQ(v.noise.attack, std::max(0.6 * 0.002 + 0.7 * 0.001, 0.0004) * 48000.0);
  EXPECT_EQ(v.attack_left, (std::vector<float>{1.0f, -0.5f}));
  EXPECT_EQ(v.attack_right, (std::vector<float>{0.25f}));
}

// A plain model without rattle gives KIND_PLAIN; rattle 0.5 at velocity 127 gives KIND_WANDER with
// a rattle level of 0.35 × rattle. With strands, the kind is KIND_WANDER when any grain is
// non-zero and KIND_STRANDS otherwise. strand_hz holds each strand's partial frequency, and strand
// 2 holds 0 because no partial uses it.
TEST(VoiceMaking, KindFollowsStrandsAndWander) {
  const NoteSpec n = recipe();
  {
    VoiceHost h = host_of(plain_model());
    Voice v = make_voice(h, n, {.key = 39, .velocity = 64});
    EXPECT_EQ(v.kind, KIND_PLAIN);  // no links, no onsets, no wander
    EXPECT_FALSE(v.links.has_value());
    for (const auto& o : v.onsets) EXPECT_EQ(o, (std::pair{0.0, 0.1}));
    h.rattle = 0.5;
    v = make_voice(h, n, {.key = 39, .velocity = 127, .note_seed = 9});
    EXPECT_EQ(v.kind, KIND_WANDER);
    EXPECT_DOUBLE_EQ(v.rattle_level, 0.35 * 0.5);
    EXPECT_DOUBLE_EQ(v.rattle_cents, 4.0);
    EXPECT_EQ(v.rng, 9u ^ 0x9e3779b925049c15ULL);
    EXPECT_NEAR(v.wander_pole, std::exp(-12 * std::numbers::pi * 512 / 48000.0), 1e-15);
  }
  const Model& m = seeded_model();
  ASSERT_NE(m.strands.amount, 0.0);
  const Voice v = make_voice(host_of(m), n, {.key = 39, .velocity = 64});
  const bool wander = std::any_of(m.strands.grain.begin(), m.strands.grain.end(),
                                  [](double g) { return g != 0.0; });
  EXPECT_EQ(v.kind, wander ? KIND_WANDER : KIND_STRANDS);
  ASSERT_TRUE(v.links.has_value());
  EXPECT_DOUBLE_EQ(v.strand_hz[0], 220.0);
  EXPECT_DOUBLE_EQ(v.strand_hz[1], 440.0);
  EXPECT_EQ(v.strand_hz[2], 0.0);
}

// strand_links must return identical links for identical arguments, at most 40 of them, exactly
// the pairs the brute force finds, with a < b and bounded depths. A zero strand amount gives no
// links.
TEST(StrandLinks, JoinEachStrandToItsNearestWithinHalfAUnit) {
  const Model& m = seeded_model();
  const strands::Strands& st = m.strands;
  for (std::size_t k : {0u, 30u, 60u, 87u}) {
    const std::vector<StrandLink> links = strand_links(st, k, m.fundamental(k), 77);
    EXPECT_EQ(links, strand_links(st, k, m.fundamental(k), 77));
    EXPECT_LE(links.size(), 40u);
    // Brute force: {i, j} is linked when j is one of i's two nearest (or i of j's) within 0.5.
    auto d = [&](std::size_t i, std::size_t j) {
      const auto a = st.point(k, i), b = st.point(k, j);
      return std::hypot(a.x - b.x, a.y - b.y);
    };
    auto near_of = [&](std::size_t i, std::size_t j) {
      std::size_t closer = 0;
      for (std::size_t x = 0; x < STRANDS; ++x)
        if (x != i && x != j && (d(i, x) < d(i, j) || (d(i, x) == d(i, j) && x < j))) ++closer;
      return closer < 2 && d(i, j) <= 0.5;
    };
    std::size_t expected = 0;
    for (std::size_t i = 0; i < STRANDS; ++i)
      for (std::size_t j = i + 1; j < STRANDS; ++j) {
        const bool want = near_of(i, j) || near_of(j, i);
        expected += want ? 1 : 0;
        const bool got = std::any_of(links.begin(), links.end(),
                                     [&](const StrandLink& l) { return l.a == i && l.b == j; });
        EXPECT_EQ(got, want) << k << ": " << i << "-" << j;
      }
    EXPECT_EQ(links.size(), expected);
    for (const StrandLink& l : links) {
      EXPECT_LT(l.a, l.b);
      EXPECT_LE(l.exchange_depth, 0.85);
      EXPECT_LE(l.level_depth, 0.5);
      EXPECT_GT(l.exchange_rate, 0.0);
    }
  }
  strands::Strands none = st;
  none.amount = 0.0;
  EXPECT_TRUE(strand_links(none, 40, 440.0, 1).empty());
}

// A level law and a body response: the early level the fake measures is the sum of the partials'
// amplitudes in dB, so the regulation gain shows which note was measured.
struct Regulated : testing::Test {
  regulate::BodyResponse body;
  // Each key gets one law whose five levels all equal -30 + 0.1·key, so the target ignores
  // velocity and the gain shows which key's law was used; key 39, for example, targets -26.1.
  std::vector<LawLevels> law;
  // The keys passed to place, in call order.
  std::vector<std::size_t> placed;
  Regulated() {
    body.bin_hz = 10.0;
    for (std::size_t k = 0; k < KEYS; ++k) {
      const double l = -30.0 + 0.1 * static_cast<double>(k);
      law.push_back({l, l, l, l, l});
    }
  }
  VoiceHost host(const Model& m) {
    VoiceHost h = host_of(m);
    h.body = &body;
    h.law = &law;
    h.place = [this](std::size_t k, const NoteSpec& n) {
      placed.push_back(k);
      return centred(k, n);
    };
    h.early_level = [](const NoteSpec& n, const Placement&) { return early_of(n); };
    return h;
  }
  static double early_of(const NoteSpec& n) {
    double a = 0.0;
    for (const Partial& p : n.partials) a += p.amp;
    return 20.0 * std::log10(a);
  }
  // Recovers the gain on partial 0 by dividing its oscillator's real part by amp·cos(phase).
  static double gain_of(const Voice& v, const NoteSpec& n) {
    return v.partials[0].re / (n.partials[0].amp * std::cos(n.partials[0].phase));
  }
};

// The una corda voice, given key 39 for the note built at 60, must be regulated with law[39] and
// the early level of the same strike without una corda. The last check shows the two levels
// differ, so using the soft note's own level would fail.
TEST_F(Regulated, UnaCordaIsRegulatedAsTheSameStrikeWithoutIt) {
  const Model& m = plain_model();
  const VoiceHost h = host(m);
  const auto q = h.quality;
  const NoteSpec soft = m.note_touched(60, 90, true, q, 11, std::nullopt, 1);
  const NoteSpec plain = m.note_touched(60, 90, false, q, 11, std::nullopt, 1);
  const Voice v = make_voice(h, soft, {.key = 39, .velocity = 90, .una_corda = true, .note_seed = 11});
  const double want = law_gain(law[39], 90, early_of(plain), 1.0);
  EXPECT_NEAR(gain_of(v, soft), want, 1e-9);
  EXPECT_NE(early_of(plain), early_of(soft));
}

// The harmonic's gain uses law[29] and the early level of the same touch built with last argument
// 1. Placement runs for the played key 41 and then for key 29, and the voice records string 2.
TEST_F(Regulated, AHarmonicIsRegulatedOnItsOpenStringsKey) {
  const auto m = make_model(0, test_support::guitar());
  const VoiceHost h = host(*m);
  const NoteSpec note = m->note_touched(50, 100, false, h.quality, 4, {{2, 0}}, 2);
  const NoteSpec ref = m->note_touched(50, 100, false, h.quality, 4, {{2, 0}}, 1);
  const Voice v = make_voice(h, note,
                             {.key = 41, .velocity = 100, .note_seed = 4, .pluck = {{2, 0}},
                              .harmonic = Harmonic{2, 41, 50, 2}});
  EXPECT_NEAR(gain_of(v, note), law_gain(law[29], 100, early_of(ref), 1.0), 1e-9);
  EXPECT_EQ(placed, (std::vector<std::size_t>{41, 29}));
  EXPECT_EQ(v.string, std::optional<std::size_t>(2));
}

}  // namespace
}  // namespace ivorykit::stream::synth
