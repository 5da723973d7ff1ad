// The layer dialog: one slot's place in the layer mix.
#include <imgui_internal.h>

#include <cmath>

#include "app/gui/boxes.h"
#include "app/gui/popup.h"
#include "base/numfmt.h"

namespace fretverra::live::gui {

// A leading minus from fmt_fixed is kept, and anything else gains a plus, so 6 shows as "+6 dB".
std::string level_text(float db) {
  const std::string n = verra::fmt_fixed(db, 0);
  return (n.starts_with('-') ? n : "+" + n) + " dB";
}
// Zero and up gain a plus (0 gives "+0", 2 gives "+2"); negatives keep the minus from to_string.
std::string octave_text(int octave) { return (octave < 0 ? "" : "+") + std::to_string(octave); }
std::string delay_text(float ms) { return verra::fmt_fixed(ms, 0) + " ms"; }

// A 14-point mark and its words form one invisible button, 20 points high and w + 20 wide. It
// returns true on the frame it is pressed. The index is pushed onto the ID stack so that ticks
// with equal words stay apart.
bool tick(bool on, std::string_view words, int index) {
  const Font font{Family::Proportional, 12.5f};
  const float w = text_width(words, font);
  ImGui::PushID(index);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const bool pressed = ImGui::InvisibleButton("##tick", ImVec2(w + 20.0f, 20.0f));
  const bool over = ImGui::IsItemHovered();
  ImGui::PopID();
  tick_mark(ImGui::GetWindowDrawList(), Rect{at.x, at.y + 3.0f, at.x + 14.0f, at.y + 17.0f}, on, over);
  words_in(Rect{at.x + 20.0f, at.y, at.x + 20.0f + w + 1.0f, at.y + 20.0f}, words, font, colour::TEXT);
  return pressed;
}

// Every control assigns to the same optional, so at most one edit leaves per frame, and if several
// fire the last drawn wins. `layer` is only read here; applying the edit is left to the caller.
std::optional<LayerEdit> layer_body(bool on, const fretverra_core::stream::layers::LayerSettings& layer) {
  using Kind = LayerEdit::Kind;
  std::optional<LayerEdit> edit;
  // A minus button, a 70-point slot with the value centred in it, and a plus button, giving steps
  // of -1 and +1. How big a step is rests with whoever applies the edit. Pushing the kind as an ID
  // keeps each row's two buttons apart.
  auto value_row = [&](Kind kind, const std::string& shown) {
    ImGui::PushID(static_cast<int>(kind));
    if (act("\xE2\x88\x92", colour::PLAIN).clicked) edit = LayerEdit{kind, -1};
    ImGui::SameLine();
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(70.0f, 26.0f));
    const Font f{Family::Proportional, 13.0f};
    const float w = text_width(shown, f);
    words_in(Rect{at.x + (70.0f - w) * 0.5f, at.y + 4.0f, at.x + 70.0f, at.y + 22.0f}, shown, f, colour::TEXT);
    ImGui::SameLine();
    if (act("+", colour::PLAIN).clicked) edit = LayerEdit{kind, 1};
    ImGui::PopID();
  };
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8.0f, 5.0f));
  if (ImGui::BeginTable("##layer", 3, ImGuiTableFlags_SizingFixedFit)) {
    const Font plain{Family::Proportional, 13.0f}, dim{Family::Proportional, 12.5f};
    auto row = [&](std::string_view name) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      text(name, plain, colour::TEXT);
      ImGui::TableNextColumn();
    };
    auto note = [&](std::string_view words) {
      ImGui::TableNextColumn();
      text(words, dim, colour::DIM);
    };
    row("Sounds");
    if (tick(on, on ? "On" : "Off", 100)) edit = LayerEdit{Kind::Toggle, 0};
    note("What is on is what you hear; two or more on are layers.");
    row("Level");
    value_row(Kind::Level, level_text(layer.level_db));
    note("Its level in the mix.");
    row("Octave");
    value_row(Kind::Octave, octave_text(layer.octave));
    note("Its notes moved up or down by octaves.");
    row("Delay");
    value_row(Kind::Delay, delay_text(layer.delay_ms));
    note("It plays everything this much later.");
    // "All" means every one of the 16 channel bits is set. In that case each channel tick below
    // shows clear rather than ticked.
    const bool all = layer.channels == 0xFFFF;
    row("MIDI channels");
    if (tick(all, "All", 101)) edit = LayerEdit{Kind::AllChannels, 0};
    note("Or tick the channels it listens to, pedals too.");
    // Two table rows of eight ticks show channels 1 to 16. Each tick's index is its zero-based
    // channel, so it never clashes with the IDs 100 and 101 used above.
    for (int half = 0; half < 2; ++half) {
      row("");
      for (int k = 0; k < 8; ++k) {
        const int channel = 8 * half + k;
        if (k > 0) ImGui::SameLine();
        // Channel 3, shown as "4", tests (channels >> 3) & 1.
        const bool set = !all && (layer.channels >> channel) & 1U;
        if (tick(set, std::to_string(channel + 1), channel)) edit = LayerEdit{Kind::Channel, static_cast<std::int8_t>(channel)};
      }
      ImGui::TableNextColumn();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
  space(6.0f);
  if (act("Close", colour::PLAIN).clicked) edit = LayerEdit{Kind::Close, 0};
  ImGui::SameLine();
  hint("Every change is heard at once \xC2\xB7 1 to 4: another slot \xC2\xB7 Esc: close");
  return edit;
}

}  // namespace fretverra::live::gui
