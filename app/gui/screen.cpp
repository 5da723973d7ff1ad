/*
 * Lays out the main screen and holds the drawing helpers that its regions share. `Gui::screen`
 * takes the current window's inner rectangle, derives an `Area` from it and draws the regions in a
 * fixed order. The keyboard rectangle is stored in `keyboard_rect` before the pedal bar and take
 * row use it, and the keyboard itself is drawn last unless `keys_over_box` is set. The helpers
 * wrap the toolkit's item registration, draw list and text measurement, and they format times and
 * signed numbers for display.
 */
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/gui/paint_record.h"
#include "app/gui/screen_parts.h"
#include "base/numfmt.h"

namespace fretverra::live::gui {

void Gui::screen(bool) {
  using namespace screen;
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  const Rect r{w->InnerRect.Min.x, w->InnerRect.Min.y, w->InnerRect.Max.x, w->InnerRect.Max.y};
  const Area a = area_of(r, app->mode == player::OutputMode::Host);
  top_bar(*this, a);
  statistics(*this, a);
  meters(*this, a);
  transport(*this, a);
  tiles(*this, a);
  settings_area(*this, a);
  const Rect keys = keyboard_place(a);
  keyboard_rect = keys;
  pedal_bar(*this, a, keys);
  hint_line(*this, a);
  take_row(*this, a, keys);
  // The keyboard comes after every other region, so it paints over them wherever they overlap.
  if (!keys_over_box) keyboard(keys);
}

namespace screen {

Area area_of(const Rect& r, bool host) {
  Area a;
  a.left = r.left;
  a.right = r.right;
  a.T = r.top;
  a.B = r.bottom;
  // L and R sit 8 points in from the edges, and W is the width between them. For a rectangle from
  // 0 to 1000 wide: L = 8, R = 992, W = 984. S is 54 in host mode and 0 otherwise.
  a.L = r.left + 8;
  a.R = r.right - 8;
  a.W = a.R - a.L;
  a.host = host;
  a.S = host ? 54.0f : 0.0f;
  return a;
}

Hit sense(WidgetKey key, const Rect& r, bool on_press) {
  Hit h;
  const ImGuiID id = widget_id(key);
  const ImRect bb(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom));
  // When the toolkit rejects the item (for example, because it is clipped out), an all-false Hit
  // comes back, so nothing reacts.
  if (!ImGui::ItemAdd(bb, id)) return h;
  // With `on_press`, the button behaviour reports `clicked` at the press instead of at the
  // release.
  const ImGuiButtonFlags flags = on_press ? ImGuiButtonFlags_PressedOnClick : 0;
  h.clicked = ImGui::ButtonBehavior(bb, id, &h.hovered, &h.held, flags);
  // Both conditions are required, so `pressed` is true only in the frame the press begins, not on
  // later frames while the button stays down.
  h.pressed = h.held && ImGui::IsMouseClicked(ImGuiMouseButton_Left);
  return h;
}

bool hovering(const Rect& r) {
  // This reads the disabled flag of the current item scope, so inside a disabled block it answers
  // false even with the pointer over the rectangle. The `false` skips clipping to the window.
  return !(ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled) &&
         ImGui::IsMouseHoveringRect(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), false);
}

void tip_area(WidgetKey key, const Rect& r, std::string_view tip) {
  const ImGuiID id = widget_id(key);
  const ImRect bb(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom));
  if (!ImGui::ItemAdd(bb, id)) return;
  // The tooltip appears only while the item is hoverable, so a disabled scope or another active
  // item suppresses it.
  if (ImGui::ItemHoverable(bb, id)) wrapped_tip(tip);
}

namespace {
ImVec2 size_of(std::string_view text, Font font) {
  // The wrap width of 0 means the size is measured on a single line at the font's size, with no
  // width limit.
  return face(font.family)->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(),
                                          text.data() + text.size());
}
}  // namespace

float text_left(float x, float cy, std::string_view text, Font font, ImU32 c) {
  const ImVec2 s = size_of(text, font);
  // The text is centred vertically on `cy` by half its measured height. The returned width lets a
  // caller place the next piece right after it.
  paint_text(ImVec2(x, cy - s.y * 0.5f), text, font, c);
  return s.x;
}

float text_right(float x, float cy, std::string_view text, Font font, ImU32 c) {
  const ImVec2 s = size_of(text, font);
  paint_text(ImVec2(x - s.x, cy - s.y * 0.5f), text, font, c);
  return s.x;
}

float text_centre(float cx, float cy, std::string_view text, Font font, ImU32 c) {
  const ImVec2 s = size_of(text, font);
  paint_text(ImVec2(cx - s.x * 0.5f, cy - s.y * 0.5f), text, font, c);
  return s.x;
}

void text_clipped(float x, float cy, const Rect& clip, std::string_view text, Font font, ImU32 c) {
  const ImVec2 s = size_of(text, font);
  const ImVec4 box(clip.left, clip.top, clip.right, clip.bottom);
  // Unlike the anchored variants, this one returns no width; the clip rectangle cuts whatever
  // falls outside it.
  paint_text(ImVec2(x, cy - s.y * 0.5f), text, font, c, &box);
}

void fill(const Rect& r, ImU32 c, float radius) {
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom),
                                            ImGui::GetColorU32(c), radius);
}

void outline(const Rect& r, ImU32 c, float radius, float thickness) {
  ImGui::GetWindowDrawList()->AddRect(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom),
                                      ImGui::GetColorU32(c), radius, 0, thickness);
}

void line(float x0, float y0, float x1, float y1, ImU32 c, float thickness) {
  ImGui::GetWindowDrawList()->AddLine(ImVec2(x0, y0), ImVec2(x1, y1), ImGui::GetColorU32(c),
                                      thickness);
}

std::string min_sec(double seconds) {
  // The negated comparison also catches NaN, which is then shown as zero along with negative
  // times.
  if (!(seconds > 0.0)) seconds = 0.0;
  // Tenths first, so that 59.96 s reads 1:00.0 and never 0:60.0.
  const double tenths = std::round(seconds * 10.0);
  // This is a count of tenths. For example, 65.34 s rounds to 653 tenths, giving minutes = 1 and
  // rest = 53 / 10 = 5.3; that formats as "5.3", is padded to "05.3", and the result is "1:05.3".
  const auto whole = static_cast<std::uint64_t>(tenths);
  const std::uint64_t minutes = whole / 600;
  const double rest = static_cast<double>(whole % 600) / 10.0;
  std::string s = verra::fmt_fixed(rest, 1);
  // Padding to four characters keeps two digits of seconds in front of the single decimal.
  if (s.size() < 4) s.insert(0, 4 - s.size(), '0');
  return std::to_string(minutes) + ":" + s;
}

std::string fixed(double v, int decimals) { return verra::fmt_fixed(v, decimals); }

std::string signed_fixed(double v, int decimals) {
  std::string s = verra::fmt_fixed(v, decimals);
  // A formatted value that already starts with a minus sign is kept as is; every other value gets
  // a plus, so zero reads "+0".
  if (!s.empty() && s[0] == '-') return s;
  return "+" + s;
}

std::optional<ImVec2> pointer() {
  const ImVec2 m = ImGui::GetIO().MousePos;
  // The toolkit marks an unknown pointer position (for example, with the pointer outside the
  // window) as invalid, and callers then get no position.
  if (!ImGui::IsMousePosValid(&m)) return std::nullopt;
  return m;
}

}  // namespace screen
}  // namespace fretverra::live::gui
