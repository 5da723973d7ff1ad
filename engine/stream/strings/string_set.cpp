/*
 * Builds the open-string MIDI notes from parameter values and lists, for a key, the strings that
 * can fret it within 24 frets, highest-tuned string first so the lowest fret comes first.
 */
#include "engine/stream/strings/string_set.h"

#include <algorithm>


#include "base/convert.h"
#include "base/sort_in_place.h"
#include "engine/params.h"

namespace fretverra_core::pluck {

std::vector<int32_t> Strings::open_notes(double count, double third, double low) {
  const std::size_t n = std::max<std::size_t>(verra::round_sat<std::size_t>(count), 1);
  const std::size_t third_string = verra::round_sat<std::size_t>(third);
  std::vector<int32_t> open(n);
  open[0] = verra::round_sat<int32_t>(low);
  // Each string is a fourth above the one before, except the string whose one-based index equals
  // third, which is a major third above; count 6, third 5 and low 40 give 40, 45, 50, 55, 59, 64.
  // A third of 0 or past the count gives all fourths.
  for (std::size_t i = 1; i < n; ++i) open[i] = open[i - 1] + (i + 1 == third_string ? 4 : 5);
  return open;
}

Strings Strings::from_params(std::span<const double> values) {
  Strings s;
  s.open =
      open_notes(params::value_at(values, "string_count"), params::value_at(values, "string_third"),
                 params::value_at(values, "string_low"));
  // Negative wound values are clamped to zero before rounding.
  s.wound = verra::round_sat<unsigned>(std::max(params::value_at(values, "string_wound"), 0.0));
  s.scale = params::value_at(values, "string_scale");
  s.hand = params::value_at(values, "hand_position");
  return s;
}

std::vector<std::size_t> Strings::candidates(uint8_t key) const {
  std::vector<std::size_t> out;
  out.reserve(open.size());
  candidates_into(key, out);
  return out;
}

void Strings::candidates_into(uint8_t key, std::vector<std::size_t>& out) const {
  out.clear();
  for (std::size_t i = 0; i < open.size(); ++i) {
    int32_t fret = int32_t{key} - open[i];
    if (fret >= 0 && fret <= 24) out.push_back(i);
  }
  if (out.size() >= 2) {
    verra::sort_in_place(out.begin(), out.end(),
                                   [&](std::size_t a, std::size_t b) { return open[a] > open[b]; });
  }
  // When no string is in range, a key at or above the lowest open note (too high on every string)
  // falls back to the last string and a lower key falls back to string 0; this relies on open
  // ascending.
  if (out.empty() && !open.empty()) out.push_back(open[0] <= int32_t{key} ? open.size() - 1 : 0);
}

}  // namespace fretverra_core::pluck
