// The equaliser: eight bars on a grid from -12 to +12 dB, set by dragging or the wheel.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>

#include "app/gui/screen_parts.h"
#include "engine/params.h"

namespace fretverra::live::gui::screen {
namespace {

// The centre frequency in Hz for the band at each index, read only by the caption; a band at index
// 8 or above shows 0.
constexpr double FREQUENCIES[] = {63, 125, 250, 500, 1000, 2000, 4000, 8000};

// Moves the application's selected knob to this key's position among the visible sliders; a key
// that is not visible leaves the selection as it was.
void select(App& app, std::string_view key) {
  const auto keys = app.visible(app.sliders);
  const auto it = std::find(keys.begin(), keys.end(), key);
  if (it != keys.end()) app.selected_knob = static_cast<std::size_t>(it - keys.begin());
}

}  // namespace

// The plot is inset 34 points on the left for the dB labels and 50 at the bottom for the band
// names and caption, and each band gets an equal column `bw` wide; an empty band list draws
// nothing.
void equaliser(Gui& g, const Rect& rect, std::span<const std::string_view> bands) {
  App& app = *g.app;
  const std::size_t n = bands.size();
  if (n == 0) return;
  const float x0 = rect.left + 34, y0 = rect.top + 28, x1 = rect.right - 14, y1 = rect.bottom - 50;
  const float bw = (x1 - x0) / static_cast<float>(n);
  const float mid = (y0 + y1) / 2, half = (y1 - y0) / 2;
  const Rect plot{x0, y0, x1, y1};
  // Maps a pointer x to a column, clamped to 0..n-1 so a drag past either end sets the edge band:
  // with x0 = 100 and bw = 50, px = 260 gives floor(3.2) = 3.
  const auto band_at = [&](float px) {
    const float f = std::floor((px - x0) / bw);
    return static_cast<std::size_t>(std::clamp(f, 0.0f, static_cast<float>(n - 1)));
  };
  const Hit h = sense("eq plot", plot, true);
  const auto p = pointer();
  const ImGuiIO& io = ImGui::GetIO();
  // A press that neither moves nor is marked active by the input leaves the bars alone, so
  // clicking on a bar does not snap it to the pointer until the mouse moves.
  const bool moved = g.pointer_active || io.MouseDelta.x != 0 || io.MouseDelta.y != 0;
  if (h.held && moved && p) {
    // The undo step is pushed once per press; `eq_dragging` stays set until the button is
    // released, so a whole drag across several bands undoes as one step.
    if (!g.eq_dragging) {
      app.push_undo();
      g.eq_dragging = true;
    }
    const std::string_view band = bands[band_at(p->x)];
    select(app, band);
    // The middle line is 0 dB, the top +12 and the bottom -12: with half = 100 a pointer 50 above
    // mid gives 0.5 × 12 = 6 dB, and a pointer above or below the plot holds at ±12.
    const double gain = std::clamp(static_cast<double>((mid - p->y) / half), -1.0, 1.0) * 12.0;
    app.set_knob_to(band, gain, false);
  }
  if (!h.held) g.eq_dragging = false;
  // The wheel is ignored while the current item flags are disabled; the drag above does not check
  // this.
  const bool enabled = !(ImGui::GetCurrentContext()->CurrentItemFlags & ImGuiItemFlags_Disabled);
  if (enabled && p && g.wheel_steps != 0 && p->x >= x0 && p->x <= x1 && p->y >= y0 && p->y <= y1) {
    const std::string_view band = bands[band_at(p->x)];
    select(app, band);
    // Any of Alt, Ctrl or Shift, or the application's fine mode, gives 0.1 dB per wheel step,
    // otherwise 0.5: three coarse steps add 1.5 dB to the band's current gain.
    const bool fine = app.fine || (g.mods & (ALT | CTRL | SHIFT)) != 0;
    const double step = fine ? 0.1 : 0.5;
    app.set_knob_to(band, app.sound.current_sound.get(band) + g.wheel_steps * step, fine);
  }
  // The selected band.
  std::optional<std::size_t> chosen;
  // Stays empty when the selected knob is not one of these bands, which hides the frequency
  // caption and turns every bar to its unselected colour.
  if (const auto sel = app.selected()) {
    for (std::size_t i = 0; i < n; ++i)
      if (bands[i] == *sel) chosen = i;
  }
  // The grid.
  const Font grid_font{Family::Mono, 10.0f};
  // Horizontal lines at ±12, ±6 and 0 dB on the same scale as the bars: the 0 line in DIM, the ±12
  // edges in INACTIVE, ±6 in PANEL, each labelled right-aligned 6 points left of the plot with a
  // "+" on non-negative values.
  for (int gain : {12, 6, 0, -6, -12}) {
    const float y = mid - static_cast<float>(gain) / 12.0f * half;
    const ImU32 c = gain == 0 ? colour::DIM : std::abs(gain) == 12 ? colour::INACTIVE : colour::PANEL;
    line(x0, y, x1, y, c, 1);
    text_right(x0 - 6, y, (gain >= 0 ? "+" : "") + std::to_string(gain), grid_font, colour::DIM);
  }
  // Set when any band differs from 0 by more than 1e-9; it only dims or brightens the Flat
  // button's label.
  bool any = false;
  for (std::size_t i = 0; i < n; ++i) {
    const double gain = app.sound.current_sound.get(bands[i]);
    if (std::fabs(gain) > 1e-9) any = true;
    const float bx = x0 + static_cast<float>(i) * bw;
    // Each bar spans from the 0 dB line to its gain, so min and max order the edges for both
    // boosts and cuts; it is widened by 1 point at each end and inset 4 points from its column.
    const float yg = mid - static_cast<float>(gain / 12.0) * half;
    ImU32 c = rgb(90, 170, 230);
    // The selected band takes the accent colour; otherwise a band whose gain differs from the
    // opened sound's by more than 1e-9 is purple, and an unchanged one is blue.
    if (chosen == i) c = colour::ACCENT;
    else if (std::fabs(gain - app.sound.opened_sound.get(bands[i])) > 1e-9) c = colour::PURPLE;
    fill(Rect{bx + 4, std::min(yg, mid) - 1, bx + bw - 4, std::max(yg, mid) + 1}, c, 2.0f);
    std::string_view name = bands[i];
    if (name.starts_with("eq_")) name.remove_prefix(3);
    text_centre(bx + bw / 2, y1 + 12, name,
                chosen == i ? Font{Family::Strong, 12.0f} : Font{Family::Proportional, 12.0f},
                chosen == i ? colour::ACCENT : colour::TEXT);
  }
  // The caption.
  const Rect caption{rect.left + 12, rect.bottom - 26, rect.right - 68, rect.bottom - 6};
  const Font caption_font{Family::Proportional, 12.5f};
  if (chosen) {
    // Frequencies below 1000 print in Hz, others in kHz with no decimals, so 63 shows "63 Hz" and
    // 1000 shows "1 kHz".
    const double f = *chosen < std::size(FREQUENCIES) ? FREQUENCIES[*chosen] : 0.0;
    const std::string freq = f < 1000 ? fixed(f, 0) + " Hz" : fixed(f / 1000.0, 0) + " kHz";
    text_clipped(caption.left, rect.bottom - 16, caption,
                 freq + "  " + signed_fixed(app.sound.current_sound.get(bands[*chosen]), 1) + " dB",
                 caption_font, colour::TEXT);
  } else {
    // With no band selected the caption becomes a hint, with a tooltip area over it giving the
    // full wheel rule.
    text_clipped(caption.left, rect.bottom - 16, caption, "Drag the bars \u00b7 wheel: \u00bd dB", caption_font,
                 colour::DIM);
    tip_area("eq caption", caption,
             "Drag the bars to set them. The wheel moves the bar under the mouse half a dB; with Shift, 0.1 dB.");
  }
  // The Flat button always asks for the EqFlat action; `any` only changes its label's colour.
  if (button("flat", Rect{rect.right - 62, rect.bottom - 26, rect.right - 10, rect.bottom - 6}, "Flat",
             colour::BUTTON, any ? colour::TEXT : colour::DIM))
    g.act(Action::of(Action::Kind::EqFlat));
}

}  // namespace fretverra::live::gui::screen
