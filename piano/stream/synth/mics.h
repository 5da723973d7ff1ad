// Where a note's partials sound: one stereo triple per partial as from a pair of spaced
// microphones (coherent in the bass, decorrelated from about 290 Hz up), the share of each
// partial that reaches the outputs through the body, and the early level those give a note.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "piano/model/note.h"
#include "piano/stream/synth/osc.h"
#include "piano/tables/body_response.h"

namespace ivorykit::stream::synth {

// The left-only and right-only triples.
inline constexpr Triple LEFT_ONLY{1.4142135f, 0.0f, 0.0f};
inline constexpr Triple RIGHT_ONLY{0.0f, 1.4142135f, 0.0f};

// How the spread is set: the engine's seed and character share, stereo_spread, stereo_low and
// even_keys.
struct SpreadSettings {
  std::uint64_t seed = 0;
  std::pair<std::uint64_t, double> character{0, 0.0};
  double spread = 0.0;
  double low = 0.0;
  bool even_keys = false;
};

// One triple per partial of a note at key index `key` (0..87). With `grouped` (the engine's
// key_phases), partials of nearly one frequency share one triple drawn per group.
std::vector<Triple> mic_weights(const SpreadSettings& s, std::size_t key,
                                std::span<const model::Partial> partials, bool grouped);

// The triples and, kept for the later steps, the order the groups were found in: the partials'
// indexes by rising frequency, ties in partial order (empty when not grouped).
struct Weights {
  std::vector<Triple> triples;
  std::vector<std::size_t> order;
};
Weights mic_weights_ordered(const SpreadSettings& s, std::size_t key,
                            std::span<const model::Partial> partials, bool grouped);

// Per partial the share that reaches the outputs through the body: all ones without a body
// response or with feed mode 0.
std::vector<float> feed_shares(const regulate::BodyResponse* body,
                               std::span<const model::Partial> partials,
                               std::span<const Triple> triples, std::uint32_t feed_mode,
                               float feed_gain);
// The same, walking the partials in `order` when it has one index per partial (the tables are
// then read one way) and, when `looks` is given, leaving in it the tables read at each partial's
// frequency (one per partial, or none when no table was read).
std::vector<float> feed_shares(const regulate::BodyResponse* body,
                               std::span<const model::Partial> partials,
                               std::span<const Triple> triples, std::uint32_t feed_mode,
                               float feed_gain, std::span<const std::size_t> order,
                               std::vector<regulate::BinLook>* looks);

// A placed note's level in dB over its first half second at the outputs. `phasors`, when it has
// one per partial, gives each partial's amplitude·(cos φ, sin φ) already worked out (the note's
// oscillators as made, before any gain).
// `order` and `looks`, when they have one entry per partial, are those of mic_weights_ordered and
// feed_shares for these partials.
double early_level(const regulate::BodyResponse& body, std::span<const model::Partial> partials,
                   std::span<const Triple> triples, std::span<const float> shares,
                   std::span<const Osc> phasors = {}, std::span<const std::size_t> order = {},
                   std::span<const regulate::BinLook> looks = {});

}  // namespace ivorykit::stream::synth
