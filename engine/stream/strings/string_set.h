// The instrument's strings as the parameters set them: open notes, wound count, scale length and
// the fret the fretting hand prefers; and which strings can play a key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace fretverra_core::pluck {

struct Strings {
  std::vector<int32_t> open;  // open-string MIDI notes, lowest string first
  unsigned wound = 0;         // how many strings, from the lowest, are wound
  double scale = 0.0;         // scale length in metres
  double hand = 0.0;          // the fret the fretting hand prefers

  // Reads string_count, string_third, string_low, string_wound, string_scale and hand_position.
  static Strings from_params(std::span<const double> values);
  // Builds the open notes from the rounded count, third and lowest note.
  static std::vector<int32_t> open_notes(double count, double third, double low);

  // The strings that can play `key`, lowest fret first (never empty).
  std::vector<std::size_t> candidates(uint8_t key) const;
  // The same into `out` (cleared first; no allocation once it holds as many as there are strings).
  void candidates_into(uint8_t key, std::vector<std::size_t>& out) const;
};

}  // namespace fretverra_core::pluck
