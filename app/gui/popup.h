// The pop-up frame every box is drawn in: a dim backdrop over the window, a framed box at its
// anchor with the title and a scrolling body, and the text labels the boxes lay out.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/gui/fonts.h"
#include "app/gui/widgets.h"

namespace fretverra::live::gui {

inline constexpr ImU32 OUTLINE = rgb(60, 140, 240);
inline constexpr ImU32 BACKDROP = IM_COL32(0, 0, 0, 150);
inline constexpr ImU32 GOLD = rgb(235, 200, 50);

struct PopUp {
  std::string title;
  float width = 600.0f;
  bool top = false;      // hangs from the top centre, 84 points down (else centred)
  bool backdrop = true;  // a dim backdrop that takes the clicks off the main screen

  // Draws the frame with `body` inside: true when the backdrop was clicked in this frame.
  bool show(const std::function<void()>& body) const;
};

// The greatest height of a box's scrolling body in a window `height` points high.
float body_limit(float height);

// A label in the layout, in the font and colour, wrapped at `wrap` points when it is above 0.
void text(std::string_view words, Font font, ImU32 colour, float wrap = 0.0f);
// Vertical space in the layout.
void space(float height);

}  // namespace fretverra::live::gui
