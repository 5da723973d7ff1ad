// The top bar: the icon, the product's name, the chips, the preset arrows, Fine, Output and
// the delay.
#include <algorithm>
#include <cmath>
#include <filesystem>

#include "app/gui/screen_parts.h"
#include "app/product.h"

namespace fretverra::live::gui::screen {
namespace {

// A square arrow button; true when clicked.
bool arrow(WidgetKey key, const Rect& r, bool enabled, bool next, std::string_view tip) {
  // A disabled arrow senses no clicks and shows its tip through tip_area. An enabled one shows the
  // tip while hovered. The pressed fill takes precedence over the hovered fill.
  Hit h;
  if (enabled) {
    h = sense(key, r);
  } else {
    tip_area(key, r, tip);
  }
  ImU32 f = colour::BUTTON;
  if (enabled && h.held) f = colour::PRESSED;
  else if (enabled && h.hovered) f = colour::HOVERED;
  fill(r, f, 4.0f);
  if (enabled && h.hovered) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  const float c = r.cx(), cy = r.cy();
  // d mirrors the triangle: its point sits at c + 3.5d and its base at c − 3d, so next points
  // right and previous points left.
  const float d = next ? 1.0f : -1.0f;
  ImGui::GetWindowDrawList()->AddTriangleFilled(
      ImVec2(c - 3 * d, cy - 5), ImVec2(c + 3.5f * d, cy), ImVec2(c - 3 * d, cy + 5),
      ImGui::GetColorU32(enabled ? colour::TEXT : colour::GREY));
  return h.clicked;
}

}  // namespace

void top_bar(Gui& g, const Area& a) {
  App& app = *g.app;
  const float T = a.T, cy = T + 17;
  fill(Rect{a.left, T, a.right, T + 34}, colour::PANEL);
  if (g.textures)
    ImGui::GetWindowDrawList()->AddImage(icon(*g.textures), ImVec2(a.left + 12, cy - 11),
                                         ImVec2(a.left + 34, cy + 11));
  const std::string name(product::current().name);
  // The name's measured width places the first chip 22 pixels after it.
  const float name_w = text_left(a.left + 34 + 7, cy, name, Font{Family::Strong, 15.0f}, colour::TEXT);
  std::optional<Action> action;
  const Font label_font{Family::Proportional, 12.0f};
  float x = a.left + 34 + 7 + name_w + 22;

  // A chip's label; its box's left edge.
  auto label = [&](std::string_view text) {
    // Draws a chip's dim label at x and returns the chip box's left edge: the label's width plus 6
    // past x.
    return x + text_left(x, cy, text, label_font, colour::DIM) + 6;
  };

  // Preset, with the arrows.
  {
    std::string shown = app.sound.preset_id;
    if (app.changed()) shown += " *";
    const float x0 = label("Preset");
    const Rect box{x0, cy - 11, x0 + 170, cy + 11};
    if (chooser("Preset", box, shown, colour::TEXT)) action = Action::of(Action::Kind::Presets);
    const auto order = app.preset_order();
    // Each arrow is enabled only when preset_step finds a neighbouring preset in that direction.
    const bool has_prev = app.preset_step(order, false).has_value();
    const bool has_next = app.preset_step(order, true).has_value();
    const bool prev = arrow("preset previous", Rect{box.right + 4, cy - 11, box.right + 26, cy + 11},
                            has_prev, false, "Previous preset (Alt+Page Up)");
    const bool next = arrow("preset next", Rect{box.right + 30, cy - 11, box.right + 52, cy + 11},
                            has_next, true, "Next preset (Alt+Page Down)");
    if (prev) action = Action::of(Action::Kind::PreviousPreset);
    // Next is checked after previous, so it wins if both were clicked in one frame.
    if (next) action = Action::of(Action::Kind::NextPreset);
    x = box.right + 66;
  }
  if (!a.host) {
    // The chips' action is kept apart and used only when no preset action was taken.
    std::optional<Action> chips;
    {
      const float x0 = label("MIDI in");
      const Rect box{x0, cy - 11, x0 + 140, cy + 11};
      if (chooser("MIDI in", box, app.midi.midi_in_name ? *app.midi.midi_in_name : "None", colour::TEXT))
        chips = Action::of(Action::Kind::MidiIn);
      x = box.right + 14;
    }
    {
      const float x0 = label("OSC");
      const Rect box{x0, cy - 11, x0 + 50, cy + 11};
      const bool off = app.composer.osc == nullptr;
      const std::string shown = off ? "Off" : std::to_string(app.composer.osc->port());
      if (button("osc", box, shown, colour::BUTTON, off ? colour::ACCENT : colour::TEXT))
        chips = Action::of(Action::Kind::OscState);
      x = box.right + 14;
    }
    {
      const float x0 = label("File");
      const float label_right = x0 - 6;
      const float limit = a.R - 380;
      // The File box is 200 wide at most and 70 at least, and shrinks to stay clear of a.R − 380.
      // For example, with a.R = 1200 and the label ending at 600, 1200 − 380 − 600 − 6 = 214,
      // which is capped to 200.
      const float width = std::max(70.0f, std::min(200.0f, limit - label_right - 6));
      const Rect box{x0, cy - 11, x0 + width, cy + 11};
      const std::string shown =
          app.files.midi_file ? app.files.midi_file->filename().string() : std::string("No file");
      if (chooser("File", box, shown, colour::TEXT)) chips = Action::of(Action::Kind::OpenMidi);
    }
    // The chips come first in the order of the last click winning.
    if (chips && !action) action = chips;
  }

  // Fine.
  {
    const Rect box{a.R - 52, cy - 11, a.R, cy + 11};
    const bool fine = app.fine;
    if (button("fine", box, "Fine", fine ? colour::BLUE : colour::BUTTON,
               fine ? colour::BLACK : colour::DIM))
      action = Action::of(Action::Kind::Fine);
  }
  if (!a.host) {
    // Output sits just left of Fine. The delay controls are laid out leftwards from the "Output"
    // label: + at 14 to 36 to its left, − at 96 to 118, and the value centred between them.
    const Rect out{a.R - 162, cy - 11, a.R - 66, cy + 11};
    if (chooser("output", out, player::mode_name(app.mode), colour::TEXT))
      action = Action::of(Action::Kind::Output);
    const Font f12{Family::Proportional, 12.0f};
    // text_right returns the drawn width, so lo is the left edge of the "Output" label.
    const float lo = out.left - 6 - text_right(out.left - 6, cy, "Output", f12, colour::DIM);
    const Rect plus{lo - 36, cy - 11, lo - 14, cy + 11};
    const Rect minus{lo - 118, cy - 11, lo - 96, cy + 11};
    const bool up = button("delay+", plus, "+", colour::BUTTON, colour::TEXT);
    const bool down = button("delay-", minus, "\u2212", colour::BUTTON, colour::TEXT);
    // The delay is held in seconds and shown in whole milliseconds.
    text_centre((minus.right + plus.left) * 0.5f, cy, fixed(app.delay * 1000.0, 0) + " ms",
                Font{Family::Mono, 12.5f}, colour::TEXT);
    text_right(minus.left - 6, cy, "Delay", f12, colour::DIM);
    // These checks come last, so a delay click overrides Output, Fine, the chips and the preset
    // actions taken earlier in the frame.
    if (up) action = Action::of(Action::Kind::DelayLonger);
    if (down) action = Action::of(Action::Kind::DelayShorter);
  }
  if (action) g.act(*action);
}

}  // namespace fretverra::live::gui::screen
