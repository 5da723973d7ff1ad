// The voicing tables: for each measured key, velocity layer and partial, the partial's level and
// its two-stage decay, with the derived variants and the queries of the note model.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ivorykit::voicing {

// A partial's two-stage decay.
struct Decay {
  double sigma_after;   // decay rate of the aftersound (the slow second stage)
  double prompt_ratio;  // decay rate of the prompt (first) stage over sigma_after
  double after_db;      // level of the aftersound stage against the partial's initial level, dB
  bool operator==(const Decay&) const = default;
};

// A query's answer.
struct Measured {
  double amp_db;
  double sigma_after;
  double prompt_ratio;
  double after_db;
};

// A measured decay as a point of its layer: the logarithms of its frequency, decay rate and
// ratio, which the queries interpolate, and the decay as stored.
struct DecayPoint {
  double ln_freq, ln_sigma, ln_ratio;
  Decay decay;
};

// One measured key.
struct NoteData {
  std::vector<double> freq;                                // Hz of partials 1..N
  std::vector<std::vector<std::optional<double>>> amp_db;  // [layer][partial], dB
  std::vector<std::vector<std::optional<Decay>>> decay;    // [layer][partial]

  // The measured decays of each layer as points in partial order: partials below min(count of
  // freq, the row's length) whose decay has sigma_after and prompt_ratio above 0 and whose
  // frequency is above 0. Made by gather(); queries read only these.
  std::vector<std::vector<DecayPoint>> points;
  std::vector<std::vector<double>> point_ln_freq;  // each point's ln_freq, searched by queries

  // Rebuilds the points from `freq` and `decay`.
  void gather();
};

struct Voicing {
  std::vector<double> velocities;                        // the layers, at least one
  std::vector<std::pair<std::uint8_t, NoteData>> notes;  // sorted by key, at least one

  // Reads a base text and, when given, a top text whose notes replace or join the base's.
  static verra::Result<Voicing> parse_with(std::string_view base,
                                           std::optional<std::string_view> top = std::nullopt);

  // Levels below -300 dB (strictly) become not measured, with their decays.
  static Voicing cleaned(const Voicing& v);
  // Decays of the keys above 80 smoothed across neighbouring entries.
  static Voicing evened(const Voicing& v);

  // Partial n (1 = the fundamental) of a note at a key and velocity: the level by partial
  // number, the decay at `freq`. Nothing when no level or no decay is measured.
  std::optional<Measured> partial(std::uint8_t key, double velocity, std::size_t n,
                                  double freq) const;

  static std::optional<double> amp(const std::vector<std::vector<std::optional<double>>>& rows,
                                   std::span<const double> velocities, double velocity,
                                   std::size_t n);
  static std::optional<Decay> decay_at(const NoteData& entry, std::span<const double> velocities,
                                       double velocity, double freq);
  static std::optional<Decay> decay_layer(const NoteData& entry, std::size_t layer, double freq);

  // The process-wide tables (absent when their text failed); each built on its first call.
  static const Voicing* c5();
  static const Voicing* c5_top();
  static const Voicing* every_key();
  static const Voicing* c5_clean();
  static const Voicing* c5_top_clean();
  static const Voicing* c5_evened();
  static const Voicing* c5_top_evened();
  static const Voicing* c5_clean_evened();
  static const Voicing* c5_top_clean_evened();
  // "electric", "steel" or "nylon"; nothing for any other name.
  static const Voicing* guitar(std::string_view name);

  // The stored texts, for the data tool and the tests.
  static std::string_view stored_base();
  static std::string_view stored_top();
  static std::string_view stored_every_key();
  static std::string_view stored_guitar(std::string_view name);
};

}  // namespace ivorykit::voicing
