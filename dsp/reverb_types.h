// The reverb types: "Off" and the 28 generated rooms, each with the six reverb values it sets.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace fretverra_core::dsp {

// The parameters a reverb type sets, in the order of ReverbType::values.
inline constexpr std::array<std::string_view, 6> REVERB_PARAMS{
    "reverb_amount",   "reverb_decay",      "reverb_size",
    "reverb_predelay", "reverb_brightness", "reverb_character"};

struct ReverbType {
  std::string_view name;
  std::string_view description;
  // reverb_amount, reverb_decay, reverb_size, reverb_predelay (ms), reverb_brightness,
  // reverb_character
  std::array<double, 6> values;
};

// The display order of the 28 rooms.
extern const std::array<std::string_view, 28> REVERB_ORDER;

// The 29 reverb types: "Off" first, then the rooms in display order.
std::vector<ReverbType> reverb_types();

}  // namespace fretverra_core::dsp
