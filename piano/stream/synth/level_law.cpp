/*
 * Builds the level law. Each key is made at the five reference velocities, placed by the
 * microphone triples and body feed shares, and measured by early_level. The raw rows are filled in
 * parallel, one row per key, and then averaged across neighbouring keys.
 */
#include "piano/stream/synth/level_law.h"

#include <algorithm>

#include "piano/pool/workers.h"

namespace ivorykit::stream::synth {

namespace {
constexpr std::size_t KEYS = 88;
constexpr std::size_t WORKERS = 4;
constexpr std::uint64_t LAW_SEED = 0x1E7E1;
}  // namespace

LawLevels key_law(const LawInputs& in, std::size_t key) {
  LawLevels row{};
  for (std::size_t j = 0; j < LAW_VELOCITIES.size(); ++j) {
    // key + 21 turns the index 0..87 into a MIDI note; the seed is mixed with a fixed salt.
    const model::NoteSpec note =
        in.model->note_partials(static_cast<std::uint8_t>(key + 21), LAW_VELOCITIES[j], false,
                                in.quality, in.seed ^ LAW_SEED, std::nullopt, 1);
    if (note.partials.empty() || in.body == nullptr) {
      // This is the same -300 dB that early_level's 1e-30 floor gives.
      row[j] = -300.0;
      continue;
    }
    const Weights w = mic_weights_ordered(in.spread, key, note.partials, in.key_phases);
    std::vector<regulate::BinLook> looks;
    const std::vector<float> shares =
        feed_shares(in.body, note.partials, w.triples, in.feed_mode, in.feed_gain, w.order, &looks);
    row[j] = early_level(*in.body, note.partials, w.triples, shares, {}, w.order, looks);
  }
  return row;
}

std::vector<LawLevels> smooth_law(const std::vector<LawLevels>& raw) {
  std::vector<LawLevels> out(raw.size());
  // A signed last lets k - 6 go below zero before the clamp; an empty raw gives -1 and an empty
  // result.
  const long last = long(raw.size()) - 1;
  for (long k = 0; k <= last; ++k)
    for (std::size_t j = 0; j < LAW_VELOCITIES.size(); ++j) {
      double sum = 0.0;
      // For k = 2, i = -4..-1 clamp to 0, so row 0 is counted five times and rows 1..8 once each.
      for (long i = k - 6; i <= k + 6; ++i) sum += raw[std::size_t(std::clamp(i, 0L, last))][j];
      out[std::size_t(k)][j] = sum / 13.0;
    }
  return out;
}

std::vector<LawLevels> level_law(const LawInputs& in) {
  std::vector<LawLevels> raw(KEYS, LawLevels{});
  // Each worker writes its own keys' rows.
  workers::run_or_stop(
      WORKERS,
      [&](std::size_t t) {
        // Worker t takes keys t, t + 4, …: worker 1 writes 1, 5, …, 85, so no two workers share a
        // row.
        for (std::size_t k = t; k < KEYS; k += WORKERS) raw[k] = key_law(in, k);
      },
      "level law");
  return smooth_law(raw);
}

}  // namespace ivorykit::stream::synth
