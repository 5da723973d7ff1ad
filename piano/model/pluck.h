// The plucked-string set-up of the piano string model: open strings, stiffness, voicing, where
// and how softly the strings are plucked, the highest fret and an optional magnetic pickup.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace ivorykit::pluck {

struct PickupSetup {
  double point;  // position, fraction of the open length
  double width;  // fraction of the length
  double hz;     // resonance frequency
  double q;
  double tone;  // 0..1
  double mix;   // share of the pickup's shaping in the amplitude
  bool operator==(const PickupSetup&) const = default;
};

struct PluckSetup {
  std::optional<PickupSetup> pickup;
  std::vector<std::uint8_t> open_notes;  // one MIDI note per string, lowest first
  std::vector<double> stiffness;         // per string: the inharmonicity coefficient
  std::optional<std::string> voicing;    // "electric", "steel", "nylon" or another name
  double pluck_point = 0.0;              // fraction of the open length
  double softness = 0.0;                 // finger or pick width, fraction of the length
  std::uint8_t top_fret = 22;

  // The string and fret for a key; `busy` may be shorter than the string list or empty.
  std::pair<std::size_t, std::uint8_t> choose(std::uint8_t key, std::span<const bool> busy) const;
  // Relative amplitude of partial n (from 1) at frequency fn on a string stopped at `fret`.
  double amplitude(std::size_t n, double fn, std::uint8_t fret) const;

  bool operator==(const PluckSetup&) const = default;
};

}  // namespace ivorykit::pluck
