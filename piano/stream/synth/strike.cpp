/*
 * Decides what a key-down sounds: which plucked strings are still busy, the recipe of a strike
 * (from a prepared spec, a harmonic or a chosen string and fret), and how a new strike fades the
 * voices on the same string or key.
 */
#include "piano/stream/synth/strike.h"

#include <algorithm>

namespace ivorykit::stream::synth {

void busy_strings(std::span<const Voice> voices, double damper,
                  const std::function<bool(std::size_t key)>& held, std::span<bool> busy) {
  std::fill(busy.begin(), busy.end(), false);
  for (const Voice& v : voices) {
    // A voice with no string, a string beyond the flag list, or a fade target of 0 or NaN leaves
    // its string free.
    if (!v.string || *v.string >= busy.size() || !(v.fade_target > 0.0f)) continue;
    // With the damper amount at 0, every ringing voice counts, whatever its key.
    if (damper == 0.0 || held(v.key)) busy[*v.string] = true;
  }
}

StrikeNote strike_note(const model::Model& m, const model::QualitySettings& quality,
                       std::uint8_t key, std::uint8_t velocity, bool una_corda, std::uint64_t seed,
                       std::optional<model::NoteSpec> prepared, std::optional<Harmonic> harmonic,
                       std::span<const bool> busy, pool::SpareLists<float>* lists) {
  StrikeNote out;
  // Outside the plucked mode a pending harmonic is ignored and the pluck choice stays empty.
  if (!m.pluck) {
    out.note =
        prepared ? std::move(*prepared)
                 : m.note_touched(key, velocity, una_corda, quality, seed, std::nullopt, 1, lists,
                                  true);
    return out;
  }
  // The level reference of a harmonic is its open string's key, which must lie on the keyboard.
  if (harmonic && harmonic->open_note >= 21) {
    out.pluck = {{harmonic->string, 0}};
    out.harmonic = harmonic;
    // Built on the open string's key with the harmonic's number; a prepared note is not used on
    // this path.
    out.note = m.note_touched(harmonic->open_note, velocity, una_corda, quality, seed, out.pluck,
                              harmonic->number, lists, true);
    return out;
  }
  // The prepared-note path below still takes this chosen string and fret.
  const auto [string, fret] = m.pluck->choose(key, busy);
  out.pluck = {{string, fret}};
  out.note = prepared ? std::move(*prepared)
                      : m.note_touched(key, velocity, una_corda, quality, seed, out.pluck, 1,
                                       lists, true);
  return out;
}

void yield_voices(std::span<Voice> voices, std::optional<std::size_t> string, std::size_t key,
                  float restrike) {
  if (string) {
    // Inside this guard an unset string on a voice never matches the given one.
    for (Voice& v : voices)
      if (v.string == string) v.fade_target = 0.0f;
  }
  if (restrike < 1.0f) {
    // Factors multiply, so repeated strikes compound: 0.5 twice leaves a quarter of the target.
    for (Voice& v : voices)
      if (v.key == key) v.fade_target *= restrike;
  }
}

}  // namespace ivorykit::stream::synth
