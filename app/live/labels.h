// The knobs' shown labels and the main screen's panels of knobs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace fretverra::live {

// The shown label of a parameter key: its own label, or the key with underscores as blanks and
// the first character upper-cased ("string_count" shows as "String count").
std::string label(std::string_view key);

// One panel of the main screen: its title and its knob keys in display order.
struct Panel {
  std::string_view title;
  std::span<const std::string_view> keys;
};

// The 14 panels, in screen order.
std::span<const Panel> panels();

// The title of the panel that shows `key`; none when no panel shows it.
std::optional<std::string_view> panel_of(std::string_view key);

}  // namespace fretverra::live
