// Making the engine's note model: unison strings and their detunes, per-key sets, the seed
// character's template mode, the rule scale and the soundboard's relative response.
#include <cmath>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "piano/model/model_build.h"

namespace ivorykit::model {
namespace {

params::Params with(std::initializer_list<std::pair<const char*, double>> values) {
  params::Params p;
  for (const auto& [name, v] : values) EXPECT_TRUE(p.set(name, v).ok()) << name;
  return p;
}

// Key indexes start at 0 for the lowest key, and the cases sit on both sides of each boundary:
// indexes 0–7 have one string, 8–27 two and 28 and up three. The default detune table must hold
// the same count for each key.
TEST(ModelBuild, StringCountsPerKey) {
  struct Case {
    std::size_t key, strings;
  };
  for (const Case c : {Case{0, 1}, Case{7, 1}, Case{8, 2}, Case{27, 2}, Case{28, 3}, Case{87, 3}}) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(strings_of(c.key), c.strings);
    EXPECT_EQ(detunes(params::Params{}, 5)[c.key].size(), c.strings);
  }
}

TEST(ModelBuild, DetunesSpreadEvenlyWithARandomPart) {
  // unison_register 0: the width is `unison` on every key.
  const params::Params loose = with({{"unison", 2.0}, {"unison_register", 0.0}, {"even_keys", 0.0}});
  // The two sets differ only in even_keys, so any difference between a and b comes from that
  // switch alone.
  params::Params even = loose;
  ASSERT_TRUE(even.set("even_keys", 1.0).ok());
  const auto a = detunes(loose, 11), b = detunes(even, 11);
  for (std::size_t k = 0; k < KEYS; ++k) {
    const std::size_t n = strings_of(k);
    for (std::size_t i = 0; i < n; ++i) {
      // c is the string's place in the even spread, from -0.5 to +0.5. For three strings it is
      // -0.5, 0 and 0.5, so with unison 2 the even part is -1, 0 and +1 cents. A single string
      // sits at 0.
      const double c = n == 1 ? 0.0 : double(i) / double(n - 1) - 0.5;
      // The drawn part, × 0.15 with even keys; the rest the even spread over ±w/2.
      EXPECT_NEAR(b[k][i] - c * 2.0, 0.15 * (a[k][i] - c * 2.0), 1e-12) << k << " " << i;
      // The drawn part of a loose detune stays within 3.464 × width × 0.25, about ±1.73 cents at
      // width 2.
      EXPECT_LE(std::fabs(a[k][i] - c * 2.0), 3.464 * 2.0 * 0.25 + 1e-12);
    }
  }
  // The engine's seed draws them; the `seed` parameter only the age records.
  EXPECT_NE(detunes(loose, 12), a);
  // The same salt with a different seed parameter must give a table equal to a.
  EXPECT_EQ(detunes(with({{"unison", 2.0}, {"unison_register", 0.0}, {"even_keys", 0.0},
                          {"seed", 99.0}}),
                    11),
            a);
  // The register widens the treble: key 87's width is four times key 0's at unison_register 1.
  const auto r = detunes(with({{"unison", 2.0}, {"unison_register", 1.0}, {"even_keys", 1.0}}), 11);
  const auto flat = detunes(with({{"unison", 2.0}, {"unison_register", 0.0}, {"even_keys", 1.0}}), 11);
  // The outer strings' difference includes the drawn parts as well, and the test requires it to
  // scale by exactly 4. So the drawn part grows with the width too.
  EXPECT_NEAR(r[87][2] - r[87][0], 4.0 * (flat[87][2] - flat[87][0]), 1e-12);
}

// With age 1, a key's detunes are the young ones plus 0.8 × the record's wobble. On an aged key,
// shift is also added to every string, and odd_shift to the one odd string.
TEST(ModelBuild, AgeAddsTheRecordsTerms) {
  const params::Params young = with({{"age", 0.0}, {"seed", 3.0}});
  params::Params other_seed = young;
  ASSERT_TRUE(other_seed.set("seed", 4.0).ok());
  EXPECT_EQ(detunes(young, 1), detunes(other_seed, 1));  // age 0: the records play no part
  const params::Params old = with({{"age", 1.0}, {"seed", 3.0}});
  const auto recs = unison_records(old);
  const auto d_old = detunes(old, 1), d_young = detunes(young, 1);
  for (std::size_t k = 0; k < KEYS; ++k) {
    const std::size_t n = strings_of(k);
    // odd_string must name one of the key's own strings.
    EXPECT_LT(recs[k].odd_string, n);
    for (std::size_t i = 0; i < n; ++i) {
      double want = d_young[k][i] + 0.8 * recs[k].wobble[i];
      if (recs[k].aged) {
        want += recs[k].shift;
        if (i == recs[k].odd_string) want += recs[k].odd_shift;
      }
      EXPECT_NEAR(d_old[k][i], want, 1e-9);
    }
  }
}

TEST(ModelBuild, KeySetsFollowTheCurves) {
  // Default parameters have no curves, and key_sets then returns no per-key sets at all.
  EXPECT_TRUE(key_sets(params::Params{}).empty());
  params::Params p;
  // Eight curve points over the keyboard. The -0.9 at the bottom takes key 0 below the range, so
  // the clamp shows on key 0.
  ASSERT_TRUE(p.set_curve("hardness", {-0.9, -0.2, 0, 0, 0, 0, 0.2, 0.9}).ok());
  const auto sets = key_sets(p);
  ASSERT_EQ(sets.size(), KEYS);
  const std::size_t row = *params::Params::index("hardness");
  for (std::size_t k = 0; k < KEYS; ++k) {
    // Each set holds resolved values and an empty curve list, so a key's values are not curved a
    // second time.
    EXPECT_TRUE(sets[k].curves.empty());
    for (std::size_t i = 0; i < params::PARAM_COUNT; ++i) {
      // at_key takes a MIDI note, key index + 21. Only the curved row may differ from the global
      // values.
      if (i == row) EXPECT_EQ(sets[k].values[i], p.at_key(i, int(k) + 21));
      else EXPECT_EQ(sets[k].values[i], p.values[i]);
    }
    EXPECT_GE(sets[k].values[row], params::PARAMS[row].min);
    EXPECT_LE(sets[k].values[row], params::PARAMS[row].max);
  }
  EXPECT_EQ(sets[0].values[row], params::PARAMS[row].min);  // clamped
}

TEST(ModelBuild, ModelCarriesTheResolvedSetRuleScaleAndPluck) {
  params::Params p = with({{"tone", 0.7}});
  const params::Params p1 = p.resolved();
  const auto board = dsp::soundboard_modes(7, 1.0);
  pluck::PluckSetup pl;
  pl.open_notes = {40, 45};
  pl.stiffness = {1e-4, 1e-4};
  const auto m = build_model(p1, 44100.0, 7, pl, board);
  EXPECT_EQ(m->params, p1.resolved());  // the macro counted twice
  EXPECT_EQ(m->rate, 44100.0);
  EXPECT_EQ(m->key_salt, 7u);
  ASSERT_TRUE(m->pluck);
  EXPECT_EQ(*m->pluck, pl);
  // The unison table is drawn with the salt 7 that build_model was given.
  EXPECT_EQ(m->unison_cents, detunes(m->params, 7));
  EXPECT_EQ(m->board_gain, board_response(board));
  for (std::size_t k = 0; k < KEYS; ++k) {
    // Up to key 58, the key gain brings the rule energy at velocity 0.75 to 0 dB. Above that, the
    // level falls linearly to -13 dB at key 87; for example, key 72 gives -13 × 14/29 ≈ -6.28 dB.
    const double e = m->rule_energy(k, m->hammer(k, 0.75, false));
    const double db = 20.0 * std::log10(m->key_gain[k] * std::sqrt(e));
    if (k <= 58) EXPECT_EQ(m->key_gain[k], 1.0 / std::sqrt(e)) << k;
    else EXPECT_NEAR(db, -13.0 * double(k - 58) / 29.0, 1e-9) << k;
  }
}

TEST(ModelBuild, TemplateMode) {
  const auto board = dsp::soundboard_modes(1, 1.0);
  struct Case {
    double templ;
    std::size_t entries;
  };
  // With seed 77, a template of 0 or of 77 leaves a single set of weight 1. Template 55 adds a
  // second set of weight 0.3 and changes the first set's weight.
  for (const Case c : {Case{0.0, 1}, Case{77.0, 1}, Case{55.0, 2}}) {
    SCOPED_TRACE(c.templ);
    const params::Params p =
        with({{"seed", 77.0}, {"seed_knobs", 1.0}, {"variation_seed", 0.0}, {"template", c.templ}});
    const auto m = build_model(p, 48000.0, 1, std::nullopt, board);
    ASSERT_EQ(m->voice.sets.size(), c.entries);
    if (c.entries == 1) {
      EXPECT_EQ(m->voice.sets[0].weight, 1.0);
    } else {
      EXPECT_DOUBLE_EQ(m->voice.sets[0].weight, 0.9539392014169457);
      EXPECT_DOUBLE_EQ(m->voice.sets[1].weight, 0.3);
    }
  }
}

TEST(ModelBuild, BoardResponseIsRelative) {
  const auto r = board_response(dsp::soundboard_modes(3, 1.0));
  // The 1200 points run over a log2 frequency axis and end at log2 of 20000 Hz. The first point is
  // checked to the bit.
  ASSERT_EQ(r.size(), 1200u);
  EXPECT_DOUBLE_EQ(r.front().first, 4.643856189774724);
  EXPECT_NEAR(r.back().first, std::log2(20000.0), 1e-9);
  // Every relative gain must be positive, so none of them can give -∞ dB.
  for (const auto& [lg, g] : r) EXPECT_GT(g, 0.0);
  // No modes: every magnitude is the floor, so every relative value is 1.
  for (const auto& [lg, g] : board_response({})) EXPECT_NEAR(g, 1.0, 1e-12);
}

}  // namespace
}  // namespace ivorykit::model
