// The piano engine: everything a playing piano (or the piano strings played by a pluck) keeps
// between two blocks, built in one go from a piano parameter set, a rate, a render quality, a
// seed and an optional plucked set-up.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "dsp/conv.h"
#include "dsp/eq.h"
#include "piano/dsp/room.h"
#include "piano/model/model.h"
#include "piano/model/pluck.h"
#include "piano/params/params.h"
#include "piano/params/quality.h"
#include "piano/stream/mics/mic_stage.h"
#include "piano/stream/synth/bank.h"
#include "piano/stream/synth/events.h"
#include "piano/stream/synth/lookahead.h"
#include "piano/stream/synth/segment.h"
#include "piano/stream/synth/strike_helpers.h"
#include "piano/stream/synth/sympathetic.h"
#include "piano/stream/synth/synth_voice.h"
#include "piano/stream/synth/voice_make.h"
#include "piano/stream/synth/voice_settings.h"
#include "piano/tables/body_response.h"

namespace ivorykit::stream::synth {

// Strikes whose lists an engine prepares when it is built: voices sounding at once from fast
// six-string strums (a strum's voices ring on for a few strums after it), and strikes whose
// attack lists are still playing (they last 0.4 s; most piano keys have none).
inline constexpr std::size_t WARM_STRIKES = 48;
inline constexpr std::size_t WARM_ATTACKS = 24;
// The most strikes of one piece handed to the strike helpers, and how long the engine's thread
// waits for a helper to finish a strike it started before making the strike itself (far less than
// the 1.5 ms allowed a prepared note: a helper's strike takes a few tenths of a millisecond).
inline constexpr std::size_t FORECASTS = 32;
inline constexpr std::chrono::microseconds HELPER_WAIT{400};
// Ring lists written at construction: the strikes of a ten-note chord, and a few more.
inline constexpr std::size_t RING_LISTS = 12;

using conv::Convolver;
using render::QualityLevel;

inline constexpr std::size_t BLOCK = 1024;

// The engine's equaliser: one section per band that filters, each with its zeroed state.
struct Equaliser {
  std::vector<eq::Section> sections;
  std::vector<std::array<double, 4>> states;
};

// The block buffers, each 1024 samples long.
struct BlockBuffers {
  std::vector<float> direct_left, direct_right, resonance_left, resonance_right, body_feed,
      strike_feed, body_less, body_bypass, body_left, body_right, mic_left, mic_right;
  std::vector<float> voice_left, voice_right, left_only, right_only, less_work, fade_work;
  BlockBuffers();
};

// A low cut's biquad, b0, b1, b2, a1, a2.
using LowCutCoefficients = std::array<float, 5>;

class SynthEngine {
 public:
  // Builds the engine. Construction takes time (impulse responses, caches) and may run on any
  // thread; the result is moved whole to the thread that plays it.
  static SynthEngine new_with(const params::Params& params, double rate, QualityLevel quality,
                              std::uint64_t seed, std::optional<pluck::PluckSetup> pluck);

  SynthEngine(SynthEngine&&) noexcept = default;
  SynthEngine& operator=(SynthEngine&&) noexcept = default;

  // Queues an event for the next block at min(offset, 1023).
  void event(std::size_t offset, midi::EventKind e);
  // Performs one event at `frame` of the block: key and pedal state. Keys outside 21..108 and
  // tags above 5 change nothing.
  void apply(std::size_t frame, midi::EventKind e);
  // Whether the engine would render silence now.
  bool idle() const;
  // Makes the next strike of `key` sound harmonic `number` of string `string` tuned to
  // `open_note`, replacing an earlier entry for the key.
  void set_harmonic(std::uint8_t key, std::uint8_t open_note, std::size_t string,
                    std::size_t number);
  // Announces a coming hammer strike; an engine with a plucked set-up ignores it.
  void prefetch(std::uint8_t key, std::uint8_t velocity);

  // Renders n frames (at most 1024) into left and right, applying the queued events at their
  // frames. A whole block (piece false) has n = 1024; a piece has the body and the room work on
  // exactly n frames. A call of 0 frames keeps the queue for the next call.
  void run(std::span<float> left, std::span<float> right, std::size_t n, bool piece);

  // The damper amount of the present sustain value.
  double damper() const { return damper_amount(sustain_depth); }

  // For a player that bends the strings (the plucked bridge): whether events wait in the
  // queue, and the sounding voices' key indexes (key − 21) and pitch offsets in cents.
  bool queued() const { return !queue.empty(); }
  std::size_t voice_count() const { return voices.size(); }
  std::size_t voice_key(std::size_t voice) const { return voices[voice].key; }
  void set_voice_cents(std::size_t voice, double cents) { voices[voice].detune_cents = cents; }

  // Owning fields.
  std::shared_ptr<const model::Model> model;
  std::optional<Ahead> ahead;
  // Read, never changed, once built: shared with the strike helpers that make voices.
  std::shared_ptr<const regulate::BodyResponse> body_response;
  std::optional<Bank> bank;
  std::shared_ptr<const std::vector<LawLevels>> level_law;  // 88 keys
  std::array<Convolver, 2> body;
  std::optional<room::Room> room;
  std::vector<std::pair<std::size_t, midi::EventKind>> queue;
  std::optional<Equaliser> eq;
  std::optional<mics::Mics> mics;
  BlockBuffers buffers;
  std::vector<Harmonic> harmonics;
  std::vector<Voice> voices;
  SegmentWork segment_work;
  // Attack and oscillator lists for strikes to write into: made at construction, then those of
  // earlier voices. Memory written for the first time costs a page fault per page, which a strum
  // on the sound thread cannot afford.
  pool::SpareLists<float> spare_samples;
  pool::SpareLists<Osc> spare_oscs;
  // Lists for the strings' rings that the strike helpers work out (with a bank in the resonance
  // model), so that they write no fresh pages either.
  pool::SpareLists<RingAdd> spare_rings;
  // The recipes of the piece's strikes that the strike helpers were asked for, by strike number
  // (room for FORECASTS made at construction).
  std::vector<NoteJob*> forecasts;
  // Room for one flag per plucked string (made at construction).
  std::unique_ptr<bool[]> busy_work;

  // Plain fields.
  double rate = 48000.0;
  std::uint64_t seed = 0;
  std::uint64_t strikes = 0;
  std::uint64_t forecasts_taken = 0;  // strikes whose recipe was forecast for the helpers
  std::uint64_t frames_done = 0;  // frames rendered so far: the release cutoff's grid
  NoteSettings note_context{24, 2, false};
  std::array<std::uint32_t, KEY_COUNT> down{};
  std::array<bool, KEY_COUNT> sostenuto_held{};
  bool una_corda = false;
  bool sostenuto = false;
  std::uint8_t sustain_depth = 0;
  std::uint32_t velocity_gains_on = 0;
  std::array<float, 128> velocity_gains{};
  std::uint32_t feed_mode = 0;
  float feed_gain = 1.1885022f;
  double resonance = 0.0;
  double string_ring = 0.0;
  bool resonance_model = false;
  double resonance_wash = 0.0;
  double wash_tone = 0.0;
  double stereo_low = 0.0;
  double stereo_spread = 0.0;
  double regulation = 0.0;
  double rattle = 0.0;
  bool key_phases = false;
  bool even_keys = false;
  std::pair<std::uint64_t, double> character{0, 0.0};
  float tone_match_share = 0.0f;
  float damper_base = 0.0f;
  float release_floor = 0.0f;
  float glide = 0.0f;
  float restrike_factor = 0.0f;
  float fast_glide = 0.0f;
  float body_low_keep = 0.0f;
  LowCutCoefficients low_cut{};
  std::array<std::array<float, 2>, 2> low_cut_state{};
  float output_gain = 0.0f;
  bool raw_output = false;
  // Whether the strikes of a piece may be worked out on the strike helpers (the same recipes).
  bool strike_helpers = true;

 private:
  SynthEngine(Convolver left, Convolver right);
  // A key down's note: its recipe (prepared ahead when one was), the voices it silences, and its
  // voice from `frame` on.
  void strike(std::size_t frame, std::uint8_t key, std::uint8_t velocity);
  // The prepared recipe of strike `seq` when its announcement matches the strike.
  std::optional<model::NoteSpec> take_prepared(std::uint64_t seq, std::uint8_t key,
                                               std::uint8_t velocity);
  // Asks the strike helpers for the recipes, voices and rings of the queued key downs when
  // there are two or more and no announcements wait: each strike's number, key, velocity and
  // soft pedal, the keys and pedals it finds, and a plucked strike's string (from the strings
  // busy before it) follow from the queue.
  void forecast_strikes();
  // The strike asked for under strike `seq` (its recipe, with its voice and rings when they were
  // made ahead), when it has the strike's inputs.
  std::optional<MadeStrike> take_forecast(std::uint64_t seq, std::uint8_t key,
                                          std::uint8_t velocity, const model::PluckChoice& pluck);
  // Lets go of the forecasts no strike took.
  void drop_forecasts();
  // The voices' room and spare lists for WARM_STRIKES strikes (WARM_ATTACKS with attack lists),
  // the plucked strings' flags, and the strike helpers started.
  void prepare_lists();
  // What making a voice reads of the engine.
  VoiceSettings voice_settings() const;
  // The plucked strings busy now, one flag per string (none without a plucked set-up).
  std::span<bool> busy_now();
  Spares spares() { return {spare_samples, spare_oscs, spare_rings}; }
  // The engine's own key and pedal state, to follow events.
  KeysAndPedals keys_and_pedals() {
    return {down, sostenuto_held, sostenuto, sustain_depth, una_corda};
  }
  // What the strings' answer to a strike reads, with the keys as they are then.
  StrikeStrings strings_at(const KeyState& keys) const;
  // The velocity gain the strings hear from a strike.
  double string_gain(std::uint8_t velocity) const;
  // Renders frames [first, last) of the sounding voices into the block buffers; `grid` when
  // `last` lies on the engine's 1024-frame grid.
  void render_segment(std::size_t first, std::size_t last, bool grid);
};

// The body's mode count at a quality: 320 at Final, else 80.
std::size_t body_mode_count(QualityLevel q);

// The equaliser of the eight eq_* gains; none when all are within 1e-6 dB of 0.
std::optional<Equaliser> equaliser_of(const params::Params& values, double rate);

}  // namespace ivorykit::stream::synth
