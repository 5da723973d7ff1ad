// A key-down's strike up to the note recipe: the note seed, a pending harmonic, the string and
// fret of the plucked mode, the note model's call, and what a new strike does to the voices of the
// same string or key.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "piano/model/model.h"
#include "piano/model/note.h"
#include "piano/pool/spare_lists.h"
#include "piano/stream/synth/lookahead.h"
#include "piano/stream/synth/synth_voice.h"
#include "piano/stream/synth/voice_make.h"

namespace ivorykit::stream::synth {

// Removes and returns the first entry of `list` whose `key` is `key` (the others keep their order).
template <class Entry>
std::optional<Entry> take_first(std::vector<Entry>& list, std::uint8_t key) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.key == key; });
  if (it == list.end()) return std::nullopt;
  Entry e = *it;
  list.erase(it);
  return e;
}

// The plucked strings still ringing under a finger, the sostenuto or the fully pressed pedal:
// string s is busy when a voice on it has a fade target above 0 and the damper amount is 0 or
// `held` says its key is held. Fills one flag per string.
void busy_strings(std::span<const Voice> voices, double damper,
                  const std::function<bool(std::size_t key)>& held, std::span<bool> busy);

// The recipe of a strike and where it sounds.
struct StrikeNote {
  model::NoteSpec note;
  model::PluckChoice pluck;               // (string, fret) in the plucked mode
  std::optional<Harmonic> harmonic;     // the harmonic that was played
};

// The recipe of MIDI key `key` (21..108): in the plucked mode a pending harmonic plays on its
// string at fret 0 (one whose open string lies below the keyboard plays a plain pluck), else the
// string `busy` leaves; a prepared note (never given with a harmonic) is used as it is. A recipe made here takes its
// attack lists from `lists` when given.
StrikeNote strike_note(const model::Model& m, const model::QualitySettings& quality,
                       std::uint8_t key, std::uint8_t velocity, bool una_corda, std::uint64_t seed,
                       std::optional<model::NoteSpec> prepared, std::optional<Harmonic> harmonic,
                       std::span<const bool> busy, pool::SpareLists<float>* lists = nullptr);

// A new strike's effect on the sounding voices: every voice on the plucked string fades out, and
// below a factor of 1 the struck key's voices fade toward their target times the factor.
void yield_voices(std::span<Voice> voices, std::optional<std::size_t> string, std::size_t key,
                  float restrike);

}  // namespace ivorykit::stream::synth
