// A sounding string: a bank of exponentially damped phasors, two per partial of the pluck (the
// string's two directions of motion), and the slow control state that bends, vibratos, slides,
// wanders and damps it. The control state is applied at ticks every 32 samples of the voice's
// age; between ticks each oscillator costs one complex multiply per sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/stream/strings/pluck.h"

namespace fretverra_core::stream::strings {

// One damped phasor; its output is `im`.
struct Osc {
  double freq;     // base frequency in Hz, before pitch modulation
  double decay;    // amplitude decay rate in 1/s
  double re;       // phasor, real part
  double im;       // phasor, imaginary part (the output)
  double w;        // step angle (rad/sample) for which sin_w and cos_w hold; NaN at first
  double sin_w;
  double cos_w;
  double log_gain;  // per-sample log gain for which gain holds; NaN at first
  double gain;
};

// Per oscillator, the complex step of the current tick: (g·cos ω, g·sin ω).
struct Coef {
  double a;
  double b;
};

class Voice {
 public:
  // Builds a voice from a pluck on string `string` for MIDI key `key`.
  Voice(uint8_t key, std::size_t string, const pluck::Pluck& pluck);

  // Whoever changes an oscillator's `freq` or `decay` sets `dirty`, so the next tick rebuilds
  // every step.

  // Re-excites the string: appends the oscillators of a voice built from `pluck` (same key and
  // string) and asks for a control update at the next sample. The reference level stays.
  void add(const pluck::Pluck& pluck);

  // Adds the voice's next out.size() samples into `out` (never clears it).
  void render_whole(std::span<double> out, double sample_rate);

  // Runs one control update now (the render loop runs it on the 32-sample grid and when
  // `dirty` is set). Public so that tests can step a voice against a reference.
  void control(double sample_rate);
  // The number of oscillators a chunk renders: the smaller of the oscillator and step counts.
  std::size_t active() const { return oscs.size() < coefs.size() ? oscs.size() : coefs.size(); }

  std::vector<Osc> oscs;
  std::vector<Coef> coefs;
  double vib_rate = 4.0;
  double vib_depth_scale = 1.0;
  double vib_onset = 0.0;
  double vib_ramp = 0.1;
  double vib_phase = 0.0;
  double bend_omega = 6.72;
  double bend_damping = 1.0;
  double bend_hold_time = 0.25;
  double grow_time = 1.2;
  double wander = 0.0;
  double vib_rate_walk = 0.0;
  double vib_depth_walk = 0.0;
  double bend_walk = 0.0;
  double held_walk = 0.0;
  uint64_t rng = 0x9e3779b97f4a7c15ULL;
  double held_cents = 0.6;
  double held_time = 0.4;
  double held_level_db = 0.0;
  double level_walk = 0.0;
  double level_walk_smooth = 0.0;
  bool vib_smooth = false;
  std::size_t string = 0;
  double glide = 0.0;
  double glide_rate = 0.0;
  double pitch_exp;  // pitch cache: last exponent (octaves) and 2 to its power
  double pitch_ratio = 1.0;
  double glide_exp;  // glide cache: last exponent and e to its power
  double glide_factor = 1.0;
  double damping = 0.0;
  uint64_t lifted_at = ~uint64_t{0};
  double release = 0.0;
  double reference = 1e-12;
  uint64_t age = 0;
  uint64_t rise = 0;
  double bend = 0.0;
  double bend_target = 0.0;
  double bend_speed = 0.0;
  uint64_t bend_hold = 0;
  double vib_depth = 0.0;
  double slide_semitones = 0.0;
  uint64_t slide_len = 0;
  uint64_t slide_pos = 0;
  double vib2_depth = 0.0;
  uint64_t vib2_start = 0;
  double vib2_phase = 0.0;
  double vib2_rate_scale = 0.85;
  uint64_t target_at = 0;
  double target_next = 0.0;
  double slide_out = 0.0;
  uint64_t release_at = 0;
  double prev_level_db = 0.0;
  double mid_damping = 0.0;
  double prev_bend = 0.0;
  bool released = false;
  bool fretted = false;
  bool strummed = false;
  bool tick_voice = false;
  bool sympathetic = false;
  bool pedal_held = false;
  bool dirty = false;
  uint8_t key = 0;
  uint8_t lift_velocity = 64;

 private:
  void render_chunk(double* out, std::size_t n);
  // Step angles and their sines and cosines, recomputed where an angle changed.
  void update_angles(double wscale, double sr);

  // The voice-wide inputs of the last tick's steps. When a tick has the same ones (bit for bit)
  // and no oscillator was added or changed (`dirty` clear), every step is what it was.
  struct StepInputs {
    double wscale, dlev, damping, slide_decay, dbend, rate, mid_damping;
    bool mid;
    uint8_t key;
    bool same_as(const StepInputs& o) const;
  };
  StepInputs last_steps_{};
  std::vector<double> angles_;  // working room of a tick: angles, sines, cosines, log gains
  bool steps_valid_ = false;
};

}  // namespace fretverra_core::stream::strings
