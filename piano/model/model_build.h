// Making the engine's note model: the per-key sets of the keyboard curves, the unison strings'
// detunes, the soundboard's relative response, and the plucked set-up.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "piano/dsp/modal.h"
#include "piano/model/model.h"
#include "piano/model/pluck.h"
#include "piano/params/params.h"

namespace ivorykit::model {

// The unison strings a key has before the render quality caps them: 1 below key index 8, 2 up
// to 27, 3 from 28 on.
std::size_t strings_of(std::size_t k);

// The 88 per-key sets of a set with keyboard curves (each curve laid on at its key, clamped to
// the row's range, no curves left); empty when the set has none.
std::vector<params::Params> key_sets(const params::Params& p);

// A key's drawn tuning faults, the raw material of its detunes.
struct UnisonRecord {
  double shift = 0.0;
  std::size_t odd_string = 0;
  double odd_shift = 0.0;
  bool aged = false;
  std::array<double, 3> wobble{};
};

// One record per key from the `seed` parameter's stream.
std::vector<UnisonRecord> unison_records(const params::Params& p);

// Per key, one detune per unison string in cents: an even spread over ±w/2 plus a drawn part
// (× 0.15 with even_keys 1) and the age terms. `seed` is the engine's seed.
std::vector<std::vector<double>> detunes(const params::Params& p, std::uint64_t seed);

// The soundboard modes' response on 1200 log-spaced points from 25 Hz to 20 kHz, relative to
// its geometric mean over 81 neighbouring points: (log2 Hz, factor).
std::vector<std::pair<double, double>> board_response(std::span<const dsp::BoardMode> modes);

// The model from the engine's resolved set (resolved once more here), the rate, the engine's
// seed, the plucked set-up and the soundboard's modes.
std::shared_ptr<const Model> build_model(const params::Params& resolved, double rate,
                                         std::uint64_t seed,
                                         std::optional<pluck::PluckSetup> pluck,
                                         std::span<const dsp::BoardMode> board);

}  // namespace ivorykit::model
