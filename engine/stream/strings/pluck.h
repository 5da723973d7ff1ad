// The pluck: what a sound's parameters say about plucking, string losses and the pickup
// (`Setup`), the per-note settings of one stroke (`Stroke`), and the result of a pluck, the
// string's partials with the voice-wide values a voice starts from (`Pluck`).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/stream/strings/string_set.h"

namespace fretverra_core::params {
struct Params;
}

namespace fretverra_core::pluck {

// One partial of a plucked string: frequency in Hz, amplitude, amplitude decay rate in 1/s.
struct Partial {
  double freq = 0.0;
  double amp = 0.0;
  double decay = 0.0;
};

// A pluck's partial list and the voice-wide values that go with it.
// The most partials one pluck gives: three entries for each of the string's partials.
inline constexpr unsigned kMaxPartials = 96;
inline constexpr std::size_t kMostPartials = 3 * kMaxPartials;

struct Pluck {
  std::vector<Partial> partials;
  double double_share = 0.0;  // share of each partial's amplitude in the second oscillator
  double polar_ratio = 1.0;   // frequency ratio of the second direction of motion
  double double_ratio = 1.0;  // decay ratio of the second oscillator
  double glide = 0.0;         // initial pitch-glide ratio minus one
  double release = 0.0;       // ring time after the string is released, s
  double life = 0.0;          // string life: variation of the two oscillators of a partial
  std::size_t string = 0;     // string index
};

// Per-note settings of one stroke.
struct Stroke {
  bool point_set = false;
  double point = 0.0;  // pluck point, share of the open length from the bridge
  bool double_set = false;
  double double_share = 0.0;
  double double_ratio = 0.0;
  bool contact_set = false;
  double contact_damping = 0.0;  // extra decay at full coupling, 1/s
  double contact_place = 0.0;    // centre, share of the open length from the bridge
  double contact_width = 0.0;    // width, share of the open length
  double width_scale = 1.0;      // factor on the width of the finger or pick
  double level = 0.0;            // dB
  double extra_decay = 0.0;      // 1/s, added to every partial
  unsigned harmonic = 0;         // 0 or 1: ordinary; n >= 2: touched at 1/n of the length
  double bright_ramp = 0.0;
  bool key_set = false;
  uint8_t key = 0;
};

// A body mode kept for the string's energy loss into the body near its resonances.
struct KnockMode {
  double freq = 0.0;
  double amp = 0.0;  // |amplitude|
  double q = 0.0;    // π·frequency·ring time/6.907
};

class Setup {
 public:
  Setup() = default;
  // Reads the parameter values (one per table row, in table order) by name.
  explicit Setup(std::span<const double> values);

  // The string's partials for one pluck. `string` must be below the number of strings.
  Pluck pluck_with(uint8_t key, uint8_t velocity, std::size_t string, double sample_rate,
                   const Stroke& stroke) const;
  // The same into `out`, reusing its storage: no allocation once its partial list has room for
  // kMostPartials.
  void pluck_into(uint8_t key, uint8_t velocity, std::size_t string, double sample_rate,
                  const Stroke& stroke, Pluck& out) const;
  // The pickup's electrical response at frequency f (Hz): a positive gain.
  double pickup_gain(double f) const;

  Strings strings;
  std::vector<KnockMode> knock_modes;
  double tuning = 0.0;
  double pluck_point = 0.0;
  double pluck_soft = 0.0;
  double pluck_dynamics = 0.0;
  double dynamic_range = 0.0;
  double string_sustain = 0.0;
  double string_hf = 0.0;
  double plain_sustain = 0.0;
  double plain_hf = 0.0;
  double plain_knee = 0.0;
  double plain_bend = 0.0;
  double wound_bend = 0.0;
  double flesh = 0.0;
  double pick_attack = 0.0;
  double pick_attack_rate = 0.0;
  double pick_attack_hz = 0.0;
  double low_fast = 0.0;
  double low_fast_rate = 0.0;
  double life = 0.0;
  double stiffness = 0.0;
  double polar = 0.0;
  double double_share = 0.0;
  double glide = 0.0;
  double release = 0.0;
  double pickup_mix = 0.0;
  double pickup_point = 0.0;
  double pickup_width = 0.0;
  double pickup_coils = 0.0;
  double pickup_aperture = 0.0;
  double spread = 0.0;
  double pickup_hz = 0.0;
  double pickup_q = 0.0;
  double pickup_tone = 0.0;
  double body_loss = 0.0;
  bool pickup_circuit_on = false;
  bool piezo = false;
};

// A key's own set-up: `own` (the engine's) when the parameters carry no keyboard curves, else a
// set-up of the parameters with every curve applied at the key.
Setup setup_for(const params::Params& p, const Setup& own, uint8_t key);

}  // namespace fretverra_core::pluck
