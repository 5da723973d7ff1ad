// The seed character: the six seed settings, drawn from a seed or taken from the knobs, and the
// strands and tone curves built from them when the note model is made.
#pragma once

#include <cstdint>
#include <utility>

#include "piano/model/strands.h"
#include "piano/model/voice.h"
#include "piano/params/params.h"

namespace ivorykit::model {

struct Character {
  double seed_range = 0.0;     // 0..2: scale of the tone curves
  double seed_spread = 0.0;    // 0..2: strand amount
  double seed_depth = 0.0;     // 0..2: motion amount
  double seed_texture = 0.0;   // 0..2: grain
  double key_variation = 1.0;  // 0..4
  double attractor = 1.0;      // 0..2

  // Drawn from a seed at a strength in percent.
  static Character of(std::uint64_t seed, double strength);
  // The six knobs as set (no clamping).
  static Character knobs(const params::Params& values);
  bool operator==(const Character&) const = default;
};

// A seed value of the parameter set as an unsigned integer (negative and NaN give 0).
std::uint64_t seed_of(double value);

// The `seed` parameter and the share of the phase scatter its character takes over.
std::pair<std::uint64_t, double> character_share(const params::Params& values);

struct SeedCharacter {
  strands::Strands strands;
  voice::Voice voice;
};

// The strands and tone curves the instrument's values give.
SeedCharacter seed_character(const params::Params& values);

}  // namespace ivorykit::model
