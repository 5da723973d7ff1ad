// The numbers behind the articulations: the pluck each articulation asks for, the lead styles'
// timing tables, the player's character, and the shape of an automatic bend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "base/random.h"
#include "engine/stream/strings/pluck.h"

namespace fretverra_core::stream::strings {

inline constexpr uint64_t GAMMA = 0x9e3779b97f4a7c15ULL;

// Settling time of the bend spring times its angular frequency, for damping ratio z.
inline double settle(double z) { return 2.917 * (z * z) - 0.4167 * z + 1.0; }

// The stroke an articulation asks for (amount 0..127); `harmonic` is the natural harmonic's
// number (2..6) and `open` the string's open note when a "harmonic" found one, else 0.
pluck::Stroke stroke_for(uint8_t art, uint8_t amount, unsigned harmonic, uint8_t open);

// One column of the lead-style tables.
struct LeadColumn {
  double slide_low, slide_high;
  double bend_energy;
  double onset_spread, onset_base;
  double ramp_spread, ramp_base;
  double rate_spread, rate_base;
  double depth;
  double distances[3];
  double slide_in_low, slide_in_high;
};
inline constexpr LeadColumn LEAD_COLUMNS[4] = {
    {0.75, 0.95, 0.51, 0.13, 0.12, 0.13, 0.12, 0.15, 0.8, 1.3, {2, 3, 3}, 0.07, 0.11},
    {0.9, 1.15, 0.27, 0.15, 0.2, 0.2, 0.2, 0.2, 1.1, 0.9, {1, 2, 3}, 0.09, 0.14},
    {1.05, 1.3, 0.12, 0.25, 0.35, 0.4, 0.5, 0.15, 0.9, 1.15, {1, 2, 2}, 0.12, 0.18},
    {0.85, 1.0, 0.42, 0.2, 0.3, 0.2, 0.3, 0.2, 1.2, 0.6, {1, 2, 2}, 0.08, 0.12},
};

// The column a lead style (1..4) plays, or without a style (0) the one the character picks.
std::size_t lead_column(uint8_t style, double character);

// The player's character from the recent note-ons (frame, velocity) and note lengths (s), at
// frame t.
double character_of(std::span<const std::pair<uint64_t, uint8_t>> recent_ons,
                    std::span<const double> recent_lengths, uint64_t t, double rate);

// Bass factor: softer automatic vibratos on a bass (lowest open note below key 36).
double bass_factor(const pluck::Strings& strings);

// The whole automatic bend, as the engine sets it on a voice.
struct AutoBend {
  double target = 0.0;  // first target, cents
  double hold = 0.0;    // s before the spring moves
  double damping = 1.0;
  double omega = 0.0;
  bool two_steps = false;
  double next_target = 0.0;  // second target, cents
  double next_at = 0.0;      // s
  bool vibrato = false;
  double vib2_depth = 0.0;
  double vib2_rate_scale = 0.0;
  double vib2_start = 0.0;  // s
  double rise = 0.0;        // rise time kept for the next bend
};

// Shapes an automatic bend. `rng` gives the uniform draws; `prev_rise` (NaN at first) and
// `prev_vibrato` are the last automatic bend's shape. `base` is the energy base (the style's,
// or 0.6 × character).
AutoBend auto_bend(uint8_t velocity, double amount_share, double duration, double base, double bass,
                   double prev_rise, bool prev_vibrato, verra::SplitMix64& rng);

}  // namespace fretverra_core::stream::strings
