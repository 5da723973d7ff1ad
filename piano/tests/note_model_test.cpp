// A strike's recipe: its laws and bounds over the keyboard, the felt hammer's energy, the
// determinism of the recipe, the strike cache, the allocations of a call and the edge cases of
// the set-up, the measured partials, the string partials and the attack components.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "piano/model/model.h"
#include "piano/model/note_model.h"
#include "piano/tables/voicing.h"
#include "piano/tests/same_bits.h"
#include "testing/alloc_hook.h"
#include "testing/sample_hash.h"

namespace ivorykit::model {
namespace {

// These match QualitySettings::of for Draft, Regular and Final: modes first, fine flag last.
constexpr QualitySettings DRAFT{24, 2, false}, REGULAR{24, 2, true}, FINAL{160, 3, true};

ModelParts parts(params::Params p = {}) {
  ModelParts m;
  m.params = std::move(p);
  // There are three unison strings per key, at 0, +0.7 and -0.6 cents.
  m.unison_cents.assign(KEYS, std::vector<double>{0.0, 0.7, -0.6});
  for (std::size_t i = 0; i < 64; ++i)
    m.board_gain.push_back({4.6 + 9.7 * double(i) / 63.0, 0.6 + 0.8 * std::fabs(std::sin(double(i)))});
  m.key_salt = 7;
  return m;
}

pluck::PluckSetup guitar(std::optional<std::string> voicing) {
  pluck::PluckSetup p;
  // Six strings with open MIDI notes from 40 to 64, the stiffness falling from the low string to
  // the high one.
  p.open_notes = {40, 45, 50, 55, 59, 64};
  p.stiffness = {1e-4, 8e-5, 6e-5, 5e-5, 3e-5, 2e-5};
  p.pluck_point = 0.2;
  p.softness = 0.004;
  p.voicing = std::move(voicing);
  return p;
}

params::Params with(std::initializer_list<std::pair<const char*, double>> kv) {
  params::Params p;
  for (const auto& [n, v] : kv) EXPECT_TRUE(p.set(n, v)) << n;
  return p;
}

// Wraps note_touched with the same tables it uses, here with FINAL quality, harmonic 1, no soft
// pedal and seed 5 by default.
NoteSpec strike(const Model& m, int key, int vel, const QualitySettings& q = FINAL,
                std::uint64_t harmonic = 1, bool una = false, std::uint64_t seed = 5) {
  return m.note_touched(std::uint8_t(key), std::uint8_t(vel), una, q, seed, std::nullopt, harmonic);
}

TEST(NoteModel, VelocityCurve) {
  EXPECT_EQ(curved_velocity(0.0, 64), 64);
  EXPECT_EQ(curved_velocity(0.0, 0), 0);  // no curve: untouched
  // A negative curve lowers middle velocities (64 becomes 45) yet lifts 0 to 1. A top velocity of
  // 127 stays 127, and a NaN curve acts as no curve.
  EXPECT_EQ(curved_velocity(-0.6, 64), 45);
  EXPECT_EQ(curved_velocity(-0.6, 0), 1);
  EXPECT_EQ(curved_velocity(0.6, 127), 127);
  EXPECT_EQ(curved_velocity(std::nan(""), 90), 90);
}

// The felt hammer hands the string at most the energy it brought.
TEST(NoteModel, FeltHammerCreatesNoEnergy) {
  const auto m = Model::make(parts());
  for (std::size_t k : {0, 20, 40, 60, 87})
    for (std::uint8_t v : {1, 40, 90, 127})
      for (bool una : {false, true}) {
        // Each run uses 160 modes. Its end energy may exceed the start by at most 1%, and it must
        // keep more than 5% of the start.
        const HammerRun r = run_hammer(*m, k, v, una, 160);
        ASSERT_FALSE(r.modes.empty());
        EXPECT_GT(r.start_energy, 0.0);
        EXPECT_LE(r.end_energy, r.start_energy * 1.01) << k << " " << int(v);
        EXPECT_GT(r.end_energy, 0.05 * r.start_energy) << k << " " << int(v);
        for (const auto& [a, ph] : r.modes) {
          EXPECT_TRUE(std::isfinite(a));
          // Each phase must lie in [0, 2π).
          EXPECT_GE(ph, 0.0);
          EXPECT_LT(ph, 2 * std::numbers::pi);
        }
      }
}

// A named instrument; an empty pluck setup means the piano.
struct Instrument {
  const char* name;
  std::optional<pluck::PluckSetup> pluck;
};

// Laws of every recipe over the keyboard with the stored tables.
TEST(NoteModel, LawsAndBoundsOverTheKeyboard) {
  const std::vector<Instrument> instruments{{"piano", std::nullopt},
                                            {"pluck", guitar(std::nullopt)},
                                            {"electric", guitar("electric")},
                                            {"steel", guitar("steel")},
                                            {"nylon", guitar("nylon")}};
  for (const Instrument& ins : instruments) {
    ModelParts mp = parts();
    mp.pluck = ins.pluck;
    const auto m = Model::make(mp);
    ASSERT_EQ(m->strands.amount, 0.0);  // seed 0: strands off
    // Frequencies are capped at 0.45 × rate or 20000 Hz, whichever is lower. At 44100 Hz, for
    // example, the cap is 19845 Hz.
    const double fcap = std::min(0.45 * m->rate, 20000.0);
    // Plucked instruments are checked on every third key, the piano on every key.
    for (std::size_t k = 0; k < KEYS; k += (ins.pluck ? 3 : 1))
      for (int vel : {1, 30, 64, 100, 127})
        for (const QualitySettings& q : {DRAFT, REGULAR, FINAL})
          for (bool una : {false, true}) {
            const std::uint8_t key = std::uint8_t(k + 21);
            // The harmonic step is 1, except on keys with k % 3 == 2, which take 1 + k % 4. So k =
            // 2 gives 3, k = 5 gives 2, k = 8 gives 1 and k = 11 gives 4.
            const std::uint64_t h = 1 + (k % 3 == 2 ? k % 4 : 0);
            std::size_t nstr = 0;
            // nstr receives the number of string partial records at the front of partials, ahead
            // of the other components.
            const NoteSpec s = note_with(*m, NoteTables::stored(), key, std::uint8_t(vel), una, q,
                                         k * 31 + std::uint64_t(vel), std::nullopt, h, &nstr);
            SCOPED_TRACE(std::string(ins.name) + " key " + std::to_string(key) + " vel " +
                         std::to_string(vel) + " modes " + std::to_string(q.modes));
            // strand_of gives one strand entry for each partial.
            ASSERT_EQ(s.strand_of.size(), s.partials.size());
            for (const Partial& p : s.partials) {
              ASSERT_LE(p.freq, fcap);
              ASSERT_TRUE(std::isfinite(p.amp));
              ASSERT_GE(p.amp, 1e-7);
              ASSERT_GT(p.decay, 0.0);
              ASSERT_GE(p.damp, 0.0);
            }
            double f0 = m->fundamental(k), B = m->inharmonicity_of(k);
            if (ins.pluck) {
              // A plucked note's B comes from the string that choose picks and is doubled every
              // six frets; fret 6, for example, gives 2 × the string's stiffness.
              const auto [st, fret] = ins.pluck->choose(key, {});
              B = ins.pluck->stiffness[st] * std::pow(2.0, double(fret) / 6.0);
            }
            // Expected frequencies use the first string's detune, so the check covers only the
            // first string's records.
            const double ratio = std::pow(2.0, m->unison_cents[k][0] / 1200.0);
            // With fine quality each partial has two records, so a step of 2 visits the first
            // record of each.
            const std::size_t step = q.fine ? 2 : 1;
            std::size_t last = 0;
            for (std::size_t i = 0; i < nstr; i += step) {
              const Partial& p = s.partials[i];
              const double approx = p.freq / (f0 * ratio);
              // n is the largest index whose stiff frequency n·√(1 + B·n²) does not pass approx by
              // more than a relative 1e-7. It is found by rounding, then walking down, then
              // walking up.
              std::size_t n = std::max<std::size_t>(1, std::size_t(std::llround(approx)));
              while (n > 1 && double(n) * std::sqrt(1 + B * double(n * n)) > approx * 1.0000001) --n;
              while (double(n + 1) * std::sqrt(1 + B * double((n + 1) * (n + 1))) <= approx * 1.0000001) ++n;
              if (n <= last) break;  // the next string begins
              last = n;
              const double want = double(n) * f0 * std::sqrt(1.0 + B * double(n * n)) * ratio;
              ASSERT_NEAR(p.freq, want, 1e-12 * want) << "partial " << n;
              // Only multiples of the harmonic step may sound, so with h = 3 the indexes run 3, 6,
              // 9 and so on.
              ASSERT_EQ(n % h, 0u) << "harmonic " << h;
              if (q.fine) {
                // The first record of a pair may not decay more slowly than its partner.
                ASSERT_GE(p.decay, s.partials[i + 1].decay) << "partial " << n;
              }
            }
          }
  }
}

std::string fingerprint_of(const NoteSpec& s) {
  std::vector<unsigned char> b;
  auto add = [&](double v) {
    unsigned char c[8];
    std::memcpy(c, &v, 8);
    b.insert(b.end(), c, c + 8);
  };
  // Each double is added as its raw 8 bytes, so the digest changes on any bit.
  for (const Partial& p : s.partials) {
    add(p.freq), add(p.amp), add(p.decay), add(p.damp), add(p.phase);
  }
  for (auto x : s.strand_of) b.push_back(x);
  // A missing noise level is hashed as -1, which keeps it distinct from a level of 0.
  add(s.noise.value_or(-1.0));
  for (double v : {s.noise_cutoff, s.noise_time, s.attack_time, s.onset_time, s.knock_level,
                   s.knock_time, s.impact_level, s.rise_time, s.impact_time, s.pan, s.damper})
    add(v);
  for (const auto* ch : {&s.attack_left, &s.attack_right})
    if (*ch)
      for (float f : **ch) add(double(f));
  return verra::testing::sha256_hex(b.data(), b.size());
}

// A scripted set of recipes: a seeded piano and a plucked steel string.
std::string scripted() {
  params::Params p = with({{"seed", 42}, {"key_phases", 1}});
  const auto piano = Model::make(parts(p));
  ModelParts mp = parts(p);
  mp.pluck = guitar("steel");
  const auto steel = Model::make(mp);
  std::string all;
  for (int key : {21, 40, 60, 72, 88, 108})
    for (int vel : {20, 100}) {
      // Only key 60 of the piano gets the soft pedal. The steel string runs at REGULAR quality,
      // and with harmonic 2 on key 72.
      all += fingerprint_of(strike(*piano, key, vel, FINAL, 1, key == 60));
      all += fingerprint_of(strike(*steel, key, vel, REGULAR, key == 72 ? 2 : 1));
    }
  return verra::testing::sha256_hex(all.data(), all.size());
}

TEST(NoteModel, SameBitsOnThreadsProcessesAndPaths) {
  ivorykit::test_support::expect_same_bits_everywhere(scripted, "ivorykit_recipes");
}

TEST(NoteModel, GoldenRecipes) {
  // The fixed digest pins every byte of the scripted recipes. Any change to the numbers of a
  // strike changes it.
  EXPECT_EQ(scripted(), "78c27b1127000d522ad698c666f24d0235a7132e5ce1798a2a14cf48e87ab278");
}

TEST(NoteModel, CacheHitEqualsMiss) {
  const auto m = Model::make(parts());
  const NoteSpec miss = strike(*m, 50, 80);
  // The first strike leaves one cache entry. The repeated strike adds none, and its recipe must be
  // identical.
  EXPECT_EQ(m->strike_cache.size(), 1u);
  const NoteSpec hit = strike(*m, 50, 80);
  EXPECT_EQ(fingerprint_of(hit), fingerprint_of(miss));
  // A soft-pedal strike and another quality are entries of their own.
  (void)strike(*m, 50, 80, FINAL, 1, true);
  (void)strike(*m, 50, 80, DRAFT);
  // The soft-pedal strike and the DRAFT strike bring the cache to three entries.
  EXPECT_EQ(m->strike_cache.size(), 3u);
  // No hammer run without the hammer model, nor for a plucked string.
  const auto rules = Model::make(parts(with({{"hammer_model", 0}})));
  (void)strike(*rules, 50, 80);
  EXPECT_TRUE(rules->strike_cache.empty());
  ModelParts mp = parts();
  mp.pluck = guitar(std::nullopt);
  const auto plucked = Model::make(mp);
  (void)strike(*plucked, 50, 80);
  EXPECT_TRUE(plucked->strike_cache.empty());
}

// The recipe for a level alone is the full recipe without its attack rendering.
TEST(NoteModel, PartialsAloneEqualTheFullRecipe) {
  const auto piano = Model::make(parts());
  ModelParts mp = parts();
  mp.pluck = guitar("steel");
  const auto steel = Model::make(mp);
  for (const Model* m : {piano.get(), steel.get()})
    for (std::uint8_t key : {21, 60, 100})
      for (bool una : {false, true}) {
        NoteSpec full = m->note_touched(key, 127, una, FINAL, 7, std::nullopt, 1);
        const NoteSpec alone = m->note_partials(key, 127, una, FINAL, 7, std::nullopt, 1);
        // note_partials renders neither attack channel.
        EXPECT_FALSE(alone.attack_left || alone.attack_right);
        // Once the full recipe's attack channels are cleared, everything else must match to the
        // bit.
        full.attack_left.reset();
        full.attack_right.reset();
        EXPECT_EQ(fingerprint_of(alone), fingerprint_of(full)) << int(key) << " " << una;
      }
}

// After warming up, a call allocates the same few lists whatever its number of partials.
TEST(NoteModel, AllocationsDoNotGrowWithPartials) {
  const auto m = Model::make(parts());
  auto count = [&](const QualitySettings& q, int key) {
    (void)strike(*m, key, 90, q);  // fills the cache and the thread's working lists
    verra::testing::RealtimeScope rt;
    const NoteSpec s = strike(*m, key, 90, q);
    return std::pair{rt.allocations(), s.partials.size()};
  };
  (void)count(FINAL, 45);
  const auto small = count(DRAFT, 45);
  const auto large = count(FINAL, 45);
  // The FINAL recipe has more than twice as many partials as DRAFT, yet it must allocate exactly
  // as many times, and no more than 6.
  EXPECT_GT(large.second, 2 * small.second);
  EXPECT_EQ(large.first, small.first);
  EXPECT_LE(large.first, 6u) << large.first;
}

TEST(NoteModel, ToneMatchOffNeedsNoTables) {
  // With tone_match 0, the stored tables and an empty NoteTables must give the same recipe.
  const auto m = Model::make(parts(with({{"tone_match", 0}})));
  for (int key : {21, 60, 100}) {
    const NoteSpec a = strike(*m, key, 70);
    const NoteSpec b = note_with(*m, NoteTables{}, std::uint8_t(key), 70, false, FINAL, 5,
                                 std::nullopt, 1);
    EXPECT_EQ(fingerprint_of(a), fingerprint_of(b)) << key;
  }
  // Without any table a strike still makes a whole note.
  const auto full = Model::make(parts());
  // With tone_match at its default and no tables, key 60 still gets more than 100 partials.
  const NoteSpec c = note_with(*full, NoteTables{}, 60, 70, false, FINAL, 5, std::nullopt, 1);
  EXPECT_GT(c.partials.size(), 100u);
}

TEST(NoteModel, HarmonicZeroIsOne) {
  const auto m = Model::make(parts());
  // Harmonic 0 must give the same recipe as harmonic 1.
  EXPECT_EQ(fingerprint_of(strike(*m, 60, 70, FINAL, 0)), fingerprint_of(strike(*m, 60, 70, FINAL, 1)));
}

TEST(NoteModel, ShortKeyListsReadTheModelsValues) {
  params::Params p = with({{"hardness", 0.3}});
  ModelParts a = parts(p);
  ModelParts b = parts(p);
  // The ten key sets cover key indexes 0–9 (MIDI 21–30). Note 60 reads the model's hardness of 0.3
  // in both models, so its recipes match; note 25 is index 4 and reads 0.9, so its recipes differ.
  b.key_params.assign(10, with({{"hardness", 0.9}}));
  const auto ma = Model::make(a), mb = Model::make(b);
  EXPECT_EQ(fingerprint_of(strike(*ma, 60, 70)), fingerprint_of(strike(*mb, 60, 70)));
  EXPECT_NE(fingerprint_of(strike(*ma, 25, 70)), fingerprint_of(strike(*mb, 25, 70)));
}

TEST(NoteModel, ModesZeroMakesNoStringPartials) {
  const auto m = Model::make(parts());
  std::size_t n = 99;
  const NoteSpec s = note_with(*m, NoteTables::stored(), 60, 70, false, {0, 3, true}, 5,
                               std::nullopt, 1, &n);
  EXPECT_EQ(n, 0u);
}

TEST(NoteModel, OneStringBelowIndexEight) {
  const auto m = Model::make(parts(with({{"transient", 0}, {"phantom", 0}})));
  std::size_t n = 0;
  // Note 25 is key index 4, a one-string key. Transient and phantom are 0 so that only string
  // records lead the list.
  const NoteSpec s = note_with(*m, NoteTables::stored(), 25, 70, false, FINAL, 5, std::nullopt, 1, &n);
  // One string: frequencies rise through all string records.
  for (std::size_t i = 2; i < n; i += 2) EXPECT_GT(s.partials[i].freq, s.partials[i - 2].freq);
}

// Attack components and the recipe's scalars.
TEST(NoteModel, AttackComponents) {
  struct Case {
    const char* what;
    params::Params p;
    int key;
    bool noise;
  };
  // Key index is MIDI note − 21, so index 52 is note 73 and index 40 is note 61.
  const std::vector<Case> cases{
      {"no contact noise", with({{"hammer_noise", 0}}), 60, false},
      {"residual replaces noise from index 52", with({{"residual", 1}}), 73, false},
      {"no residual up to index 40", with({{"residual", 1}}), 61, true},
      {"rule noise", with({{"residual", 0}}), 90, true},
  };
  for (const Case& c : cases) {
    const auto m = Model::make(parts(c.p));
    const NoteSpec s = strike(*m, c.key, 90);
    EXPECT_EQ(s.noise.has_value(), c.noise) << c.what;
    if (c.noise) {
      EXPECT_GT(s.noise_cutoff, 0.0) << c.what;
    }
  }
  // Up to index 40 the rule noise keeps its whole level whatever the residual.
  const auto r0 = Model::make(parts(with({{"residual", 0}})));
  const auto r1 = Model::make(parts(with({{"residual", 1}})));
  // At note 61 the residual setting leaves the noise level unchanged.
  EXPECT_EQ(*strike(*r0, 61, 90).noise, *strike(*r1, 61, 90).noise);
  // Impact only from MIDI note 61 up.
  const auto m = Model::make(parts(with({{"impact", 1}})));
  EXPECT_EQ(strike(*m, 60, 90).impact_level, 0.0);
  EXPECT_GT(strike(*m, 61, 90).impact_level, 0.0);
  const NoteSpec lo = strike(*m, 21, 90), hi = strike(*m, 108, 90);
  // Pan runs from −width/2 at the lowest key to +width/2 at the highest.
  EXPECT_DOUBLE_EQ(lo.pan, -0.5 * m->value(Knob::width));
  EXPECT_DOUBLE_EQ(hi.pan, 0.5 * m->value(Knob::width));
  // The lowest key rises more slowly than the highest.
  EXPECT_GT(lo.rise_time, hi.rise_time);
  // A plucked note without a rise time comes up in 0.15 times its softness plus 0.5 ms.
  ModelParts mp = parts(with({{"pluck_rise", 0}}));
  mp.pluck = guitar(std::nullopt);
  const auto pl = Model::make(mp);
  const NoteSpec s = strike(*pl, 60, 90);
  // With softness 0.004, this gives 0.0006 + 0.0005 = 0.0011 s.
  EXPECT_DOUBLE_EQ(s.attack_time, 0.15 * 0.004 + 0.0005);
  EXPECT_EQ(s.onset_time, 0.0);
}

// A steel string's body thump comes last, outside the strands.
TEST(NoteModel, SteelThumpLast) {
  ModelParts mp = parts();
  mp.pluck = guitar("steel");
  const auto m = Model::make(mp);
  std::size_t n = 0;
  // Note 52 is struck at REGULAR quality.
  const NoteSpec s = note_with(*m, NoteTables::stored(), 52, 100, false, REGULAR, 5, std::nullopt, 1, &n);
  ASSERT_EQ(s.strand_of.size(), s.partials.size());
  // The last entry is NO_STRAND, so the thump follows strand motion in no way.
  EXPECT_EQ(s.strand_of.back(), NO_STRAND);
}

// A fixture voicing: a partial whose measured slow decay is far slower than its neighbours' is
// raised to half their median.
TEST(NoteModel, FixtureTableNeighbourFloor) {
  // Everything that could reshape the measured decays is switched off, so the only change left is
  // the neighbour floor.
  const auto m = Model::make(parts(with({{"tone_match", 1}, {"between_keys", 0}, {"purity", 0},
                                          {"bell", 0}, {"build_model", 0}, {"sustain", 1},
                                          {"hf_tilt", 0}, {"hf_sustain", 1}, {"velocity_curve", 0}})));
  const std::size_t k = 39;
  const double f0 = m->fundamental(k), B = m->inharmonicity_of(k);
  std::string freq, amp, decay;
  // The fixture has eight partials at stiff-string frequencies for key index 39, with amplitudes
  // of -3n dB. Partial 4's sigma_after is 0.01 and every other partial's is 1.
  for (int n = 1; n <= 8; ++n) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.17g", n * f0 * std::sqrt(1 + B * n * n));
    freq += (n > 1 ? "," : "") + std::string(buf);
    amp += (n > 1 ? ",-" : "-") + std::to_string(3 * n);
    decay += std::string(n > 1 ? "," : "") + R"({"sigma_after":)" + (n == 4 ? "0.01" : "1") +
             R"(,"prompt_ratio":3,"after_db":-12})";
  }
  auto v = voicing::Voicing::parse_with(R"({"velocities":[80],"notes":{"60":{"freq":[)" + freq +
                                        R"(],"amp_db":[[)" + amp + R"(]],"decay":[[)" + decay +
                                        "]]}}}");
  ASSERT_TRUE(v.ok()) << v.error();
  NoteTables tb;
  tb.c5 = &*v;
  // Quality {8, 1, true} keeps two records per partial. So partial n's aftersound is record 2n −
  // 1: partial 3 is record 5, partial 4 is record 7 and partial 5 is record 9.
  const NoteSpec s = note_with(*m, tb, 60, 80, false, {8, 1, true}, 5, std::nullopt, 1);
  ASSERT_GE(s.partials.size(), 16u);
  // Aftersound records of partials 3, 4 and 5 of the only string.
  EXPECT_NEAR(s.partials[5].decay, 1.0, 1e-12);
  // The neighbours' decays are all 1, so partial 4 is lifted from 0.01 to 0.5.
  EXPECT_NEAR(s.partials[7].decay, 0.5, 1e-12);
  EXPECT_NEAR(s.partials[9].decay, 1.0, 1e-12);
}

// The two polarizations and the unison strings' beat floor.
TEST(NoteModel, PolarizationsAndBeatFloor) {
  struct Case {
    const char* what;
    params::Params p;
    bool same_pair;     // prompt and aftersound records at one frequency
    int strings_meet;   // the second string's partials at the first string's frequencies (-1:
                        // not asked: bell 1 leaves the first string alone)
  };
  const std::vector<Case> cases{
      {"polarization 0", with({{"polarization", 0}, {"beat_model", 0}}), true, 1},
      {"bell 1", with({{"bell", 1}, {"beat_model", 0}}), true, -1},
      {"beat floor", with({{"polarization", 0}, {"beat_model", 1}}), true, 0},
      {"polarizations apart", with({{"polarization", 3}, {"bell", 0}, {"beat_model", 0}}), false, 1},
  };
  for (const Case& c : cases) {
    ModelParts mp = parts(c.p);
    // All unison detunes are 0, so any frequency gap comes from the polarizations or the beat
    // model.
    mp.unison_cents.assign(KEYS, std::vector<double>{0.0, 0.0, 0.0});
    const auto m = Model::make(mp);
    std::size_t n = 0;
    const NoteSpec s = note_with(*m, NoteTables::stored(), 60, 90, false, {8, 2, true}, 5,
                                 std::nullopt, 1, &n);
    ASSERT_GT(n, 0u) << c.what;
    bool same = true, meet = true;
    // For each partial, the check is whether its two records share one frequency.
    for (std::size_t i = 0; i < n; i += 2) same = same && s.partials[i].freq == s.partials[i + 1].freq;
    EXPECT_EQ(same, c.same_pair) << c.what;
    if (c.strings_meet < 0) continue;
    ASSERT_EQ(n % 4, 0u) << c.what;
    // Each record in the first half of the string records is set against the record n/2 later.
    for (std::size_t i = 0; i < n / 2; i += 2) meet = meet && s.partials[i].freq == s.partials[i + n / 2].freq;
    EXPECT_EQ(meet, c.strings_meet == 1) << c.what;
  }
}

// hammer_model 1 takes the felt-hammer run's amplitudes and phases, 0 the rule's amplitudes and
// no phase of its own.
TEST(NoteModel, HammerModelTakesTheRunsAmplitudesAndPhases) {
  auto spec = [](double hm) {
    // The recipes differ only in hammer_model. Both use key 21 (index 0), tone_match 0, 24 modes
    // and one string record per partial.
    const auto m = Model::make(parts(with({{"hammer_model", hm}, {"tone_match", 0}})));
    return note_with(*m, NoteTables::stored(), 21, 90, false, {24, 1, true}, 5, std::nullopt, 1);
  };
  const NoteSpec rule = spec(0), sim = spec(1);
  const auto m = Model::make(parts(with({{"tone_match", 0}})));
  // The run is given the curved velocity, so it sees the same velocity the strike uses.
  const HammerRun run = run_hammer(*m, 0, curved_velocity(m->value(Knob::velocity_curve), 90), false, 24);
  const double f0 = m->fundamental(0), B = m->inharmonicity_of(0);
  const HammerShape H = m->hammer(0, double(curved_velocity(m->value(Knob::velocity_curve), 90)) / 127.0, false);
  for (std::size_t i = 0; i < 10; ++i) {
    const double n = double(i + 1);
    const double fn = n * f0 * std::sqrt(1 + B * n * n);
    // Records come in pairs, so partial i + 1 sits at index 2i. Its frequency must be the
    // stiff-string value.
    ASSERT_NEAR(rule.partials[2 * i].freq, fn, 1e-9 * fn);
    const double ex = m->excitation(i + 1, fn, H);
    // The felt-hammer amplitude over the rule amplitude must equal the run's mode amplitude over
    // the rule excitation for the same hammer shape.
    EXPECT_NEAR(sim.partials[2 * i].amp / rule.partials[2 * i].amp, run.modes[i].first / ex,
                1e-9 * run.modes[i].first / ex) << n;
    // The phase difference must equal the run's phase for that mode.
    EXPECT_NEAR(sim.partials[2 * i].phase - rule.partials[2 * i].phase, run.modes[i].second, 1e-9) << n;
  }
}

}  // namespace
}  // namespace ivorykit::model
