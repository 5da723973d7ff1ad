// The six reverb values of a parameter set in the form the reverb generator and the room take.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/convert.h"

namespace fretverra_core::dsp {

struct ReverbSpec {
  double amount = 0.0;      // wet level; only the room uses it
  double decay = 1.6;       // RT60 in seconds, middle bands
  double size = 0.5;        // 0 small room .. 1 large hall
  double predelay = 0.012;  // seconds
  double brightness = 0.5;  // 0 dark .. 1 bright
  std::size_t character = 15;

  // From a getter of parameter values by exact name (as Params::get): no spec when
  // reverb_amount is not above 0 (NaN included).
  template <typename Get>
  static std::optional<ReverbSpec> from_getter(Get&& get) {
    double amount = get(std::string_view("reverb_amount"));
    if (!(amount > 0.0)) return std::nullopt;
    ReverbSpec s;
    s.amount = amount;
    s.decay = get(std::string_view("reverb_decay"));
    s.size = get(std::string_view("reverb_size"));
    s.predelay = get(std::string_view("reverb_predelay")) / 1000.0;
    s.brightness = get(std::string_view("reverb_brightness"));
    s.character = character_index(get(std::string_view("reverb_character")));
    return s;
  }

  // Nearest integer, halves away from zero; negative or NaN gives 0, beyond the index type's
  // range its largest value (every index above the room table's last row plays the first
  // generator, so the exact large value only shows in the debug text).
  static std::size_t character_index(double v) {
    return verra::sat_cast<std::size_t>(verra::round_half_away(v));
  }

  // ReverbSpec { amount: A, decay: D, size: S, predelay: P, brightness: B, character: C }
  std::string debug_text() const;

  bool operator==(const ReverbSpec&) const = default;
};

}  // namespace fretverra_core::dsp
