// The slider panels: framed groups of knob rows in columns, with the curve buttons and the
// reverb type.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/gui/screen_parts.h"
#include "app/live/knob_values.h"
#include "app/live/labels.h"
#include "engine/params.h"

namespace fretverra::live::gui::screen {
namespace {

using fretverra_core::params::Params;

// True when the key is listed in CURVE_KNOBS; only those rows get a curve button.
bool is_curve_knob(std::string_view key) {
  const auto& k = fretverra_core::params::CURVE_KNOBS;
  return std::find(k.begin(), k.end(), key) != k.end();
}

// True when the sound holds a curve on this knob's parameter index. An unknown key has none.
bool curved(const Params& p, std::string_view key) {
  const auto index = Params::index(key);
  if (!index) return false;
  return std::any_of(p.curves.begin(), p.curves.end(), [&](const auto& c) { return c.index == *index; });
}

// Only spaces are trimmed, so "  1.5 " gives "1.5", and empty or all-space input gives an empty
// string.
std::string trimmed(std::string_view s) {
  const auto b = s.find_first_not_of(' ');
  const auto e = s.find_last_not_of(' ');
  return b == std::string_view::npos ? std::string() : std::string(s.substr(b, e - b + 1));
}

// Makes the key the App's selected knob when the shown list holds it.
void select(App& app, std::string_view key) {
  // selected_knob is an index into the visible slider list, not into the panel's keys. A key that
  // is not shown leaves it unchanged.
  const auto keys = app.visible(app.sliders);
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it != keys.end()) app.selected_knob = static_cast<std::size_t>(it - keys.begin());
}

// The sine icon of the curve button.
void sine_icon(const Rect& r, float cy, ImU32 c) {
  // Places 17 points over one full sine period across the button, 3 points in from each side, with
  // an amplitude of 2.2 points.
  ImVec2 points[17];
  for (int i = 0; i <= 16; ++i) {
    const float x = r.left + 3 + (r.width() - 6) * static_cast<float>(i) / 16.0f;
    points[i] = ImVec2(x, cy - 2.2f * std::sin(2.0f * 3.14159265f * static_cast<float>(i) / 16.0f));
  }
  ImGui::GetWindowDrawList()->AddPolyline(points, 17, ImGui::GetColorU32(c), 0, 1.6f);
}

}  // namespace

// Searches linearly by title; an unknown title gives an empty span.
std::span<const std::string_view> panel_keys(std::string_view title) {
  for (const Panel& p : panels())
    if (p.title == title) return p.keys;
  return {};
}

// Knobs fill columns from top to bottom. With 7 knobs plus the reverb Type (8 items) in 2 columns,
// rows = 4, so knob k goes to column k / 4 and row k % 4. The EQ panel is handed to equaliser
// instead. A row that would pass the panel's bottom is skipped.
void panel_in_columns(Gui& g, const Rect& rect, std::string_view title, std::optional<ImU32> accent,
                      std::span<const std::string_view> knobs, int columns) {
  App& app = *g.app;
  frame(rect, title, accent);
  if (title == "EQ") {
    equaliser(g, rect, knobs);
    return;
  }
  columns = std::max(columns, 1);
  const int count = static_cast<int>(knobs.size());
  // The reverb type row takes the place after the last slider, within the panel's columns.
  const bool reverb = title == "Reverb & output";
  const int items = count + (reverb ? 1 : 0);
  const int rows = std::max(1, (items + columns - 1) / columns);
  // The column width is the panel's width less 6 points of margin on each side and 16 between
  // columns.
  const float cw = (rect.width() - 12 - 16.0f * static_cast<float>(columns - 1)) / static_cast<float>(columns);
  const auto selected = app.selected();
  const bool enabled = !(ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled);
  // Steps are fine when the App's fine mode is on or when any of Alt, Ctrl and Shift is held.
  const bool fine_keys = app.fine || (g.mods & (ALT | CTRL | SHIFT)) != 0;
  const Font label_font{Family::Proportional, 12.5f}, strong{Family::Strong, 12.5f};
  for (int k = 0; k < count; ++k) {
    const std::string_view key = knobs[static_cast<std::size_t>(k)];
    const float x = rect.left + 6 + static_cast<float>(k / rows) * (cw + 16);
    const float right = x + cw;
    const float y = rect.top + 24 + static_cast<float>(k % rows) * 18;
    if (y + 18 > rect.bottom) continue;
    const auto row_index = Params::index(key);
    if (!row_index) continue;
    const verra::ParamSpec& spec = fretverra_core::params::PARAMS[*row_index];
    const bool has_curve = curved(app.sound.current_sound, key);
    // The track starts 126 points in. A curved knob keeps 128 points on the right for its range
    // text and curve button, and a plain knob keeps 86.
    const float t0 = x + 126, t1 = has_curve ? right - 128 : right - 86;
    const float cy = y + 9;
    const Rect row{x, y, right, y + 18};
    const Rect slider{t0 - 6, y, t1 + 6, y + 18};
    const std::string id = "knob " + std::string(key);
    // The slider's own area comes first, so that it takes the pointer over the row's.
    const Hit sh = sense(WidgetKey(id, 1), slider, true);
    const Rect curve_area{right - 23, y, right - 3, y + 18};
    Hit ch;
    // Knobs without the curve button leave ch empty, so it is never hovered or clicked.
    if (is_curve_knob(key)) ch = sense(WidgetKey(id, 2), curve_area);
    const Hit rh = sense(WidgetKey(id, 0), row);
    // The wheel acts on a row only when the panel is enabled, the pointer is over the row and the
    // knob has no curve. The row is selected before the steps below are taken.
    const bool wheel_here = enabled && hovering(row) && !has_curve && g.wheel_steps != 0;
    if (rh.clicked || sh.held || wheel_here) select(app, key);
    if (has_curve) {
      // On a curved knob, clicking the track opens the curve editor instead of dragging.
      if (sh.clicked) app.open_curve(key);
    } else if (sh.held && (g.pointer_active || ImGui::GetIO().MouseDelta.x != 0 ||
                           ImGui::GetIO().MouseDelta.y != 0)) {
      const auto p = pointer();
      // A track of no length (a narrow column) takes no value.
      if (p && t1 > t0) {
        // The value follows the pointer's place on the track: t = 0.25 on a knob from 0 to 200
        // sets 50.
        const double t = std::clamp(static_cast<double>((p->x - t0) / (t1 - t0)), 0.0, 1.0);
        app.set_knob_to(key, spec.min + t * (spec.max - spec.min), false);
      }
    }
    if (wheel_here) {
      // Takes one step for each wheel notch, in the notch's direction. A step is a nudge when
      // fine, and an adjust of 0.02 otherwise.
      const int n = std::abs(g.wheel_steps), d = g.wheel_steps > 0 ? 1 : -1;
      for (int i = 0; i < n; ++i) {
        if (fine_keys) app.nudge(d);
        else app.adjust(0.02 * d);
      }
    }
    const bool is_selected = selected && *selected == key;
    if (is_selected) fill(row, rgb(52, 56, 66), 3.0f);
    text_clipped(x + 4, cy, Rect{x, y, x + 118, y + 18}, label(key), is_selected ? strong : label_font,
                 is_selected ? colour::ACCENT : colour::TEXT);
    const double now = app.sound.current_sound.get(key);
    const double reference = app.sound.opened_sound.get(key);
    // When the value differs from the opened sound by more than 1e-9, the track turns purple and a
    // dim tick marks the opened value.
    const bool changed = std::fabs(now - reference) > 1e-9;
    const auto place = [&](double v) {
      double f = (v - spec.min) / (spec.max - spec.min);
      // NaN, from 0/0 when min equals max and the value equals min, maps to the track's start.
      // Infinities clamp to either end.
      f = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
      return t0 + static_cast<float>(f) * std::max(0.0f, t1 - t0);
    };
    if (!has_curve) {
      line(t0, cy, std::max(t0, t1), cy, colour::INACTIVE, 2);
      const ImU32 part = changed ? colour::PURPLE : colour::BLUE;
      const float kx = place(now);
      fill(Rect{t0, cy - 2, kx, cy + 2}, part, 2.0f);
      if (changed) line(place(reference), cy - 5, place(reference), cy + 5, colour::DIM, 1);
      ImGui::GetWindowDrawList()->AddCircleFilled(
          ImVec2(kx, cy), 4.5f, ImGui::GetColorU32(sh.hovered || sh.held ? colour::WHITE : raised(part, 40)));
      text_right(right - 28, cy, fmt_knob(now, spec), is_selected ? Font{Family::Strong, 12.5f} : Font{Family::Mono, 12.0f},
                 colour::TEXT);
    } else {
      line(t0, y + 15, t1, y + 15, colour::INACTIVE, 1);
      const verra::Bars c = app.curve_values(key);
      // Draws 9 points. The first two both take bar 0, at 0 and 1 of 29 units, so the line starts
      // flat. Bars 1 to 7 then follow every 4 units up to 29.
      static constexpr float F[9] = {0, 1, 5, 9, 13, 17, 21, 25, 29};
      ImVec2 points[9];
      for (int i = 0; i < 9; ++i) {
        const double v = c[static_cast<std::size_t>(std::max(0, i - 1))];
        double f = (v - spec.min) / (spec.max - spec.min);
        f = std::isnan(f) ? 0.0 : std::clamp(f, 0.0, 1.0);
        points[i] = ImVec2(t0 + (t1 - t0) * F[i] / 29.0f, (y + 15) - static_cast<float>(f) * 12.0f);
      }
      ImGui::GetWindowDrawList()->AddPolyline(points, 9,
                                              ImGui::GetColorU32(sh.hovered ? colour::WHITE : colour::ACCENT), 0, 2.0f);
      // Shows the lowest and highest bar, e.g. "0.2 to 0.8", with the spaces around each formatted
      // value trimmed.
      const auto [lo, hi] = std::minmax_element(c.begin(), c.end());
      text_right(right - 28, cy, trimmed(fmt_knob(*lo, spec)) + " to " + trimmed(fmt_knob(*hi, spec)),
                 Font{Family::Mono, 10.5f}, colour::TEXT);
    }
    if (is_curve_knob(key)) {
      const Rect& area = curve_area;
      const Rect inset{area.left + 1, area.top + 2, area.right - 1, area.bottom - 2};
      ImU32 icon = rgb(92, 100, 116);
      // A curved knob's button stays lit whether hovered or not; hovering highlights only an unlit
      // button.
      if (has_curve) {
        fill(inset, rgb(70, 60, 20), 3.0f);
        icon = colour::ACCENT;
      } else if (ch.hovered) {
        fill(inset, colour::BUTTON, 3.0f);
        icon = colour::TEXT;
      }
      sine_icon(area, cy, icon);
      if (ch.clicked) app.open_curve(key);
    }
  }
  // The Type chooser takes slot `count`, the place after the last knob, by the same column and row
  // rule. It shows "custom" when reverb_type gives none, and a press sends ReverbType.
  if (reverb) {
    const int k = count;
    const float x = rect.left + 6 + static_cast<float>(k / rows) * (cw + 16);
    const float y = rect.top + 24 + static_cast<float>(k % rows) * 18;
    text_left(x + 4, y + 12, "Type", label_font, colour::DIM);
    const auto type = app.reverb_type();
    if (chooser("reverb type", Rect{x + 124, y + 3, x + 124 + std::min(cw - 130, 150.0f), y + 23},
                type ? *type : std::string("custom"), colour::TEXT))
      g.act(Action::of(Action::Kind::ReverbType));
  }
}

}  // namespace fretverra::live::gui::screen
