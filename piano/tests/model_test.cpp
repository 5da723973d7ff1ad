// Building the note model: its per-key gains, its seed character, its tables and transform
// plans; and the determinism of everything a strike is built from.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <numbers>
#include <sstream>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "dsp/fft.h"
#include "piano/model/model.h"
#include "piano/model/strike_step.h"
#include "piano/tables/attack.h"
#include "piano/tests/same_bits.h"
#include "testing/sample_hash.h"

namespace ivorykit::model {
namespace {

// This is a minimal ModelParts: one string per key at 0 cents and a flat board gain of two points,
// the fewest that Model::make accepts. The salt is 7.
ModelParts parts(params::Params p = {}) {
  ModelParts m;
  m.params = std::move(p);
  m.unison_cents.assign(KEYS, std::vector<double>{0.0});
  m.board_gain = {{4.6, 1.0}, {14.3, 1.0}};
  m.key_salt = 7;
  return m;
}

// Default parameters except hardness. A value that set rejects fails the calling test.
params::Params with_hardness(double h) {
  params::Params p;
  EXPECT_TRUE(p.set("hardness", h).ok());
  return p;
}

TEST(Model, QualitySettings) {
  // Draft and Regular share 24 modes and differ only in the last flag. Final raises the first two
  // fields to 160 and 3.
  EXPECT_EQ(QualitySettings::of(render::QualityLevel::Draft), (QualitySettings{24, 2, false}));
  EXPECT_EQ(QualitySettings::of(render::QualityLevel::Regular), (QualitySettings{24, 2, true}));
  EXPECT_EQ(QualitySettings::of(render::QualityLevel::Final), (QualitySettings{160, 3, true}));
}

// This is the same gain law as in the model_build tests, here for a model made straight from
// parts. It gives 0 dB up to key 58, then -13 × (k − 58)/29 dB, which is -13 dB at key 87.
TEST(Model, KeyGainEvensTheRuleSeries) {
  const auto m = Model::make(parts());
  for (std::size_t k = 0; k < KEYS; ++k) {
    const double e = m->rule_energy(k, m->hammer(k, 0.75, false));
    const double drop = k <= 58 ? 0.0 : -13.0 * (double(k) - 58.0) / 29.0;
    // For keys above 58 only the level in dB is checked, within 1e-12.
    EXPECT_NEAR(20 * std::log10(m->key_gain[k] * std::sqrt(e)), drop, 1e-12) << k;
    if (k <= 58) {
      EXPECT_EQ(m->key_gain[k], 1.0 / std::sqrt(e)) << k;
    }
  }
}

TEST(Model, KeyValuesAndSeedCharacter) {
  params::Params p;
  ASSERT_TRUE(p.set("seed", 31));
  ASSERT_TRUE(p.set("hardness", 0.2));
  // The model-wide hardness is 0.2. key_params gets 40 entries, for key indexes 0–39, each with
  // hardness 0.9.
  ModelParts mp = parts(p);
  // Per-key sets for the lower 40 keys only: the others read the model's values.
  for (std::size_t k = 0; k < 40; ++k) {
    params::Params kp = p;
    EXPECT_TRUE(kp.set("hardness", 0.9));
    mp.key_params.push_back(kp);
  }
  const auto m = Model::make(std::move(mp));
  EXPECT_EQ(m->key_value(39, Knob::hardness), 0.9);
  EXPECT_EQ(m->key_value(40, Knob::hardness), 0.2);
  // hammer with no hardness given must equal hammer_of with the key's own hardness: 0.9 below
  // index 40 and 0.2 from index 40 up.
  EXPECT_EQ(m->hammer(39, 0.5, false), m->hammer_of(39, 0.5, false, 0.9));
  EXPECT_EQ(m->hammer(40, 0.5, false), m->hammer_of(40, 0.5, false, 0.2));
  // seed_character depends on the parameters only, so a fresh call must give the model's strands
  // and voice exactly.
  const SeedCharacter ch = seed_character(m->params);
  EXPECT_EQ(m->strands, ch.strands);
  EXPECT_EQ(m->voice, ch.voice);
  // Seed 31 makes strands with a positive amount; seed 0 leaves them off.
  EXPECT_GT(m->strands.amount, 0.0);
  EXPECT_EQ(m->key_salt, 7u);
  // Every knob row found once reads what the name search reads.
  for (std::size_t i = 0; i < KNOB_NAMES.size(); ++i)
    EXPECT_EQ(knob(p, Knob(i)), p.get(KNOB_NAMES[i])) << KNOB_NAMES[i];
}

// The shortcuts of a strike give the bits of the plain forms: rule energies from factors worked
// out before (a shorter list than the partials, the rest computed), shapes of another key among
// them, and the kept energies at velocity 0.75 whether worked out now or read back.
TEST(Model, SharedFactorsAndKeptEnergiesKeepTheBits) {
  const auto m = Model::make(parts(with_hardness(0.3)));
  auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  // The keys cover both ends and the middle, each with and without the soft pedal.
  for (std::size_t k : {0u, 20u, 50u, 87u})
    for (bool una : {false, true}) {
      // There are three shapes: two at velocity 0.4 with different hardness, and one from the next
      // key up, clamped at 87, at velocity 0.9.
      const std::array<HammerShape, 3> shapes{
          m->hammer_of(k, 0.4, una, 0.55), m->hammer_of(k, 0.4, una, 0.3),
          m->hammer(std::min<std::size_t>(k + 1, 87), 0.9, una)};
      std::vector<ExcitationBase> bases;
      const double f0 = m->fundamental(k), B = m->inharmonicity_of(k);
      // Partial n is taken at n·f0·√(1 + B·n²). For example, n = 2 with B = 1e-4 gives
      // 2·f0·1.0002.
      for (std::size_t n = 1; n <= 40; ++n) {
        const double nn = double(n);
        bases.push_back(m->excitation_base(n, nn * f0 * std::sqrt(1.0 + B * nn * nn), k));
      }
      std::array<double, 3> plain{}, given{};
      m->rule_energies(k, shapes, plain);
      m->rule_energies(k, shapes, given, bases);
      // The energies are compared as bit patterns, so even a last-bit rounding difference between
      // the two paths fails.
      for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(bits(given[j]), bits(plain[j])) << k << j;
      const std::array<HammerShape, 2> still{m->hammer_of(k, 0.75, una, 0.3),
                                             m->hammer_of(k, 0.75, una, 0.55)};
      std::array<double, 2> want{};
      m->rule_energies(k, still, want);
      // The first pass may work out the energies and keep them, and the second reads them back.
      // Both must equal a fresh rule_energies at velocity 0.75 for hardness 0.3 and 0.55, in that
      // order.
      for (int pass = 0; pass < 2; ++pass) {
        const std::array<double, 2> kept = m->still_energies(k, una);
        EXPECT_EQ(bits(kept[0]), bits(want[0])) << k << una << pass;
        EXPECT_EQ(bits(kept[1]), bits(want[1])) << k << una << pass;
      }
    }
}

TEST(Model, StrikeCacheKeepsTheLastInsert) {
  const auto m = Model::make(parts());
  const StrikeKey key{40, 100, false, 24};
  // The model starts with an empty strike cache.
  EXPECT_EQ(m->cached_strike(key), nullptr);
  auto first = std::make_shared<const std::vector<std::pair<double, double>>>(
      std::vector<std::pair<double, double>>{{1.0, 0.5}});
  auto second = std::make_shared<const std::vector<std::pair<double, double>>>(
      std::vector<std::pair<double, double>>{{2.0, 0.25}});
  m->keep_strike(key, first);
  EXPECT_EQ(m->cached_strike(key), first);
  // A second keep_strike under an equal key replaces the first entry.
  m->keep_strike(key, second);
  EXPECT_EQ(m->cached_strike(key), second);
  // Keys that differ only in the flag or only in the last field are entries of their own.
  EXPECT_EQ(m->cached_strike({40, 100, true, 24}), nullptr);
  EXPECT_EQ(m->cached_strike({40, 100, false, 160}), nullptr);
}

TEST(Model, BoardGainNeedsTwoPairs) {
  ModelParts mp = parts();
  mp.board_gain = {{5.0, 1.0}};
  // With one board point, Model::make must abort with a message that contains "board_gain".
  EXPECT_DEATH((void)Model::make(std::move(mp)), "board_gain");
}

TEST(Model, StrikesPlanNoTransform) {
  params::Params p;
  // Every key gets its own pick_tau, from 0.1 at key 0 up by 0.2 per key.
  ASSERT_TRUE(p.set("pick_tau", 3.5));
  ModelParts mp = parts(p);
  mp.rate = 44100;
  for (std::size_t k = 0; k < KEYS; ++k) {
    params::Params kp = p;
    EXPECT_TRUE(kp.set("pick_tau", 0.1 + 0.2 * double(k)));
    mp.key_params.push_back(kp);
  }
  const auto m = Model::make(std::move(mp));
  // This counts the FFT plans made so far. No attack_residual call below may add one, so every
  // plan these calls need already exists once the model is made.
  const std::size_t plans = verra::dsp::fft_plans_made();
  for (std::size_t k = 0; k < KEYS; ++k) {
    for (const char* voicing : {"steel", "nylon"}) {
      residual::AttackInputs in(m->key_set(k));
      in.plucked = true;
      in.voicing = voicing;
      // The MIDI note is key index + 21, but never below 40.
      in.key = std::uint8_t(std::max<std::size_t>(k + 21, 40));
      in.rate = m->rate;
      in.rms = 0.1;
      (void)residual::attack_residual(in, false);
    }
  }
  // An unplucked piano residual at note 90 must return a result, and it may make no plan either.
  residual::AttackInputs piano(m->params);
  piano.key = 90;
  piano.rate = m->rate;
  piano.rms = 0.1;
  EXPECT_TRUE(residual::attack_residual(piano, false));
  EXPECT_EQ(verra::dsp::fft_plans_made(), plans);
}

template <typename T>
void add(std::string& bytes, const T& v) {
  // Only trivially copyable values are let in, so the appended bytes are the value itself.
  static_assert(std::is_trivially_copyable_v<T>);
  bytes.append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A digest of everything a strike is built from: the model's seed character and gains, a
// residual, a thump and a run of the mode step.
std::string fingerprint() {
  params::Params p;
  // A nonzero seed, variation seed, variation and body_vary give the strands and voice sets
  // something to digest.
  EXPECT_TRUE(p.set("seed", 987654321));
  EXPECT_TRUE(p.set("variation_seed", 5));
  EXPECT_TRUE(p.set("variation", 40));
  EXPECT_TRUE(p.set("body_vary", 5));
  const auto m = Model::make(parts(p));
  std::string b;
  for (double g : m->key_gain) add(b, g);
  for (const auto& oct : m->strands.octaves)
    for (const strands::Point& pt : oct) add(b, pt);
  for (const auto& key : m->strands.key_offsets)
    for (const strands::Point& pt : key) add(b, pt);
  for (const auto& key : m->strands.key_motion) add(b, key);
  add(b, m->strands.motion);
  add(b, m->strands.motion_time);
  add(b, m->strands.grain);
  for (const auto& set : m->voice.sets) add(b, set);
  residual::AttackInputs in(m->params);
  in.key = 84;
  in.velocity = 77;
  in.rms = 0.3;
  in.seed = 0x1234567;
  const auto r = residual::attack_residual(in, false);
  // The residual must have a right channel, since both channels are hashed.
  EXPECT_TRUE(r && r->right);
  b += verra::testing::samples_hash(r->left) + verra::testing::samples_hash(*r->right);
  // The same inputs are switched to a plucked nylon string at note 70 and 700 Hz, and the body
  // thump's partials are digested.
  in.plucked = true;
  in.voicing = "nylon";
  in.key = 70;
  in.f0 = 700;
  for (const Partial& q : residual::body_thump_of(in)) add(b, q);
  const auto tap_in = [&] {
    params::Params t = p;
    EXPECT_TRUE(t.set("pick_tau", 1.5));
    return t;
  }();
  // in.values points at tap_in, a copy with pick_tau 1.5. tap_in lives until the end of
  // fingerprint, so the pointer is still valid through the call below.
  in.values = &tap_in;
  const auto tap = residual::attack_residual(in, false);
  EXPECT_TRUE(tap);
  b += verra::testing::samples_hash(tap->left);
  std::vector<hammer::strike::StrikeMode> modes;
  std::vector<double> w, x(9, 0.0), u(9, 0.0);
  for (int i = 0; i < 9; ++i) {
    // There are nine modes at multiples of 110 Hz, with a step of 1/96000 s and weights 1/(i + 1).
    modes.push_back(
        hammer::strike::StrikeMode::of(2 * std::numbers::pi * 110 * (i + 1), 2.0 + i, 1.0 / 96000));
    w.push_back(1.0 / (i + 1));
  }
  // A sine force drives the modes for the first 400 steps and they run free for the last 1600.
  // Only the final x and u are hashed.
  for (int step = 0; step < 2000; ++step)
    hammer::strike::modes_step(modes, w, step < 400 ? 5.0 * std::sin(step / 127.0) : 0.0, 0.01, x,
                               u);
  for (double v : x) add(b, v);
  for (double v : u) add(b, v);
  // The byte string is reduced to a hex SHA-256, so two runs agree only if every appended bit
  // agrees.
  return verra::testing::sha256_hex(b.data(), b.size());
}

TEST(Model, SameInputsSameBitsOnThreadsProcessesAndPaths) {
  ivorykit::test_support::expect_same_bits_everywhere(fingerprint, "ivorykit_fingerprint");
}

}  // namespace
}  // namespace ivorykit::model
