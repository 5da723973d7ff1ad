// A sounding string: a bank of exponentially damped phasors, two per partial of the pluck (the
// string's two directions of motion), and the slow control state that bends, vibratos, slides,
// wanders and damps it. The control state is applied at ticks every 32 samples of the voice's
// age; between ticks each oscillator costs one complex multiply per sample.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "engine/stream/strings/osc.h"
#include "engine/stream/strings/pluck.h"

namespace fretverra_core::stream::strings {

// The slow controls of a voice, each stepped once per control tick (32 samples, dt seconds).

// Random walks that keep a held note alive: the vibrato's rate and depth, the bend's wobble,
// and the held note's pitch and level.
struct Wander {
  double amount = 0.0;  // the walks' spread; 0 = none
  double vib_rate = 0.0;
  double vib_depth = 0.0;
  double bend = 0.0;
  double held = 0.0;
  double level = 0.0;
  double level_smooth = 0.0;
  uint64_t rng = 0x9e3779b97f4a7c15ULL;
  double held_cents = 0.6;     // the held pitch walk's size
  double held_time = 0.4;      // its time constant, s
  double held_level_db = 0.0;  // the held level walk's size
  void tick(double dt);
};

// A bend as a damped spring pulled toward `target` cents, after `hold` frames at rest; at frame
// `target_at` (0 = never) the target becomes `target_next`.
struct Bend {
  double cents = 0.0;
  double target = 0.0;
  double speed = 0.0;
  double omega = 6.72;
  double damping = 1.0;
  double hold_time = 0.25;
  uint64_t hold = 0;
  uint64_t target_at = 0;
  double target_next = 0.0;
  // One step of the spring; true when the wander may wobble the bend this tick.
  bool tick(double dt);
};

// Vibrato: a rise in pitch (never below the note) growing in over `ramp` seconds from `onset`,
// and a downward one that may join it from frame `down_start`.
struct Vibrato {
  double rate = 4.0;  // Hz
  double depth_scale = 1.0;
  double onset = 0.0;
  double ramp = 0.1;
  double phase = 0.0;
  double grow_time = 1.2;
  double depth = 0.0;  // cents; 0 = none
  bool smooth = false;
  double down_depth = 0.0;
  uint64_t down_start = 0;
  double down_phase = 0.0;
  double down_rate_scale = 0.85;
  // The upward vibrato at the voice's age, in cents, stepping its phase.
  double tick_up(uint64_t age, double sr, double dt, const Wander& w);
  bool down_on(uint64_t age) const { return down_depth > 0.0 && age >= down_start; }
  // The downward vibrato (when on), in cents to take off, stepping its phase.
  double tick_down(uint64_t age, double sr, double dt);
};

// A slide of `semitones` over `len` frames, in whole frets.
struct Slide {
  double semitones = 0.0;
  uint64_t len = 0;
  uint64_t pos = 0;
  struct Now {
    double cents = 0.0;
    double decay = 0.0;  // the extra loss while sliding, 1/s
  };
  Now tick();
};

// The pitch glide of a hard pluck: a share of the pitch falling away at `rate`.
struct Glide {
  double amount = 0.0;
  double rate = 0.0;
  double exp = std::bit_cast<double>(~uint64_t{0});  // cache: last exponent (NaN at first)
  // and e to its power
  double factor = 1.0;
  void tick(double sr);
};

class Voice {
 public:
  // Builds a voice from a pluck on string `string` for MIDI key `key`.
  Voice(uint8_t key, std::size_t string, const pluck::Pluck& pluck);
  // A silent voice with room for `oscillators` oscillators, kept in a pool for note starts.
  explicit Voice(std::size_t oscillators);
  // Becomes the voice Voice(key, string, pluck) builds, in this voice's storage: no allocation
  // while the pluck's oscillators fit the room it has.
  void restart(uint8_t key, std::size_t string, const pluck::Pluck& pluck);
  // Bytes of storage the voice holds.
  std::size_t reserved_bytes() const;

  // Whoever changes an oscillator's `freq` or `decay` sets `dirty`, so the next tick rebuilds
  // every step.

  // Re-excites the string: appends the oscillators of a voice built from `pluck` (same key and
  // string) and asks for a control update at the next sample. The reference level stays. A
  // pooled voice keeps to its room: when the new oscillators would not fit, the quietest of
  // those sounding make way first (a string re-excited again and again in a legato run hears
  // its newest strokes), so that a run never allocates.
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
  Vibrato vibrato;
  Bend bend;
  Slide slide;
  Glide glide;
  Wander wander;
  std::size_t string = 0;
  double pitch_exp = std::bit_cast<double>(
      ~uint64_t{0});  // pitch cache: last exponent (octaves) and 2 to its power
  double pitch_ratio = 1.0;
  double damping = 0.0;
  uint64_t lifted_at = ~uint64_t{0};
  double release = 0.0;
  double reference = 1e-12;
  uint64_t age = 0;
  uint64_t rise = 0;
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
  Voice() = default;
  // The constructor's work on a cleared voice.
  void begin(uint8_t key, std::size_t string, const pluck::Pluck& pluck);
  // Appends the oscillators of a pluck, less those too quiet against the pluck's own total;
  // returns that total (at least 1e-12).
  double push_oscs(const pluck::Pluck& pluck);
  void render_chunk(double* out, std::size_t n);
  // Stages of a tick besides the controls: the note let go when its time comes, the pruning of
  // oscillators too quiet to hear (kept steps move with them when `reuse`), and new steps.
  void release_when_due();
  void prune(bool reuse);
  void make_steps(double wscale, double dlev, double slide_decay, double dbend, bool mid,
                  double sr);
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
  // Drops the `drop` quietest oscillators, the others keeping their order.
  void make_room(std::size_t drop);

  StepInputs last_steps_{};
  std::size_t room_ = 0;        // oscillators a pooled voice holds at most; 0 = not pooled
  std::vector<double> angles_;  // working room of a tick: angles, sines, cosines, log gains
  bool steps_valid_ = false;
};

}  // namespace fretverra_core::stream::strings
