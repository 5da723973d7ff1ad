// Turning a note recipe into a sounding voice: one oscillator per partial placed by its
// microphone triple and body share, the level regulation onto the engine's level law (or the
// body balance without one), the velocity gain, the links and onsets of the note's strands, the
// wander set-up, the band noise and the envelope values.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "piano/model/model.h"
#include "piano/model/note.h"
#include "piano/pool/spare_lists.h"
#include "piano/stream/synth/events.h"
#include "piano/stream/synth/synth_voice.h"
#include "piano/tables/body_response.h"

namespace ivorykit::stream::synth {

// Where a recipe's partials sound: one triple and one body share per partial.
struct Placement {
  std::vector<Triple> triples;
  std::vector<float> shares;
  // The note's oscillators once made, before any gain (their re, im are each partial's
  // amplitude·(cos φ, sin φ)); empty until then.
  std::span<const Osc> made{};
  // What the early level may reuse: the partials' indexes by rising frequency (ties in partial
  // order) and the body's tables read at each partial's frequency; either may be empty.
  std::vector<std::size_t> order{};
  std::vector<regulate::BinLook> looks{};
};

// Levels of one key in dB at the velocities 20, 45, 70, 95 and 120.
using LawLevels = std::array<double, 5>;

// What the engine lends a voice being made.
struct VoiceHost {
  const model::Model* model = nullptr;
  model::QualitySettings quality{};  // passed to every note_touched call
  double rate = 48000.0;
  bool stereo = false;       // stereo_spread > 0
  double rattle = 0.0;
  double regulation = 1.0;
  const regulate::BodyResponse* body = nullptr;  // none: no level regulation
  const std::vector<LawLevels>* law = nullptr;   // 88 keys, or none
  const std::array<double, 128>* velocity_gains = nullptr;  // none: gain 1
  // The triples and body shares of a recipe struck at a key index.
  std::function<Placement(std::size_t key, const model::NoteSpec& note)> place;
  // The level in dB the outputs hear over the first half second of a placed recipe.
  std::function<double(const model::NoteSpec& note, const Placement& where)> early_level;
  // Where the voice's oscillator list comes from; none: a new list.
  pool::SpareLists<Osc>* oscs = nullptr;
};

// The strike a voice is made for.
struct StrikeFacts {
  std::size_t key = 0;  // index 0..87
  std::size_t frame = 0;
  std::uint8_t velocity = 1;
  bool una_corda = false;
  std::uint64_t note_seed = 0;
  model::PluckChoice pluck{};          // (string, fret) in the plucked mode
  std::optional<Harmonic> harmonic{};  // a harmonic of a plucked string
  double damper_amount = 1.0;          // at the strike
};

// The level gain onto the law: the target level at velocity v, G = 10^((target − early)/20)
// clamped to 0.4..2.5, raised to `regulation`.
double law_gain(const LawLevels& levels, std::uint8_t v, double early_db, double regulation);
// The body balance of partials and their triples: the gain that makes the level through the body
// that of the smoothed course, clamped to 0.4..2.5, raised to `regulation`.
double body_balance(const regulate::BodyResponse& body, std::span<const model::Partial> partials,
                    std::span<const Triple> triples, double regulation);
// The strand links of a note at key index k with fundamental f0 (none when the link amount is 0).
std::vector<StrandLink> strand_links(const strands::Strands& st, std::size_t k, double f0,
                                     std::uint64_t note_seed);
// Each strand's onset (A, τ in s) at key index k with fundamental f0.
std::array<std::pair<double, double>, STRANDS> strand_onsets(const strands::Strands& st,
                                                             std::size_t k, double f0);
// The oscillator of one partial.
Osc osc_of(const model::Partial& p, const Triple& t, float share, std::uint8_t strand, double rate);

// What of a voice depends on when its strike falls (its start frame and the damper then), not on
// the strike's recipe: a voice made ahead of its strike takes these at the strike.
void stamp_strike(Voice& v, const StrikeFacts& strike);
// The voice of a recipe.
Voice make_voice(const VoiceHost& host, const model::NoteSpec& note, const StrikeFacts& strike);
// The same voice from a recipe that is not needed afterwards: its attack lists move into the
// voice (scaled in place by a velocity gain other than 1).
Voice make_voice(const VoiceHost& host, model::NoteSpec&& note, const StrikeFacts& strike);

}  // namespace ivorykit::stream::synth
