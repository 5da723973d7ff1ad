// The curve dialog: a knob's eight bars along the keyboard as a chart the mouse draws.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/gui/boxes.h"
#include "app/gui/keys.h"
#include "app/gui/popup.h"
#include "app/live/knob_values.h"
#include "app/live/labels.h"
#include "base/numfmt.h"
#include "base/convert.h"

namespace fretverra::live::gui {
namespace {

// The outer colour draws the grid's top and bottom lines and the inner colour the three between.
// BAR fills every bar but the selected one, which is gold.
constexpr ImU32 GRID_OUTER = rgb(52, 58, 70);
constexpr ImU32 GRID_INNER = rgb(30, 34, 44);
constexpr ImU32 BAR = rgb(200, 90, 210);

// Gives the decimals a step needs: 0.05 gives 2 and 5 gives 0. The 1e-9 keeps an exact power of
// ten such as 0.1 at 1 rather than rounding up to 2.
int decimals_of(double step) { return std::max(0, static_cast<int>(std::ceil(-std::log10(step) - 1e-9))); }

std::string trimmed(const std::string& s) {
  const auto a = s.find_first_not_of(" \t");
  const auto b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

double curve_step(double range) { return curve_key_step(range, true); }

double snapped(double value, double step, double minimum, double maximum) {
  // Rounds to a whole number of steps, then to the step's decimals to clear floating residue, then
  // clamps. Value 0.437 with step 0.05 gives 8.74 steps, then 9, then 0.45.
  const double on_steps = verra::round_half_away(value / step) * step;
  const double scale = std::pow(10.0, decimals_of(step));
  const double on_decimals = verra::round_half_away(on_steps * scale) / scale;
  return std::clamp(on_decimals, minimum, maximum);
}

// Limits a shift so the lowest bar stays at or above `minimum` and the highest at or below
// `maximum`. Bars from 0.2 to 0.9 in 0..1 allow shifts from −0.2 to 0.1, so +0.3 becomes 0.1.
double shift_within(const verra::Bars& bars, double shift, double minimum, double maximum) {
  const auto [lo, hi] = std::minmax_element(bars.begin(), bars.end());
  // When the bars span more than the range, the upper limit is raised to the lower one. This keeps
  // clamp's bounds in order, and the shift becomes `minimum - lo`.
  return std::clamp(shift, minimum - *lo, std::max(minimum - *lo, maximum - *hi));
}

double flat_value(const verra::Bars& bars, double step, double minimum, double maximum) {
  double sum = 0.0;
  for (double b : bars) sum += b;
  // The bars' mean, snapped: eight bars summing to 4.0 give 0.5.
  return snapped(sum / static_cast<double>(bars.size()), step, minimum, maximum);
}

CurveReport curve_body(std::string_view knob, const verra::ParamSpec& row, const verra::Bars& bars,
                       std::size_t selected, bool fine, bool pointer_acted, std::int32_t wheel) {
  CurveReport report;
  const double lo = row.min, hi = row.max, range = hi - lo;
  const double step = curve_step(range);
  const float width = ImGui::CalcItemWidth();
  text("Each bar is this slider's value on the keys around that C, from the lowest keys on the left "
       "to the highest on the right. The keys between two Cs go evenly from one to the other.",
       Font{Family::Proportional, 13.0f}, colour::DIM, width);
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  const ImVec2 at = win->DC.CursorPos;
  // The chart is a fixed 630 by 250 px clickable item.
  const ImRect chart(at, ImVec2(at.x + 630.0f, at.y + 250.0f));
  ImGui::ItemSize(chart.GetSize());
  const ImGuiID id = win->GetID("##chart");
  bool over = false, held = false;
  // The press counts on mouse down, so a click alone sets a bar.
  if (ImGui::ItemAdd(chart, id)) ImGui::ButtonBehavior(chart, id, &over, &held, ImGuiButtonFlags_PressedOnClick);
  // The plot leaves 62 px on the left for the value labels and 28 px below for the C names.
  const float left = chart.Min.x + 62.0f, right = chart.Max.x - 8.0f;
  const float top = chart.Min.y + 12.0f, bottom = chart.Max.y - 28.0f;
  const float w = (right - left) / 8.0f;
  auto height_of = [&](double v) {
    // Values are clamped, with `lo` at the bottom and `hi` at the top.
    return bottom - static_cast<float>((std::clamp(v, lo, hi) - lo) / range) * (bottom - top);
  };
  auto bar_at = [&](float x) {
    // A drag past either side edits the end bar: with w 70, 150 px into the plot gives bar 2.
    return static_cast<std::size_t>(std::clamp(std::floor((x - left) / w), 0.0f, 7.0f));
  };
  const ImVec2 m = ImGui::GetIO().MousePos;
  // Sets the bar under the pointer to the height's value, unsnapped; show_curve snaps it.
  if (held && pointer_acted && ImGui::IsMousePosValid(&m)) {
    const double fraction = std::clamp(static_cast<double>((bottom - m.y) / (bottom - top)), 0.0, 1.0);
    report.bar = {bar_at(m.x), lo + fraction * range};
  }
  // The wheel only counts inside the plot, and it replaces a drag from the same frame. With step
  // 0.01 and two steps not fine, the bar rises by 0.1.
  if (wheel != 0 && ImGui::IsMousePosValid(&m) && m.x >= left && m.x <= right && m.y >= top && m.y <= bottom) {
    const std::size_t b = bar_at(m.x);
    report.bar = {b, bars[b] + wheel * step * (fine ? 1.0 : 5.0)};
    report.fine = fine;
  }
  ImDrawList* dl = win->DrawList;
  // Five grid lines at 0, 25, 50, 75 and 100% of the range, each labelled right-aligned in the
  // left margin.
  for (int i = 0; i <= 4; ++i) {
    const double v = lo + i * 0.25 * range;
    const float y = height_of(v);
    dl->AddLine(ImVec2(left, y), ImVec2(right, y), (i == 0 || i == 4) ? GRID_OUTER : GRID_INNER, 1.0f);
    const std::string shown = trimmed(fmt_knob(v, row));
    const Font mono{Family::Mono, 10.5f};
    const float tw = text_width(shown, mono);
    words_in(Rect{left - 8.0f - tw, y - 8.0f, left - 7.0f, y + 8.0f}, shown, mono, colour::DIM);
  }
  ImVec2 points[8];
  for (std::size_t i = 0; i < 8; ++i) {
    const float x0 = left + static_cast<float>(i) * w;
    const float y = height_of(bars[i]);
    const bool chosen = i == selected;
    // Each bar is inset 6 px on both sides and drawn from the bottom up to its value.
    dl->AddRectFilled(ImVec2(x0 + 6.0f, y - 1.5f), ImVec2(x0 + w - 6.0f, bottom + 1.5f), chosen ? GOLD : BAR, 2.0f);
    const std::string name = "C" + std::to_string(i + 1);
    const Font f{chosen ? Family::Strong : Family::Proportional, 12.5f};
    const float tw = text_width(name, f);
    const float cx = x0 + w * 0.5f;
    words_in(Rect{cx - tw * 0.5f, bottom + 6.0f, cx + tw * 0.5f + 1.0f, bottom + 22.0f}, name, f,
             chosen ? GOLD : colour::TEXT);
    points[i] = ImVec2(cx, y);
  }
  // A line through the tops of the bars at their column centres.
  dl->AddPolyline(points, 8, IM_COL32_WHITE, 0, 1.5f);
  // Since the step is raised to at least 0.01, the readout shows at most two decimals.
  const int d = std::clamp(decimals_of(std::max(step, 0.01)), 0, 4);
  std::string value = verra::fmt_fixed(bars[std::min<std::size_t>(selected, 7)], d);
  // A negative zero such as "-0.00" loses its sign.
  if (value.starts_with('-') && value.find_first_not_of("-0.") == std::string::npos) value.erase(0, 1);
  text("On the keys around C" + std::to_string(std::min<std::size_t>(selected, 7) + 1) + ": " + label(knob) +
           " " + value,
       Font{Family::Proportional, 13.0f}, colour::TEXT);
  space(6.0f);
  // Reads Shift directly: one step with Shift, five without.
  const double s = ImGui::GetIO().KeyShift ? step : 5.0 * step;
  auto tip = [](const char* words) {
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", words);
  };
  if (act("Flat", colour::PLAIN).clicked) report.flat = true;
  tip("No curve: the same on every key, at the middle of these bars.");
  ImGui::SameLine();
  if (act("All down", colour::PLAIN).clicked) report.shift = -s;
  tip("The whole curve lower, its shape kept. With Shift, a fine step.");
  ImGui::SameLine();
  if (act("All up", colour::PLAIN).clicked) report.shift = s;
  tip("The whole curve higher, its shape kept. With Shift, a fine step.");
  ImGui::SameLine(0.0f, 14.0f);
  if (act("OK", colour::GO).clicked) report.ok = true;
  ImGui::SameLine();
  // Sets `ok` to false, which show_curve turns into Cancel. With neither button pressed, `ok`
  // stays unset.
  if (act("Cancel", colour::PLAIN).clicked) report.ok = false;
  tip("As it was when this was opened.");
  ImGui::SameLine();
  hint("Drag: draw the bars \xC2\xB7 Wheel: a step \xC2\xB7 Shift + wheel: a fine step");
  return report;
}

}  // namespace fretverra::live::gui
