// The seed character: worked values that fix the generators' states and order of draws, the
// construction paths, and its determinism.
#include <cmath>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "piano/model/character.h"
#include "piano/model/strands.h"
#include "piano/model/voice.h"

namespace ivorykit::model {
namespace {

using strands::Layout;
using strands::Strands;
using voice::Voice;

// Half a unit in the sixth decimal, so an EXPECT_NEAR with this tolerance passes exactly when the
// value rounds to the quoted six-decimal figure: 1.330512 accepts anything from 1.3305115 to
// 1.3305125.
constexpr double SIX = 5e-7;  // six decimals

// Character::of(1, 50) is pinned to six decimals, so any change to a generator's state or to the
// order of its draws moves at least one of these figures. The loop then checks the two ends of the
// character knob for several seeds.
TEST(SeedCharacter, CharacterOfWorkedValuesAndEnds) {
  const Character c = Character::of(1, 50);
  EXPECT_NEAR(c.seed_range, 1.330512, SIX);
  EXPECT_NEAR(c.seed_spread, 0.805593, SIX);
  EXPECT_NEAR(c.seed_depth, 1.279843, SIX);
  EXPECT_NEAR(c.seed_texture, 1.349394, SIX);
  EXPECT_NEAR(c.key_variation, 2.218090, SIX);
  EXPECT_NEAR(c.attractor, 0.725330, SIX);

  // The seeds include 0 and ~0ull, the two ends of the 64-bit range.
  for (std::uint64_t seed : {0ull, 1ull, 77ull, ~0ull}) {
    // At character 0 every seed tried gives the same neutral character: four zero seed fields,
    // then key_variation 1 and attractor 1.
    EXPECT_EQ(Character::of(seed, 0), (Character{0, 0, 0, 0, 1, 1}));
    // At character 100 the four seed fields stay within [1.2, 2.0], key_variation within [0, 4]
    // and attractor within [0, 2] for each seed tried.
    const Character top = Character::of(seed, 100);
    for (double v : {top.seed_range, top.seed_spread, top.seed_depth, top.seed_texture}) {
      EXPECT_GE(v, 1.2);
      EXPECT_LE(v, 2.0);
    }
    EXPECT_GE(top.key_variation, 0.0);
    EXPECT_LE(top.key_variation, 4.0);
    EXPECT_GE(top.attractor, 0.0);
    EXPECT_LE(top.attractor, 2.0);
  }
}

// With no seed set, character_share gives (0, 0.0) whatever the character knob holds. Once a seed
// is set, the table pins the share: it rises as character/100 up to 25, then climbs linearly to 1
// at 50 (37.5 lies midway, giving (0.25 + 1) / 2 = 0.625), and stays at 1 above that.
TEST(SeedCharacter, CharacterShare) {
  params::Params p;
  ASSERT_TRUE(p.set("character", 80));
  EXPECT_EQ(character_share(p), (std::pair<std::uint64_t, double>{0, 0.0}));
  // A fractional seed loses its fraction: 12345.9 gives seed 12345 in every row of the table.
  ASSERT_TRUE(p.set("seed", 12345.9));
  const std::pair<double, double> table[] = {{10, 0.1}, {25, 0.25}, {37.5, 0.625}, {50, 1},
                                             {80, 1},   {0, 0},     {100, 1}};
  for (auto [character, share] : table) {
    ASSERT_TRUE(p.set("character", character));
    auto [seed, s] = character_share(p);
    EXPECT_EQ(seed, 12345u);
    EXPECT_NEAR(s, share, 1e-15) << character;
  }
  // A negative seed value (outside the knob's range) counts as 0.
  p.values[params::Params::index("seed").value()] = -5;
  EXPECT_EQ(character_share(p).first, 0u);
  // seed_of maps NaN to 0, and 1e30, which lies above 2^64, to all ones.
  EXPECT_EQ(seed_of(std::nan("")), 0u);
  EXPECT_EQ(seed_of(1e30), ~0ull);
}

// With one group, six of the twenty slots (0, 6, 7, 12, 16 and 17) have no member, and each other
// slot belongs to group 0. The group's split, cents and decay exponent, and the first octave
// point, are pinned to six decimals.
TEST(SeedCharacter, LayoutWorkedValues) {
  const Layout one = Layout::make(1, 1);
  ASSERT_EQ(one.groups.size(), 1u);
  for (std::size_t j = 0; j < 20; ++j) {
    const bool free = j == 0 || j == 6 || j == 7 || j == 12 || j == 16 || j == 17;
    EXPECT_EQ(one.member[j].has_value(), !free) << j;
    if (!free) {
      EXPECT_EQ(*one.member[j], 0) << j;
    }
  }
  EXPECT_NEAR(one.groups[0].split_hz, 0.445793, SIX);
  EXPECT_NEAR(one.groups[0].cents, -2.997698, SIX);
  EXPECT_NEAR(one.groups[0].decay_exp, 0.506709, SIX);
  EXPECT_NEAR(one.octaves[0][0].x, 0.304946, SIX);
  EXPECT_NEAR(one.octaves[0][0].y, 0.357760, SIX);

  const Layout four = Layout::make(4, 1);
  ASSERT_EQ(four.groups.size(), 4u);
  // Expected group of each of the twenty slots when there are four groups; -1 marks a free slot,
  // which here means slots 11, 13, 15, 16 and 18.
  const int member[20] = {2, 3, 2, 0, 0, 2, 0, 1, 1, 0, 3, -1, 0, -1, 0, -1, -1, 2, -1, 3};
  for (std::size_t j = 0; j < 20; ++j)
    EXPECT_EQ(four.member[j] ? int(*four.member[j]) : -1, member[j]) << j;
  EXPECT_NEAR(four.groups[0].split_hz, 1.515491, SIX);
  EXPECT_NEAR(four.groups[0].cents, 2.102770, SIX);
  EXPECT_NEAR(four.groups[0].decay_exp, -0.475549, SIX);
}

// The first three strands' motion, motion time and grain, plus one key offset, one key turn and
// one key motion, are pinned for build(1, 0, 0, 1, 1, 1, 1, 1, 1). Voice::character(1, 0, 0, 1) is
// then pinned to a single set of weight 1 and scale 1.
TEST(SeedCharacter, StrandsAndVoiceWorkedValues) {
  const Strands s = Strands::build(1, 0, 0, 1, 1, 1, 1, 1, 1);
  const double motion[] = {0.674866, -0.466685, -0.580702};
  const double time[] = {0.381084, 0.392781, 0.392781};
  const double grain[] = {0.691931, 0.896828, 0.927126};
  for (std::size_t j = 0; j < 3; ++j) {
    EXPECT_NEAR(s.motion[j], motion[j], SIX);
    EXPECT_NEAR(s.motion_time[j], time[j], SIX);
    EXPECT_NEAR(s.grain[j], grain[j], SIX);
  }
  EXPECT_NEAR(s.key_offsets[0][0].x, 0.103045, SIX);
  EXPECT_NEAR(s.key_offsets[0][0].y, 0.058637, SIX);
  EXPECT_NEAR(s.key_turns[0].first, 5.128706, SIX);
  EXPECT_NEAR(s.key_turns[0].second, 0.899184, SIX);
  EXPECT_NEAR(s.key_motion[0][0], -0.136014, SIX);

  const Voice v = Voice::character(1, 0, 0, 1);
  ASSERT_EQ(v.sets.size(), 1u);
  EXPECT_EQ(v.sets[0].weight, 1.0);
  EXPECT_EQ(v.scale, 1.0);
  // Each row holds cycles, angle and weight, in that order, for the first two terms of the first
  // curve.
  const voice::Term want[] = {{0.543456, 1.396987, 0.488248}, {0.202070, 0.589069, 0.612319}};
  for (std::size_t i = 0; i < 2; ++i) {
    const voice::Term& t = v.sets[0].curves[0].terms[i];
    EXPECT_NEAR(t.cycles, want[i].cycles, SIX);
    EXPECT_NEAR(t.angle, want[i].angle, SIX);
    EXPECT_NEAR(t.weight, want[i].weight, SIX);
  }
  // Squared weights sum to 2 on every curve.
  for (const voice::Curve& c : v.sets[0].curves) {
    double sq = 0;
    for (const voice::Term& t : c.terms) sq += t.weight * t.weight;
    EXPECT_NEAR(sq, 2.0, 1e-12);
  }
}

// Checks how sums(i, f, 30) is assembled from the five curves. Level is 4·c0(x) +
// log2(i+1)·c3(kappa) + 2.5·sigma·c4(kappa), decay is 0.5·c1(x), and after is 3.5·c2(x). Here x
// counts octaves above 27.5 Hz and kappa is the third argument divided by 87.
TEST(SeedCharacter, ToneCurveSums) {
  const Voice one = Voice::character(21, 0, 0, 1);
  const auto& c = one.sets[0].curves;
  // For 880 Hz, x = log2(32) = 5 octaves; kappa = 30/87 ≈ 0.345.
  const double f = 880, x = std::log2(880 / 27.5), kappa = 30.0 / 87;
  for (std::size_t i : {0u, 1u, 6u, 7u}) {
    const voice::Sums s = one.sums(i, f, 30);
    // sigma alternates with i: i = 0 and i = 6 give +0.5, while i = 1 and i = 7 give -0.5.
    const double sigma = i % 2 == 0 ? 0.5 : -0.5;  // partial numbers 1, 3, 5, ... are even i
    EXPECT_NEAR(
        s.level,
        4 * c[0].at(x) + std::log2(double(i) + 1) * c[3].at(kappa) + 2.5 * sigma * c[4].at(kappa),
        1e-12);
    EXPECT_NEAR(s.decay, 0.5 * c[1].at(x), 1e-12);
    EXPECT_NEAR(s.after, 3.5 * c[2].at(x), 1e-12);
  }
  // Below 27.5 Hz the spectrum curves stand at their start; two sets add by weight.
  EXPECT_EQ(one.sums(2, 10, 5).decay, one.sums(2, 27.5, 5).decay);
  // Two sets are weighted 0.8 for the seed and 0.6 for variation seed 9, and 0.8² + 0.6² = 1. The
  // after sum is therefore the weighted sum of the two single-seed voices.
  const Voice two = Voice::character(21, 9, 0.6, 1);
  const Voice nine = Voice::character(9, 0, 0, 1);
  EXPECT_NEAR(two.sums(3, 500, 40).after,
              0.8 * one.sums(3, 500, 40).after + 0.6 * nine.sums(3, 500, 40).after, 1e-12);
}

// point(k, j) takes octave point k/12, moves toward the next octave by (k mod 12)/12, adds
// key_variation times key k's offset, and pulls the result back onto the unit circle when it lands
// outside. Key 87 = 7·12 + 3 therefore lies a quarter of the way from octave 7 to octave 8.
TEST(SeedCharacter, PointAndMotion) {
  const Strands s = Strands::build(9, 0, 0, 9, 1, 1, 1, 1, 1);
  auto near = [](strands::Point a, strands::Point b) {
    return std::hypot(a.x - b.x, a.y - b.y) < 1e-12;
  };
  auto plus = [&](strands::Point p, std::size_t k, std::size_t j) {
    strands::Point q{p.x + s.key_variation * s.key_offsets[k][j].x,
                     p.y + s.key_variation * s.key_offsets[k][j].y};
    const double r = std::hypot(q.x, q.y);
    // Points outside the unit circle are scaled back to radius 1; points inside it are left
    // unchanged.
    return r > 1 ? strands::Point{q.x / r, q.y / r} : q;
  };
  for (std::size_t j : {0u, 7u, 19u}) {
    EXPECT_TRUE(near(s.point(0, j), plus(s.octaves[0][j], 0, j)));
    EXPECT_TRUE(near(s.point(12, j), plus(s.octaves[1][j], 12, j)));
    const strands::Point a = s.octaves[7][j], b = s.octaves[8][j];
    EXPECT_TRUE(
        near(s.point(87, j), plus({a.x + 0.25 * (b.x - a.x), a.y + 0.25 * (b.y - a.y)}, 87, j)));
  }
  // There are twenty strands, so j = 20 is out of range and the call must abort.
  EXPECT_DEATH((void)s.point(3, 20), "");

  // The onset time scale g = clamp((261.6 / f0)^0.3, 0.4, 2.5).
  const auto at_c4 = s.motion_of(40, 261.6);
  const auto at_a0 = s.motion_of(40, 27.5);
  for (std::size_t j = 0; j < 20; ++j) {
    EXPECT_DOUBLE_EQ(at_c4[j].second, s.motion_time[j]);
    EXPECT_NEAR(at_a0[j].second / s.motion_time[j], std::pow(261.6 / 27.5, 0.3), 1e-12);
    EXPECT_NEAR(at_a0[j].second / s.motion_time[j], 1.97, 0.01);
    EXPECT_GE(at_c4[j].first, -0.9);
    EXPECT_LE(at_c4[j].first, 2.0);
  }
  // At 6000 Hz the raw factor is about 0.39, so it clamps to 0.4. At 10 Hz it is about 2.66, so it
  // clamps to 2.5.
  EXPECT_NEAR(s.motion_of(40, 6000)[0].second / s.motion_time[0], 0.4, 1e-15);
  EXPECT_NEAR(s.motion_of(40, 10)[0].second / s.motion_time[0], 2.5, 1e-15);
  // With the fifth argument at 0, every strand's motion has depth 0 and time 0.1, whatever the
  // frequency.
  const Strands off = Strands::build(9, 0, 0, 9, 0, 1, 1, 1, 1);
  for (auto [d, t] : off.motion_of(40, 100)) {
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(t, 0.1);
  }
}

// Changing the seventh argument (the attractor) from 0 to any of 0.5, 1, 3 or 7 leaves every drawn
// field equal. The attractor therefore takes no draws of its own and can only move the octave
// points.
TEST(SeedCharacter, AttractorMovesNoMotionGrainOrKeyDraw) {
  const Strands a = Strands::build(5, 0, 0, 5, 1, 1, 0, 1, 1);
  for (double attractor : {0.5, 1.0, 3.0, 7.0}) {
    const Strands b = Strands::build(5, 0, 0, 5, 1, 1, attractor, 1, 1);
    EXPECT_EQ(a.motion, b.motion);
    EXPECT_EQ(a.motion_time, b.motion_time);
    EXPECT_EQ(a.grain, b.grain);
    EXPECT_EQ(a.key_offsets, b.key_offsets);
    EXPECT_EQ(a.key_turns, b.key_turns);
    EXPECT_EQ(a.key_motion, b.key_motion);
    EXPECT_EQ(a.groups, b.groups);
    EXPECT_EQ(a.member, b.member);
  }
  // 3 and more pull alike; 0 leaves the drawn points.
  EXPECT_EQ(Layout::make(5, 3).octaves, Layout::make(5, 9).octaves);
  EXPECT_NE(Layout::make(5, 0).octaves, Layout::make(5, 1).octaves);
}

// Builds Params from name/value pairs. A name that set rejects is reported by name, and the rest
// are still applied.
params::Params with(std::initializer_list<std::pair<const char*, double>> set) {
  params::Params p;
  for (auto [name, v] : set) EXPECT_TRUE(p.set(name, v)) << name;
  return p;
}

TEST(SeedCharacter, ConstructionPaths) {
  // Neutral: no seed, no variation seed.
  {
    // Default params form the neutral character: strand amount, motion amount, every grain and the
    // voice scale are all zero.
    const SeedCharacter c = seed_character(params::Params());
    EXPECT_EQ(c.strands.amount, 0.0);
    EXPECT_EQ(c.strands.motion_amount, 0.0);
    for (double g : c.strands.grain) EXPECT_EQ(g, 0.0);
    EXPECT_EQ(c.voice.scale, 0.0);
  }
  // Seed, drawn character: the seed's character at `character`, blended toward the variation seed.
  {
    const auto p =
        with({{"seed", 11}, {"character", 40}, {"variation", 45}, {"variation_seed", 3}});
    const SeedCharacter c = seed_character(p);
    const Character ch = Character::of(11, 40);
    // Variation 45 enters the strands as 0.45 / 0.3 = 1.5 and the voice as 0.45. Every character
    // field comes from Character::of(11, 40).
    EXPECT_EQ(c.strands, Strands::build(11, 3, 0.45 / 0.3, 11, ch.seed_spread, ch.key_variation,
                                        ch.attractor, ch.seed_depth, ch.seed_texture));
    EXPECT_EQ(c.voice, Voice::character(11, 3, 0.45, ch.seed_range));
    // A variation seed with a nonzero variation adds a second curve set beside the seed's own.
    EXPECT_EQ(c.voice.sets.size(), 2u);
  }
  // Seed with knobs and a variation seed: the knob character.
  {
    const auto p = with({{"seed", 11},
                         {"seed_knobs", 1},
                         {"variation_seed", 3},
                         {"seed_spread", 0.7},
                         {"attractor", 1.5},
                         {"variation", 0}});
    const SeedCharacter c = seed_character(p);
    // On the knob path, seed_spread 0.7 and attractor 1.5 pass straight through, and the knobs
    // left unset enter as 1. With variation 0 only one set remains.
    EXPECT_EQ(c.strands, Strands::build(11, 3, 0, 11, 0.7, 1, 1.5, 1, 1));
    EXPECT_EQ(c.voice, Voice::character(11, 3, 0, 1));
    EXPECT_EQ(c.voice.sets.size(), 1u);
  }
  // Template path: the template's layout blended toward the seed, keys from the seed.
  {
    const auto p = with({{"seed", 11}, {"seed_knobs", 1}, {"template", 4}});
    const SeedCharacter c = seed_character(p);
    // The template 4 becomes the first argument and the seed 11 the second, at amount 1. The voice
    // weights are √0.91 ≈ 0.95394 and 0.3, whose squares sum to 1.
    EXPECT_EQ(c.strands, Strands::build(4, 11, 1, 11, 1, 1, 1, 1, 1));
    ASSERT_EQ(c.voice.sets.size(), 2u);
    EXPECT_EQ(c.voice.sets[0].weight, 0.9539392014169457);
    EXPECT_EQ(c.voice.sets[1].weight, 0.3);
    // The key offsets match seed 11 built alone, so the template does not change the per-key
    // draws.
    EXPECT_EQ(c.strands.key_offsets, Strands::build(11, 0, 0, 11, 1, 1, 1, 1, 1).key_offsets);
    // A template equal to the seed is no template.
    const auto same = with({{"seed", 11}, {"seed_knobs", 1}, {"template", 11}});
    const auto none = with({{"seed", 11}, {"seed_knobs", 1}});
    EXPECT_EQ(seed_character(same).strands, seed_character(none).strands);
    EXPECT_EQ(seed_character(same).voice, seed_character(none).voice);
    EXPECT_EQ(seed_character(same).voice.sets.size(), 1u);
  }
  // No seed, a variation seed: the variation seed's character scaled by the variation.
  {
    const auto p = with({{"variation_seed", 8}, {"variation", 50}});
    const SeedCharacter c = seed_character(p);
    const Character ch = Character::of(8, 50);
    EXPECT_EQ(
        c.strands,
        Strands::build(8, 0, 0, 8, 0.5 * ch.seed_spread, 1 + 0.5 * (ch.key_variation - 1),
                       1 + 0.5 * (ch.attractor - 1), 0.5 * ch.seed_depth, 0.5 * ch.seed_texture));
    EXPECT_EQ(c.voice.scale, 0.5 * ch.seed_range);
    const auto still = with({{"variation_seed", 8}, {"variation", 0}});
    // With no seed, variation 0 leaves the character neutral even though a variation seed is
    // present.
    EXPECT_EQ(seed_character(still).strands.amount, 0.0);
    EXPECT_EQ(seed_character(still).voice.scale, 0.0);
  }
  // `seed_spread` 0 switches off the motion and the grain too.
  {
    const auto p =
        with({{"seed", 11}, {"seed_knobs", 1}, {"variation_seed", 3}, {"seed_spread", 0}});
    const SeedCharacter c = seed_character(p);
    // A spread of 0 zeroes the motion amount and every grain as well as the spread.
    EXPECT_EQ(c.strands.motion_amount, 0.0);
    for (double g : c.strands.grain) EXPECT_EQ(g, 0.0);
  }
  // Variation 100: the curves are the variation seed's alone.
  {
    const auto p = with({{"seed", 11}, {"variation", 100}, {"variation_seed", 3}});
    const Voice v = seed_character(p).voice;
    ASSERT_EQ(v.sets.size(), 2u);
    // At variation 100 the seed's set keeps weight 0, and the second set equals variation seed 3's
    // character on its own.
    EXPECT_EQ(v.sets[0].weight, 0.0);
    EXPECT_EQ(v.sets[1].curves, Voice::character(3, 0, 0, 1).sets[0].curves);
  }
}

// Eight threads computing the same params must each match the reference exactly, so the result
// cannot depend on the thread that computes it.
TEST(SeedCharacter, SameSeedSameCharacterOnAnyThread) {
  const auto p = with({{"seed", 123456789}, {"variation_seed", 42}, {"variation", 30}});
  const SeedCharacter ref = seed_character(p);
  std::vector<SeedCharacter> got(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&, i] { got[i] = seed_character(p); });
  for (auto& t : threads) t.join();
  for (const SeedCharacter& c : got) {
    EXPECT_EQ(c.strands, ref.strands);
    EXPECT_EQ(c.voice, ref.voice);
  }
}

}  // namespace
}  // namespace ivorykit::model
