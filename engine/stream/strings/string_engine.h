// The plucked-string engine: timed events in, stereo out. Notes are played as a guitarist or
// bassist would (strings and frets chosen, articulations, strums, lifted fingers), rendered as
// voices of damped partials into a mono string signal, then passed through the body, the
// amplifier, the equaliser and the room.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "amp/amp.h"
#include "dsp/conv.h"
#include "dsp/eq.h"
#include "engine/midi_events.h"
#include "engine/params.h"
#include "engine/stream/engine.h"
#include "engine/stream/stage_times.h"
#include "engine/stream/strings/noises.h"
#include "engine/stream/strings/pluck.h"
#include "engine/stream/strings/strums.h"
#include "engine/stream/strings/voice.h"

namespace fretverra_core::stream::strings {

// An articulation waiting for its key's next note-on (the payload of a NoteArt event).
struct PendingArt {
  uint8_t art = 0;
  uint8_t key = 0;
  uint8_t amount = 0;
  uint16_t time_ms = 0;
};

// A strummed string waiting for its frame.
struct Strike {
  uint64_t at = 0;
  uint64_t string = 0;
  double level_db = 0.0;
  uint8_t key = 0;
  uint8_t velocity = 0;
  uint8_t amount = 0;
  uint8_t art = 0;
};
static_assert(sizeof(Strike) == 32);

// A trill in progress: the voice on `string` alternates between the two notes.
struct Trill {
  uint64_t string = 0;
  uint64_t next = 0;  // frame of the next switch
  double level = 0.0;
  uint8_t key = 0;  // the key that started it
  std::array<uint8_t, 2> notes{};
  uint8_t which = 0;  // index of the note sounding now
};
static_assert(sizeof(Trill) == 32);

// The strum being gathered from its Strum event's following note-ons.
struct Gather {
  uint8_t direction = 0;
  uint8_t mode = 0;
  uint8_t count = 0;
  std::vector<std::pair<uint8_t, uint8_t>> notes;  // (key, velocity)
};

class StageTimer;

class StringEngine final : public Engine, private BlockStages {
 public:
  // Builds the engine for a parameter set, a sample rate and a seed; equal inputs build equal
  // engines. Slow (responses, transforms, the amplifier's warm-up): never on the sound thread.
  StringEngine(const params::Params& params, double sample_rate, uint64_t seed);
  ~StringEngine() override;
  StringEngine(StringEngine&&) noexcept;
  StringEngine& operator=(StringEngine&&) noexcept;

  // The playing-engine interface.
  void event(std::size_t offset, midi::EventKind kind) override;
  void process(std::span<float> left, std::span<float> right) override;
  bool pieces() override { return true; }
  void process_piece(std::span<float> left, std::span<float> right) override;
  bool idle() override;
  std::size_t active_voices() override { return voices.size(); }
  StageTimes take_parts() override;
  StageTimes last_piece() override { return last; }
  std::optional<RoomHandover> take_room() override;
  BlockStages* stages(std::size_t slots) override;

  // Renders n (0..1024) frames into both buffers, overwriting them. A call of 0 frames renders
  // nothing and keeps the queued events.
  void run(std::span<float> left, std::span<float> right, std::size_t n, bool piece);

  // Starts a note (or a strummed string when `strike` is given) at frame `now`.
  void play_on(uint8_t key, uint8_t velocity, uint8_t art, uint8_t amount,
               std::optional<std::pair<std::size_t, double>> strike, uint16_t time_ms);
  // Plays the strum being gathered, if any.
  void perform();
  // Lifts the fretting fingers from the notes only the sustain pedal holds.
  void lift_fingers(uint64_t t);
  // The small sound of a finger leaving a fret on `string`.
  void tick(std::size_t string, uint8_t velocity, double ratio);
  // How hard and busy the recent playing was, 0..1.
  double character() const;

  // The key's own pluck set-up (the engine's own when the sound has no keyboard curves), built
  // with the engine.
  const pluck::Setup& setup_for(uint8_t key) const;
  // Bytes the engine holds for its note starts: the voice pool and the working lists.
  std::size_t reserved_bytes() const;
  // Ends every voice and noise at once, their storage going back to the pools (for tools and
  // tests that start notes one after another from silence).
  void end_voices();
  // Voices the pool holds in all (sounding and spare).
  std::size_t pool_size() const { return voices.size() + spare_voices_.size(); }
  // Noises of the playing hand, heard from frame `now`.
  void click(double amplitude, double duration, bool differentiate);
  void squeak(std::size_t string, double from, double to, double duration, bool whole);

  // ---- state (open to the engine's tests and tools; only the owning thread touches it) ----
  std::optional<tubeverra::Amp> amp;
  pluck::Setup setup;
  params::Params params;
  std::vector<Voice> voices;
  std::vector<PendingArt> pending_arts;
  // The noises mixed into the string signal, with the noise generator's state.
  NoiseContext noise_cx;
  std::vector<Noise> body_noises;
  std::vector<Strike> strikes;
  std::vector<Trill> trills;
  std::vector<std::pair<uint64_t, uint8_t>> recent_ons;
  std::vector<double> recent_lengths;
  std::vector<std::pair<std::size_t, midi::EventKind>> queued;
  // A block's signal as the strings leave it: the mono string signal and, with a body, the body's
  // input (the string signal in 32 bits with the knocks and steps). Slot 0 serves `run`; the
  // others are the hand-over slots of the two stages.
  struct Signal {
    std::vector<double> mono;
    std::vector<float> body_in;
  };
  std::vector<Signal> signals;
  std::vector<float> body_out, body2_out;
  std::vector<double> right;
  std::string room_key;
  struct Body {
    conv::Convolver conv;
    float mix;
  };
  struct Body2 {
    conv::Convolver conv;
    float width;
  };
  std::optional<Body> body;
  std::optional<Body2> body2;
  std::optional<eq::Eq> eq;
  std::unique_ptr<room::Room> room;
  std::optional<Gather> gather;
  double auto_bend_rise;
  bool auto_bend_vibrato = false;
  double rate;
  double hand_at = 0.0;
  double finger_noise = 0.0, pluck_vary = 0.0, held_cents = 0.0, held_time = 0.0,
         held_level_db = 0.0, vibrato_grow = 0.0, strum_fall = 0.0, body_knock = 0.0,
         body_step = 0.0;
  uint64_t vary_rng = 0, place_rng = 0, auto_rng = 0;
  double rattle_db = 0.0, rattle_time = 0.0, place_vary = 0.0, strum_spread = 0.0, sympathy = 0.0,
         rise_time = 0.0;
  uint64_t now = 0;
  uint64_t clock = 0;
  std::array<uint64_t, 128> key_down{};
  uint64_t last_on = 0;
  double amp_drive = 0.42;
  StageTimes parts, last;
  std::optional<std::array<float, 128>> velocity_gain;
  float out_gain = 0.2f;
  bool sustain = false;
  bool keyboard = false;
  bool lift_on_chord = false;
  bool chord_latched = true;
  bool from_rest = false;
  bool room_taken = false;
  uint8_t lead_style = 0;
  uint64_t voices_taken_over = 0;  // note starts that found the voice pool spent

 private:
  // A lift tick to play once the voices have been gone through.
  struct LiftTick {
    std::size_t string;
    uint8_t velocity;
    double ratio;  // the note's present size over its size at birth
  };
  // The fretting finger leaves a sounding note at frame t: it rings out at its release time,
  // and a fretted note leaves a tick to play.
  static void lift_finger(Voice& v, uint64_t t, std::vector<LiftTick>& ticks);
  void apply(midi::EventKind e);
  void note_on(uint8_t key, uint8_t velocity);
  void note_off(uint8_t key);
  // The stages of a block, in order: the events with the voices rendered between them (the
  // strings), the body, the amplifier, the outputs (then the equaliser), the room.
  // The first of them makes the block's signal (the front of the two stages), the others turn
  // it into the output (the back).
  void play_events(std::size_t n, StageTimes& one, Signal& s);
  void output_stages(Signal& s, std::span<float> left, std::span<float> right_out, std::size_t n,
                     bool piece, StageTimer& timer);
  void run_body(Signal& s, std::size_t n, bool piece);
  void run_amp(Signal& s, std::size_t n);
  void to_outputs(const Signal& s, std::span<float> left, std::span<float> right_out,
                  std::size_t n);
  void run_room(std::span<float> left, std::span<float> right_out, std::size_t n, bool piece);
  void render_span(double* mono, std::size_t i, std::size_t end);
  // The two stages (BlockStages).
  void front(std::size_t slot) override;
  void back(std::size_t slot, std::span<float> left, std::span<float> right_out) override;
  bool front_idle() override;
  bool back_idle() override;
  void step_trill(std::size_t index);
  // The stages of a note start (`play_on`), in order. A legato articulation on the string that
  // sounds (false when no sounding string takes it); the string, with the natural harmonic it
  // sounds when one is asked; the stroke's random variation; the sounds the note stops; the
  // bridge's knock and step; the voice's random variation.
  struct StringPick {
    std::size_t string;
    unsigned harmonic;     // 1, or the natural harmonic's number
    uint8_t harmonic_key;  // the open string's key of a natural harmonic
  };
  bool play_legato(const pluck::Setup& s, uint8_t key, uint8_t velocity, uint8_t art, double a);
  StringPick pick_string(const pluck::Setup& s, uint8_t key, uint8_t art,
                         const std::optional<std::pair<std::size_t, double>>& strike);
  void vary_stroke(const pluck::Setup& s, pluck::Stroke& stroke);
  void stop_played(uint8_t key, std::size_t string, bool strummed);
  void bridge_noises(double peak, double sum);
  void vary_voice(Voice& v);
  // Articulation set-up of a new voice; appends it to `voices`.
  void articulate(Voice v, uint8_t art, uint8_t amount, uint16_t time_ms, std::size_t string,
                  int fret);
  // Its stages: the articulations shaped at more length. Those that leave a sound or a trill
  // beside the voice (the slides in, the trill) append the voice themselves.
  void slide_in(Voice& v, uint8_t amount, std::size_t string, int fret);
  void bend_then(Voice& v, uint8_t art, double a, double duration);
  void start_trill(Voice& v, uint8_t amount, std::size_t string);
  void vibrato_auto(Voice& v, double a);
  void slide_in_auto(Voice& v, std::size_t string, int fret);
  void bend_auto(Voice& v, double a, double duration);
  // Palm thump and rattle, queued as noises.
  void palm_thump(const pluck::Setup& s, double a, double peak);
  void rattle(double peak);
  void sympathetic(std::size_t chosen, uint8_t velocity, const pluck::Pluck& played);
  // The speed factor of an automatic slide (draws from the automatic articulations' stream).
  double slide_speed_factor();
  // Chooses the string for key K at the hand's position, moving the hand.
  std::size_t choose_string(const pluck::Strings& strings, uint8_t K);
  // Keyboard mode: at most 31 uncut voices besides the new note.
  void keep_newest_uncut();
  // A voice for a note start, from the pool. When the pool is spent the quietest sounding voice
  // is taken over, as a player's newest note covers a fading one: a note start never allocates.
  Voice take_voice(uint8_t key, std::size_t string, const pluck::Pluck& pluck);
  // Voices leaving the sound go back to the pool (the others keep their order).
  template <typename Pred>
  void retire_if(Pred pred);
  // Scratch storage reused by the block loop.
  std::vector<std::pair<std::size_t, midi::EventKind>> applying_;
  std::vector<double> fade_;
  // Storage for note starts, reserved when the engine is built (none is allocated on the sound
  // thread): the key set-ups, the voice pool and the working lists.
  std::vector<pluck::Setup> key_setups_;  // per key when the sound has keyboard curves
  std::vector<Voice> spare_voices_;
  pluck::Pluck pluck_, extra_pluck_, tick_pluck_, sym_pluck_;
  std::vector<pluck::Partial> kept_;
  std::vector<std::size_t> candidates_;
  std::vector<std::size_t> order_;
  std::vector<uint8_t> held_, struck_;
  Voicing voicing_;
  std::vector<Voiced> placed_;
  std::vector<StrikeTiming> timing_;
  std::vector<std::pair<uint8_t, uint8_t>> spare_notes_;
  std::vector<LiftTick> ticks_;
  struct SlideOut {
    std::size_t string;
    double semitones;
  };
  std::vector<SlideOut> slides_;
};

// Keeps, of note-ons of one key at one offset with nothing but note-ons between them, only the
// last: a string struck again at the very same sample sounds once (which bounds the work of a
// burst of thousands of note-ons on one tick to one start per key). The list is in play order.
void drop_restruck(std::vector<std::pair<std::size_t, midi::EventKind>>& events);

// Sum of the magnitudes of a voice's phasors.
double present_size(const Voice& v);
// Lets a voice go with the given minimum decay rate.
void cut_voice(Voice& v, double damping);

template <typename Pred>
void StringEngine::retire_if(Pred pred) {
  std::size_t w = 0;
  for (std::size_t r = 0; r < voices.size(); ++r) {
    if (pred(static_cast<const Voice&>(voices[r]))) {
      spare_voices_.push_back(std::move(voices[r]));
    } else {
      if (w != r) voices[w] = std::move(voices[r]);
      ++w;
    }
  }
  voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(w), voices.end());
}

}  // namespace fretverra_core::stream::strings
