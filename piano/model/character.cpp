// Seed settings and the construction of the seed character.
#include "piano/model/character.h"

#include <algorithm>
#include <array>

#include "base/convert.h"
#include "base/random.h"
#include "piano/model/knobs.h"

namespace ivorykit::model {

namespace {

// Piecewise linear through (0, 0), (0.1, 0.1), (0.25, 0.25), (0.5, 1), (1, top) for c in [0, 1].
double share_curve(double c, double top) {
  // Examples: c = 0.1 gives 0.1, c = 0.4 gives 0.7, and c = 0.75 with top 2 gives 1.5. Every
  // branch meets at 1 when c = 0.5, and top = 1 makes the curve flat above that.
  if (c <= 0.25) return c;
  if (c <= 0.5) return 0.25 + (c - 0.25) * (1.0 - 0.25) / 0.25;
  return 1.0 + (c - 0.5) * (top - 1.0) / 0.5;
}

}  // namespace

std::uint64_t seed_of(double value) { return verra::sat_cast<std::uint64_t>(value); }

// Six draws are made in a fixed order. Strength 50 gives b = 1 and strength 100 gives b = 2, so
// each of the first four settings is (0.6 to 1.4)·b, clamped to 0..2.
Character Character::of(std::uint64_t seed, double strength) {
  const double c = std::clamp(strength / 100.0, 0.0, 1.0);
  const double b = share_curve(c, 2.0);
  verra::SplitMix64 g(seed ^ 0x9e37bd1bd3345c14ULL);
  std::array<double, 6> u{};
  for (double& x : u) x = g.uniform();
  auto part = [&](double v) { return std::clamp((0.6 + 0.8 * v) * b, 0.0, 2.0); };
  // t is uniform on −1..1, with its positive side stretched threefold, so key_variation spans 1−c
  // to 1+3c (0 to 4 at full strength).
  const double t = 2.0 * u[4] - 1.0;
  return {part(u[0]),
          part(u[1]),
          part(u[2]),
          part(u[3]),
          1.0 + c * (t > 0.0 ? 3.0 * t : t),
          1.0 + c * (2.0 * u[5] - 1.0)};
}

Character Character::knobs(const params::Params& v) {
  return {knob(v, Knob::seed_range),   knob(v, Knob::seed_spread),   knob(v, Knob::seed_depth),
          knob(v, Knob::seed_texture), knob(v, Knob::key_variation), knob(v, Knob::attractor)};
}

std::pair<std::uint64_t, double> character_share(const params::Params& values) {
  const std::uint64_t seed = seed_of(knob(values, Knob::seed));
  // Seed 0 means no character and no share.
  if (seed == 0) return {0, 0.0};
  const double c = std::clamp(knob(values, Knob::character) / 100.0, 0.0, 1.0);
  // With top 1, any character of 50 or more gives the full share.
  return {seed, share_curve(c, 1.0)};
}

SeedCharacter seed_character(const params::Params& values) {
  const bool by_knobs = knob(values, Knob::seed_knobs) >= 0.5;
  const std::uint64_t S = seed_of(knob(values, Knob::seed));
  const std::uint64_t V = seed_of(knob(values, Knob::variation_seed));
  const double v = std::clamp(knob(values, Knob::variation) / 100.0, 0.0, 1.0);
  // Without a main seed only the variation acts. Its seed is used only when variation is above 0,
  // and every amount is scaled toward its neutral value by v, so v = 0 gives no spread, depth or
  // texture and key_variation 1.
  if (S == 0) {
    const Character ch = by_knobs ? Character::knobs(values) : Character::of(V, 50.0);
    const std::uint64_t s = v > 0.0 ? V : 0;
    return {strands::Strands::build(
                s, 0, 0.0, s, v * ch.seed_spread, 1.0 + v * (ch.key_variation - 1.0),
                1.0 + v * (ch.attractor - 1.0), v * ch.seed_depth, v * ch.seed_texture),
            voice::Voice::character(s, 0, 0.0, v * ch.seed_range)};
  }
  Character ch;
  // With a main seed, the character is drawn from S at the character strength, or taken from the
  // knobs when a variation seed is set.
  if (!by_knobs) {
    ch = Character::of(S, knob(values, Knob::character));
  } else if (V != 0) {
    ch = Character::knobs(values);
  } else {
    // The template path: the layout may come from another seed.
    const Character k = Character::knobs(values);
    const std::uint64_t T = seed_of(knob(values, Knob::template_));
    const std::uint64_t L = T != 0 ? T : S;
    // A template equal to the seed counts as no template, so no blend.
    const bool blends = T != 0 && T != S;
    return {strands::Strands::build(L, S, blends ? 1.0 : 0.0, S, k.seed_spread, k.key_variation,
                                    k.attractor, k.seed_depth, k.seed_texture),
            voice::Voice::character(L, S, 0.3, k.seed_range)};
  }
  // The blend is v/0.3 and is not clamped: v = 0.15 gives 0.5 and v = 0.3 gives 1.
  return {strands::Strands::build(S, V, v / 0.3, S, ch.seed_spread, ch.key_variation, ch.attractor,
                                  ch.seed_depth, ch.seed_texture),
          voice::Voice::character(S, V, v, ch.seed_range)};
}

}  // namespace ivorykit::model
