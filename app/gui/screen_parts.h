// The main screen's regions and the small drawing steps they share. Each region draws from
// the application's state straight onto the main window's painter and hands what was clicked
// to the application (through `Gui::act` for actions) before the next region is drawn.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/gui/fonts.h"
#include "app/gui/gui.h"
#include "app/gui/paint_record.h"
#include "app/gui/widgets.h"

namespace fretverra::live::gui::screen {

namespace colour {
inline constexpr ImU32 PANEL = rgb(30, 34, 44);
inline constexpr ImU32 TILE = rgb(23, 26, 32);
inline constexpr ImU32 TILE_HOVER = rgb(31, 34, 40);
inline constexpr ImU32 TEXT = rgb(214, 218, 226);
inline constexpr ImU32 DIM = rgb(126, 134, 148);
inline constexpr ImU32 BUTTON = rgb(50, 60, 80);
inline constexpr ImU32 PRESSED = rgb(94, 104, 124);
inline constexpr ImU32 HOVERED = rgb(72, 82, 102);
inline constexpr ImU32 ACCENT = rgb(235, 200, 50);
inline constexpr ImU32 GREEN = rgb(60, 210, 90);
inline constexpr ImU32 DARK_GREEN = rgb(30, 92, 50);
inline constexpr ImU32 DARK_RED = rgb(120, 30, 20);
inline constexpr ImU32 RED = rgb(255, 70, 50);
inline constexpr ImU32 BLUE = rgb(58, 150, 221);
inline constexpr ImU32 GREY = rgb(80, 80, 80);
inline constexpr ImU32 INACTIVE = rgb(52, 58, 70);
inline constexpr ImU32 BLACK = rgb(0, 0, 0);
inline constexpr ImU32 WHITE = rgb(255, 255, 255);
inline constexpr ImU32 LIT = rgb(195, 50, 0);
inline constexpr ImU32 WHITE_KEY = rgb(232, 232, 232);
inline constexpr ImU32 BLACK_KEY = rgb(20, 20, 20);
inline constexpr ImU32 ORANGE = rgb(255, 150, 20);
inline constexpr ImU32 MAGENTA = rgb(220, 95, 225);
inline constexpr ImU32 SPACE_BLUE = rgb(70, 150, 255);
inline constexpr ImU32 PURPLE = rgb(200, 90, 210);
inline constexpr ImU32 ALARM = rgb(220, 40, 30);
}  // namespace colour

// The screen's geometry: T, B, L, R, W and the host shift S.
struct Area {
  float left = 0, right = 0;  // the area's own edges
  float T = 0, B = 0, L = 0, R = 0, W = 0, S = 0;
  bool host = false;
};
Area area_of(const Rect& r, bool host);

// What the pointer does with a widget in this frame.
struct Hit {
  bool hovered = false;
  bool held = false;     // the primary button is down on it
  bool clicked = false;  // a press and release on it (or a press, for press-sensing widgets)
  bool pressed = false;  // the press began on it in this frame
};
// Registers the rectangle as a widget. `on_press`: it answers at the press (drag widgets).
Hit sense(WidgetKey key, const Rect& r, bool on_press = false);
// The pointer is over the rectangle in an enabled scope.
bool hovering(const Rect& r);
// A widget that only shows a tooltip while hovered (and enabled).
void tip_area(WidgetKey key, const Rect& r, std::string_view tip);

// Texts anchored at a point: left-centre, right-centre, centre. Each answers its width.
float text_left(float x, float cy, std::string_view text, Font font, ImU32 c);
float text_right(float x, float cy, std::string_view text, Font font, ImU32 c);
float text_centre(float cx, float cy, std::string_view text, Font font, ImU32 c);
// The text left-centred at (x, cy), cut to the clip rectangle.
void text_clipped(float x, float cy, const Rect& clip, std::string_view text, Font font, ImU32 c);

void fill(const Rect& r, ImU32 c, float radius = 0.0f);
void outline(const Rect& r, ImU32 c, float radius, float thickness);
void line(float x0, float y0, float x1, float y1, ImU32 c, float thickness);

// Minutes and seconds of a time, taken to tenths first: "1:05.3", 59.96 s reads "1:00.0".
std::string min_sec(double seconds);
// A number with `decimals` decimals.
std::string fixed(double v, int decimals);
// A number with its sign: "+3", "-1.5".
std::string signed_fixed(double v, int decimals);
// The pointer's position, when known.
std::optional<ImVec2> pointer();

// What the keyboard shows at the present heard position (nothing while keys are off).
struct KeysNow {
  std::optional<player::KeyState> state;
  std::uint64_t now = 0;
  double rate = 0;
};
KeysNow keys_now(App& app);

// The regions, in the order the screen draws them.
void top_bar(Gui& g, const Area& a);
void statistics(Gui& g, const Area& a);
void meters(Gui& g, const Area& a);
void transport(Gui& g, const Area& a);
void buttons(Gui& g, const Rect& r);
void sliders_switch(Gui& g, const Rect& r);
void tiles(Gui& g, const Area& a);
void settings_area(Gui& g, const Area& a);
void panel_in_columns(Gui& g, const Rect& r, std::string_view title, std::optional<ImU32> accent,
                      std::span<const std::string_view> knobs, int columns);
void equaliser(Gui& g, const Rect& r, std::span<const std::string_view> bands);
void bottom_row(Gui& g, const Rect& r, bool under_lists);
void velocity_curve(Gui& g, const Rect& r);
// The keyboard's rectangle for the area.
Rect keyboard_place(const Area& a);
void pedal_bar(Gui& g, const Area& a, const Rect& keys);
void hint_line(Gui& g, const Area& a);
void take_row(Gui& g, const Area& a, const Rect& keys);

// The knob keys of a panel of the panel table (none for a title it lacks).
std::span<const std::string_view> panel_keys(std::string_view title);

}  // namespace fretverra::live::gui::screen
