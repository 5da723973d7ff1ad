// The slot tiles A to D and the MIDI out tile.
#include <algorithm>
#include <cmath>

#include "app/gui/screen_parts.h"
#include "app/live/preset_names.h"

namespace fretverra::live::gui::screen {
namespace {

// Returns empty only for an unused slot whose level, delay, channels and octave are all defaults.
// Otherwise the level always comes first, and a 0 level prints as plain "0" rather than through
// signed_fixed. Channels other than 0xFFFF, a non-zero octave and a positive delay are then
// appended, each after a comma, in that order.
std::string summary_of(const Slot& s) {
  const auto& l = s.layer;
  const bool defaults = l.level_db == 0.0f && l.delay_ms == 0.0f && l.channels == 0xFFFF && l.octave == 0;
  if (!s.in_use && defaults) return {};
  std::string out = l.level_db == 0.0f ? std::string("0") : signed_fixed(l.level_db, 0);
  out += " dB";
  if (l.channels != 0xFFFF) out += ", ch " + channels_label(l.channels);
  if (l.octave != 0) out += ", " + signed_fixed(l.octave, 0) + " oct";
  if (l.delay_ms > 0) out += ", +" + fixed(l.delay_ms, 0) + " ms";
  return out;
}

// With g > 0, three halos of radius 11, 8.5 and 6.5 get alphas of 25.5, 51 and 89.25 times g. The
// core runs from (22, 52, 32) at g = 0 to (120, 255, 140) at g = 1; at g = 0.5 it is (71, 154,
// 86). With g ≤ 0 the core is the same (22, 52, 32) with an INACTIVE ring, so a fading light ends
// where the unlit one begins.
void lamp(float cx, float cy, double g) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 c(cx, cy);
  auto u8 = [](double v) { return static_cast<int>(std::clamp(v, 0.0, 255.0)); };
  // GetColorU32 multiplies the colour by the current style alpha, so the lamp fades along with the
  // rest of a faded or disabled scope.
  auto fade = [](ImU32 col) { return ImGui::GetColorU32(col); };
  if (g > 0) {
    dl->AddCircleFilled(c, 11.0f, fade(IM_COL32(60, 210, 90, u8(25.5 * g))));
    dl->AddCircleFilled(c, 8.5f, fade(IM_COL32(60, 210, 90, u8(51 * g))));
    dl->AddCircleFilled(c, 6.5f, fade(IM_COL32(60, 210, 90, u8(89.25 * g))));
    auto ch = [&](double a, double b) { return u8(std::round(a * g + b)); };
    dl->AddCircleFilled(c, 4.5f, fade(IM_COL32(ch(98, 22), ch(203, 52), ch(108, 32), 255)));
    dl->AddCircle(c, 4.5f, fade(IM_COL32(60, 210, 90, u8(255 * g))), 0, 1.0f);
    dl->AddCircleFilled(ImVec2(cx - 1.3f, cy - 1.3f), 1.4f, fade(IM_COL32(235, 255, 235, u8(255 * g))));
  } else {
    dl->AddCircleFilled(c, 4.5f, fade(rgb(22, 52, 32)));
    dl->AddCircle(c, 4.5f, fade(colour::INACTIVE), 0, 1.0f);
  }
}

}  // namespace

void tiles(Gui& g, const Area& a) {
  App& app = *g.app;
  // Tiles run from 176 to 238 below the area's top, shifted up by a.S, so each is 62 high; cy is
  // the heading row's centre line, 17 below the tile's top.
  const float t = a.T + 176 - a.S, b = a.T + 238 - a.S, cy = t + 17;
  // Four tiles with three 8-pixel gaps span 4w + 24. In a host this is the whole width W;
  // otherwise W − 158, leaving 8 pixels and a 150-wide MIDI out tile at the right. For example, W
  // = 1000 gives w = 244 in a host and 204.5 outside one.
  const float w = a.host ? (a.W + 8 - 32) / 4 : (a.W - 150 - 32) / 4;
  std::optional<player::KeyState> keys;
  std::uint64_t now = 0;
  double rate = 0;
  // Key lights are read only when the player, its keys and clock all exist and KEYS_OFF is clear;
  // otherwise keys stays empty and no lamp glows.
  if (app.player && app.player->keys && app.player->clock && !player::KEYS_OFF.load()) {
    now = app.player->clock->heard();
    rate = app.player->clock->rate;
    keys = app.player->keys->at(now);
  }
  // While MIDI out is on, every slot is drawn unlit, unheard and not edited, and its lamp stays
  // dark.
  const bool out = app.midi.midi_out_on;
  const int on_count = static_cast<int>(std::count_if(
      app.sound.slots.begin(), app.sound.slots.end(), [](const Slot& s) { return s.in_use; }));
  std::optional<Action> action;
  using K = Action::Kind;
  for (std::size_t i = 0; i < 4; ++i) {
    const Slot& s = app.sound.slots[i];
    const float x = a.L + static_cast<float>(i) * (w + 8), r = x + w;
    const int n = static_cast<int>(i);
    const bool lit = s.in_use && !out;
    const bool heard = !out && app.sound.heard(i);
    const bool edited = i == app.sound.edited && !out;
    const Rect tile{x, t, r, b};
    // The buttons are registered before the tile's own widget, so they take the pointer first.
    fill(tile, hovering(tile) ? colour::TILE_HOVER : colour::TILE, 5.0f);
    if (edited) outline(tile, colour::ACCENT, 5.0f, 2.0f);
    else outline(tile, lit ? colour::DIM : colour::INACTIVE, 5.0f, 1.0f);
    const ImU32 letter_colour = edited ? colour::ACCENT : lit ? colour::TEXT : colour::DIM;
    const char letter[2] = {static_cast<char>('A' + n), 0};
    text_left(x + 12, cy, letter, Font{Family::Strong, 18.0f}, letter_colour);
    if (edited) text_right(r - 28, cy, "editing", Font{Family::Proportional, 12.0f}, colour::ACCENT);
    double glow = 0;
    if (keys && keys->lights[i].lit && !out && s.in_use && rate > 0) {
      // Age in seconds is the frames since the light came on divided by the rate, taken as 0 if
      // that frame is ahead of now. The light fades linearly to zero over 0.15 s and is then
      // squared, and halved for a slot that is not heard. At 0.075 s, f = 0.5, so glow is 0.25, or
      // 0.125 for a slot not heard.
      const double age = static_cast<double>(now > keys->lights[i].frame ? now - keys->lights[i].frame : 0) / rate;
      const double f = std::clamp(1.0 - age / 0.15, 0.0, 1.0);
      glow = f * f * (app.sound.heard(i) ? 1.0 : 0.5);
    }
    lamp(r - 15, cy, glow);
    // The edited slot shows the preset's id and the others their own names; " *" marks a slot with
    // changes.
    std::string name = i == app.sound.edited ? app.sound.preset_id : s.name;
    if (app.slot_changed(i)) name += " *";
    words_in(Rect{x + 34, t + 6, r - 78, t + 28}, name, Font{Family::Proportional, 13.5f}, letter_colour);

    // The button row lies 8 to 28 above the tile's bottom. Each click below overwrites action, so
    // only the last one drawn this frame is acted on.
    const float by0 = b - 28, by1 = b - 8;
    if (button(WidgetKey("on", n), Rect{x + 10, by0, x + 54, by1}, s.in_use ? "On" : "Off",
               lit ? colour::DARK_GREEN : colour::BUTTON, lit ? colour::GREEN : colour::DIM))
      action = Action::with_number(K::ToggleLayer, i);
    if (button(WidgetKey("solo", n), Rect{x + 60, by0, x + 84, by1}, "S",
               s.solo ? colour::ACCENT : colour::BUTTON, s.solo ? colour::BLACK : colour::TEXT))
      action = Action::with_number(K::Solo, i);
    if (button(WidgetKey("mute", n), Rect{x + 88, by0, x + 112, by1}, "M",
               s.muted ? rgb(230, 70, 50) : colour::BUTTON, s.muted ? colour::BLACK : colour::TEXT))
      action = Action::with_number(K::SlotMute, i);
    const bool keys_mode = app.sound.sound_of(i).get("keyboard_mode") >= 0.5;
    if (tip_button(WidgetKey("keys", n), Rect{x + 116, by0, x + 160, by1}, "Keys",
                   keys_mode ? colour::PURPLE : colour::BUTTON, keys_mode ? colour::BLACK : colour::TEXT,
                   keys_mode ? "Keys: Keyboard mode is on. Every key you play rings as its own note, as on a "
                               "keyboard. Click for guitar playing: one note a string."
                             : "Keys: click for Keyboard mode, every key you play ringing as its own note, "
                               "as on a keyboard. Off: one note a string, as a guitar plays."))
      action = Action::with_number(K::KeyboardMode, i);
    // Room appears only when at least two slots are in use and this is one of them.
    const bool has_room = on_count >= 2 && s.in_use;
    if (has_room) {
      const bool is_room = app.sound.room == i;
      if (tip_button(WidgetKey("room", n), Rect{x + 164, by0, x + 210, by1}, "Room",
                     is_room ? colour::SPACE_BLUE : colour::BUTTON, is_room ? colour::BLACK : colour::DIM,
                     is_room ? "Room: the layers play in this slot's room (its Reverb and Space). Click "
                               "another slot's Room to use its room instead."
                             : "Room: click to play the layers in this slot's room (its Reverb and Space) "
                               "instead."))
        action = Action::with_number(K::UseRoom, i);
    }
    if (button(WidgetKey("settings", n), Rect{r - 82, by0, r - 10, by1}, "Settings\u2026", colour::BUTTON,
               colour::TEXT))
      action = Action::with_number(K::LayerSettings, i);
    // The summary.
    const std::string summary = summary_of(s);
    if (!summary.empty()) {
      // The summary fills the gap between the last left button (Room when shown, else Keys) and
      // Settings.
      const Rect box{x + (has_room ? 216.0f : 166.0f), by0, r - 88, by1};
      float size = 10.0f;
      // Sizes are tried from 12.5 down to 10.5 and the first that fits wins. If none fits, 10 is
      // used; the text is then clipped and its full form is given as a tooltip.
      for (float candidate : {12.5f, 12.0f, 11.5f, 11.0f, 10.5f}) {
        if (width(summary, Font{Family::Proportional, candidate}) <= box.width()) {
          size = candidate;
          break;
        }
      }
      words_in(box, summary, Font{Family::Proportional, size}, heard ? colour::TEXT : colour::DIM);
      if (width(summary, Font{Family::Proportional, size}) > box.width())
        tip_area(WidgetKey("summary", n), box, summary);
    }
    // The whole tile is sensed last, after its buttons, and a click on it asks to edit this slot.
    if (sense(WidgetKey("slot", n), tile).clicked) action = Action::with_number(K::EditSlot, i);
  }
  // The MIDI out tile appears only outside a host, in the 150 pixels kept free at the right.
  if (!a.host) {
    const float x = a.R - 150, r = a.R;
    const Rect tile{x, t, r, b};
    const bool idle = !app.composer.osc && !app.files.file_play;
    fill(tile, hovering(tile) ? colour::TILE_HOVER : colour::TILE, 5.0f);
    if (out) outline(tile, colour::ACCENT, 5.0f, 2.0f);
    else outline(tile, idle ? colour::INACTIVE : colour::DIM, 5.0f, 1.0f);
    text_left(x + 12, cy, "MIDI out", Font{Family::Strong, 13.5f},
              out ? colour::ACCENT : idle ? colour::DIM : colour::TEXT);
    const bool file = app.files.file_play.has_value();
    std::string state;
    ImU32 sc = colour::TEXT;
    // With MIDI out on the state reads "On" when a file plays, otherwise "On, live". With it off
    // the state reads "Off" for a file, "Off, live" while OSC is set up, and a dim "No file" when
    // neither is present.
    if (out) {
      state = file ? "On" : "On, live";
      sc = colour::GREEN;
    } else if (file) {
      state = "Off";
    } else if (app.composer.osc) {
      state = "Off, live";
    } else {
      state = "No file";
      sc = colour::DIM;
    }
    text_right(r - 10, cy, state, Font{Family::Proportional, 12.5f}, sc);
    const bool port = chooser("midi out port", Rect{x + 6, b - 28, r - 6, b - 7},
                              app.midi.midi_out_port.empty() ? std::string("None") : app.midi.midi_out_port,
                              out ? colour::ACCENT : colour::TEXT);
    const bool clicked = sense("midi out tile", tile).clicked;
    // A click on the port chooser takes precedence over the tile click sensed beneath it in the
    // same frame.
    if (port) action = Action::of(K::MidiOutPort);
    else if (clicked) action = Action::of(K::MidiOut);
  }
  if (action) g.act(*action);
}

}  // namespace fretverra::live::gui::screen
