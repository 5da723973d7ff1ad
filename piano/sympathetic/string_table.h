// The instrument's strings that can ring in sympathy, sorted by frequency, and how sounding
// partials reach them: drives from a note's partials, the rings those drives give the strings
// near them (within 1.5 Hz), the direct excitation of strings within 4 cents of a strike's
// partials, and the broad wash of the undamped strings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "base/random.h"

namespace ivorykit::model {
struct Model;
}

namespace ivorykit::sympathetic {

inline constexpr std::size_t TABLE_KEYS = 88;
// Keys from this index up have no damper.
inline constexpr std::size_t FIRST_UNDAMPED = 68;
inline constexpr std::size_t MOST_RINGS = 96;
// The swell that starts a ringing string from silence: e^(−σ·t) − e^(−25/3·t).
inline constexpr double SWELL_DECAY = 25.0 / 3.0;

// One string: frequency (Hz), key index, free decay rate and the damper's extra decay (1/s).
struct StringEntry {
  double frequency = 0.0;
  std::size_t key = 0;
  double sigma_free = 0.0;
  double sigma_damper = 0.0;
};

// One resonance partial: frequency (Hz), amplitude, σ_free, σ_damper (1/s), phase (rad).
struct ResonancePartial {
  double frequency = 0.0, amplitude = 0.0, sigma_free = 0.0, sigma_damper = 0.0, phase = 0.0;
};

// A partial that may drive strings: frequency (Hz), amplitude, decay rate (1/s), phase (rad).
struct DrivePartial {
  double frequency = 0.0, amplitude = 0.0, decay = 0.0, phase = 0.0;
};

struct Component {
  double amp = 0.0, decay = 0.0, phase = 0.0;
};
// The loudest partial of each of at most two decay rates within 3 cents; component 0 is the
// stronger, an empty one has amplitude 0.
struct Drive {
  double frequency = 0.0;
  std::array<Component, 2> c{};
};

// One excited string.
struct Ring {
  double amp0 = 0.0, decay0 = 0.0, phase0 = 0.0;
  double amp1 = 0.0, decay1 = 0.0, phase1 = 0.0;
  double frequency = 0.0;
  double damper = 0.0;  // 0 for a key without damper
  std::size_t key = 0;
  std::size_t entry = 0;  // the string's row in the table
  std::size_t seq = 0;    // order of making, for the stable cut
};

// (frequency, amplitude) of a note's partial.
struct NotePair {
  double frequency = 0.0, amplitude = 0.0;
};

// A string excited from silence: the partial, and its swell partner of opposite amplitude that
// decays at SWELL_DECAY.
struct Swell {
  ResonancePartial partial;
  std::size_t seq = 0;  // order of making, for the stable cut
};

// How strongly each key's strings may be excited (0 = not at all).
using KeyWeights = std::array<double, TABLE_KEYS>;

// Drives of partials: the ones with amplitude > 0 and decay ≤ 25/s, sorted by frequency and
// grouped within 3 cents. `out` is cleared first; `work` is scratch.
void drives(std::span<const DrivePartial> partials, std::vector<DrivePartial>& work,
            std::vector<Drive>& out);

// Note pairs sorted by rising frequency (stable) and merged within 3 cents: a merged pair keeps
// the first frequency of its group and the largest amplitude (a NaN amplitude never wins).
void merge(std::vector<NotePair>& pairs);

struct StringTable {
  std::vector<StringEntry> entries;  // sorted by frequency, ascending

  // The rows with lo < frequency < hi (open) or lo ≤ frequency ≤ hi (closed), by bisection.
  std::pair<std::size_t, std::size_t> open_range(double lo, double hi) const;
  std::pair<std::size_t, std::size_t> closed_range(double lo, double hi) const;

  // The strings within 1.5 Hz of each drive (never of `own_key`), weighted per key and shared
  // among the strings in reach, falling off above `wash_tone` as a second-order low-pass. At
  // most 96 rings, the loudest kept. `out` is cleared first.
  void ring(std::span<const Drive> drives, std::size_t own_key, const KeyWeights& weight,
            double wash_tone, std::vector<Ring>& out) const;

  // The strings within 4 cents of each merged pair (never of `own_key`), as swells on the
  // damper list (keys below 68, strength 0.12·d) or the free list (0.12·f). Lists are appended.
  void excite(std::span<const NotePair> merged, std::size_t own_key, double d, double f,
              std::vector<Swell>& damped, std::vector<Swell>& free) const;

  // The broad wash: every string up to 3000 Hz within a quarter octave of the note's pairs
  // (sorted by frequency), base wd below key 68, wf from 68; a phase drawn per appended partial.
  void wash(std::span<const NotePair> pairs, std::size_t own_key, double wd, double wf,
            verra::SplitMix64& stream, std::vector<ResonancePartial>& damped,
            std::vector<ResonancePartial>& free) const;
};

// Keeps the `keep` loudest swells (by |amplitude|, ties in making order) when there are more
// than `keep` (each swell is two partials in the bank).
void cut_swells(std::vector<Swell>& swells, std::size_t keep);

// The table of a note model: every partial of every key up to 8 kHz (at most 24 a key) with its
// free decay and damper increment, sorted by frequency.
StringTable string_table(const model::Model& m);
// Each key's damper strength clamped to 0..1.
std::array<float, TABLE_KEYS> damper_list(const model::Model& m);

// Register sustain time of key index k in seconds, and the high-frequency register curve.
double register_sustain(double k);
double hf_register_curve(double k);

}  // namespace ivorykit::sympathetic
