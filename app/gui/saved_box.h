// The saved panel: where a written file went, its path copied with a click or Ctrl+C, and the
// buttons to open it, show it in the file manager or close.
#pragma once

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/video/hand/copy_note.h"

namespace fretverra::live::gui {

// The presses: 4 the first button, 5 "Open in the file manager", 3 "Close".
inline constexpr std::uint8_t SAVED_OPEN = 4, SAVED_SHOW = 5, SAVED_CLOSE = 3;

// Draws the panel; `copy` copies a text to the clipboard (an error text on failure). `soon` is
// set when the panel should be drawn again within 200 ms.
std::optional<std::uint8_t> saved_ui(std::string_view heading, const std::string& path,
                                     const std::optional<std::string>& note, video::hand::CopyNote& note_of_copy,
                                     std::string_view first, std::chrono::steady_clock::time_point now,
                                     const std::function<std::optional<std::string>(const std::string&)>& copy,
                                     bool& soon);

}  // namespace fretverra::live::gui
