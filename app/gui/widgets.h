// The widgets of the main screen, the slider panels and the boxes: plain functions called
// every frame with the rectangle the caller computed. Each registers its rectangle with the
// toolkit for hovering, clicks and drags, paints itself with the current window's painter and
// answers what the user did in this frame; none keeps anything between frames.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/gui/fonts.h"

namespace fretverra::live::gui {

// An opaque colour.
constexpr ImU32 rgb(int r, int g, int b) { return IM_COL32(r, g, b, 255); }

namespace colour {
inline constexpr ImU32 TEXT = rgb(214, 218, 226);
inline constexpr ImU32 DIM = rgb(126, 134, 148);
inline constexpr ImU32 GO = rgb(30, 92, 50);       // a button that goes ahead
inline constexpr ImU32 PLAIN = rgb(50, 60, 80);    // a plain button, a chooser at rest
inline constexpr ImU32 CHOSEN = rgb(70, 84, 112);  // the chosen button, a selected row
inline constexpr ImU32 CHOOSER_HOVER = rgb(72, 82, 102);
inline constexpr ImU32 CHOOSER_PRESSED = rgb(94, 104, 124);
inline constexpr ImU32 TICK_OFF = rgb(50, 60, 80);
inline constexpr ImU32 TICK_ON = rgb(30, 92, 50);
inline constexpr ImU32 TICK_STROKE = rgb(60, 210, 90);
inline constexpr ImU32 FRAME_FILL = rgb(23, 26, 32);
inline constexpr ImU32 FRAME_LINE = rgb(52, 58, 70);  // also the slider track
inline constexpr ImU32 SLIDER_FILL = rgb(58, 150, 221);
inline constexpr ImU32 KNOB = rgb(98, 190, 255);
inline constexpr ImU32 KNOB_HOT = rgb(255, 255, 255);
inline constexpr ImU32 WINDOW = rgb(16, 18, 22);  // the main panel
}  // namespace colour

// A rectangle in points: left, top, right, bottom.
struct Rect {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const { return right - left; }
  float height() const { return bottom - top; }
  float cx() const { return (left + right) * 0.5f; }
  float cy() const { return (top + bottom) * 0.5f; }
};

// A widget's key among the widgets of one window: a text, or a text and an index.
struct WidgetKey {
  WidgetKey(const char* t) : text(t) {}  // NOLINT(google-explicit-constructor)
  WidgetKey(std::string_view t) : text(t) {}  // NOLINT(google-explicit-constructor)
  WidgetKey(std::string_view t, int i) : text(t), index(i) {}
  std::string_view text;
  std::optional<int> index;
};

// The toolkit identity of a key in the current window.
unsigned widget_id(const WidgetKey& key);

// Each of red, green and blue raised by `by`, at most 255; opaque.
ImU32 raised(ImU32 c, int by);
// The accent at 70 %: each channel, alpha included, × 0.7 + 0.5, cut to a whole number.
ImU32 at_seventy(ImU32 accent);

// The width of the text laid out on one line in the font.
float text_width(std::string_view text, Font font);
// The same measure, under the name the screens use.
inline float width(std::string_view text, Font font) { return text_width(text, font); }

// Paints the text on one line from the rectangle's left edge, centred on its middle, cut off
// at its edges. Adds no widget.
void words_in(const Rect& r, std::string_view text, Font font, ImU32 colour);

// The text laid out on one row of `width` at the size, the overflow ending in "…"; whether it fit.
std::pair<std::string, bool> one_row(std::string_view words, Font font, float width);

// The tooltip of this frame: the text in the toolkit's own font, wrapped at a width that a
// screen holds, so that a long text shows whole.
void wrapped_tip(std::string_view tip);

// A filled button, corners 4, the label centred 1 point above the middle: true when clicked.
bool button(WidgetKey key, const Rect& r, std::string_view text, ImU32 fill, ImU32 text_colour);
// The same with a tooltip.
bool tip_button(WidgetKey key, const Rect& r, std::string_view text, ImU32 fill,
                ImU32 text_colour, std::string_view tip);
// A value box with a down mark; the whole text as a tooltip when it does not fit.
bool chooser(WidgetKey key, const Rect& r, std::string_view shown, ImU32 text_colour);
// One slider row: label, track, value text. The value the pointer chose, or none.
std::optional<double> small_slider(WidgetKey key, const Rect& r, std::string_view label,
                                   double value, double minimum, double maximum,
                                   std::string_view value_text, bool enabled);
// A panel's background, outline and title.
void frame(const Rect& r, std::string_view title, std::optional<ImU32> accent);

// What the user did with an `act` button.
struct Response {
  bool clicked = false;
  bool hovered = false;
};
// A box's action button in the layout: at least (text width + 26) × 26, corners 4.
Response act(std::string_view text, ImU32 fill);
// A dim key-hint line in the layout.
void hint(std::string_view text);
// A 14 × 14 tick box painted into the rectangle; senses nothing.
void tick_mark(ImDrawList* painter, const Rect& r, bool on, bool under_mouse);

}  // namespace fretverra::live::gui
