// The engine's sympathetic strings: the bank and its string table made at construction, each
// string's stereo place, the rings a voice drives when the pedal goes deeper, and the answer of
// the strings to a strike (rings in the resonator mode; excitation and wash otherwise).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "piano/model/model.h"
#include "piano/params/quality.h"
#include "piano/stream/synth/bank.h"
#include "piano/stream/synth/mics.h"
#include "piano/stream/synth/synth_voice.h"

namespace ivorykit::stream::synth {

// The key state the strings read: key-down counts, sostenuto-held flags, the sustain value.
struct KeyState {
  std::span<const std::uint32_t> down;
  std::span<const bool> sostenuto;
  std::uint8_t sustain_depth = 0;
  bool resting(std::size_t k) const { return down[k] == 0 && !sostenuto[k]; }
};

// A string's random place from its frequency and the seed: f² + g² + h² = 2, always the same
// for the same string and seed.
Triple string_place(double frequency, std::uint64_t seed, double spread, double low);
// The place of every string of a table: centred without spread, the microphones' triple of a
// single partial in the microphone mode (even_keys), else the random place.
std::vector<Triple> string_places(const StringTable& table, const SpreadSettings& spread);

// The bank of an engine: only at Final quality with resonance or string_ring above 0.
std::optional<Bank> make_bank(const model::Model& m, render::QualityLevel quality,
                              double resonance, double string_ring, const SpreadSettings& spread);

// Adds rings to the bank: two swelling oscillators per component, each string at its place,
// held by its key's damper (or free without one).
void ring_strings(Bank& bank, std::span<const sympathetic::Ring> rings, const KeyState& keys,
                  double rate);

// A voice driving the resting strings as the pedal goes from `last` to `depth` (P = 1 − D).
void drive_strings(Bank& bank, const Voice& voice, float depth, float last, float start_gain,
                   const KeyState& keys, double resonance, double wash_tone, double rate);

// What a strike's answer reads of the engine.
struct StrikeStrings {
  KeyState keys;
  double damper = 1.0;  // the damper amount at the strike
  double resonance = 0.0, string_ring = 0.0, wash = 0.0, wash_tone = 500.0;
  bool resonance_model = true;
  double rate = 48000.0;
};

// A ring's excitation worked out ahead: the item to add and its hold.
struct RingAdd {
  ItemAdd add;
  Hold hold;
};
// The excitations of `rings` worked out ahead (any thread; their keys hashed under the bank
// index's hash keys), and put into the bank at the strike with the keys' dampers then: the same
// items and phasors as ring_strings.
void ring_adds(std::span<const sympathetic::Ring> rings, const std::vector<Triple>& places,
               double rate, std::pair<std::uint64_t, std::uint64_t> hash_keys,
               std::vector<RingAdd>& out);
void put_rings(Bank& bank, std::span<const RingAdd> adds, const KeyState& keys);

// The lists a strike's drive of the strings works in, and the rings it leaves.
struct RingWork {
  std::vector<sympathetic::DrivePartial>& partials;
  std::vector<sympathetic::DrivePartial>& scratch;
  std::vector<sympathetic::Drive>& drives;
  std::vector<sympathetic::Ring>& rings;
};
// The bank's own work lists.
RingWork bank_work(Bank& bank);
// How strongly a strike drives each key's strings in the resonance model: the resonance amount
// on damped strings, less the damper's share on resting keys, and the undamped strings' ring.
sympathetic::KeyWeights strike_weights(const StrikeStrings& s);
// The rings a strike of key index `key` gives the strings in the resonance model.
void strike_rings(const StringTable& strings, std::span<const model::Partial> partials, double gv,
                  std::size_t key, const sympathetic::KeyWeights& w, double wash_tone,
                  RingWork& work);

// The strings' answer to a strike of key index `key` whose partials (scaled by gv) are known;
// `note_seed` starts the wash's phases.
void excite_strings(Bank& bank, std::span<const model::Partial> partials, double gv,
                    std::size_t key, std::uint64_t note_seed, const StrikeStrings& s);

}  // namespace ivorykit::stream::synth
