// The pedal bar, the hint line and the take row with the status line and the band levels.
#include <algorithm>
#include <cmath>

#include "app/core/midi/keyboard_take.h"
#include "app/gui/hints.h"
#include "app/gui/screen_parts.h"
#include "app/live/labels.h"
#include "engine/params.h"

namespace fretverra::live::gui::screen {
namespace {

constexpr std::string_view PEDAL_HINT =
    "Let ring (the sustain pedal): from half down, the notes you let go of ring on until it comes up. "
    "Click or drag along the bar to set it, and it stays; your keyboard's sustain pedal moves it too.";

// Written by `pedal_bar` and read by `hint_line`, so the hint shows this frame's hover only when
// the bar is drawn first; otherwise it shows last frame's.
bool pedal_hovered = false;  // the pedal bar was hovered or dragged in this frame

}  // namespace

// Draws a 112-pixel bar right of the keys, filled in proportion to pedal 0 (0..127), and sets that
// pedal while the bar is held.
void pedal_bar(Gui& g, const Area& a, const Rect& keys) {
  App& app = *g.app;
  const float px = keys.right + 14, B = a.B;
  const KeysNow now = keys_now(app);
  // With no key state the bar shows released.
  const int value = now.state ? now.state->pedals[0] : 0;
  const Hit h = sense(WidgetKey("pedal", 0), Rect{px, B - 88, px + 112, B - 60}, true);
  pedal_hovered = h.hovered || h.held;
  text_left(px, B - 80.5f, "Let ring", Font{Family::Proportional, 13.0f}, value > 0 ? colour::TEXT : colour::DIM);
  const Rect bar{px, B - 72, px + 112, B - 61};
  fill(bar, colour::TILE, 2.0f);
  // For a value of 64 the fill is 112 × 64 / 127 ≈ 56.4 pixels wide.
  if (value > 0) fill(Rect{px, bar.top, px + 112.0f * static_cast<float>(value) / 127.0f, bar.bottom}, colour::LIT, 2.0f);
  outline(bar, pedal_hovered ? colour::DIM : colour::INACTIVE, 2.0f, 1.0f);
  const auto p = pointer();
  if (h.held && p) {
    // Maps the pointer across the bar to 0..1: 56 pixels in gives round(63.5) = 64, and anything
    // under 5% (about 5.6 pixels) snaps to 0, so the pedal can be lifted fully.
    const double f = std::clamp(static_cast<double>((p->x - px) / 112.0f), 0.0, 1.0);
    const int v = f < 0.05 ? 0 : static_cast<int>(std::round(f * 127.0));
    app.set_pedal(0, static_cast<std::uint8_t>(v), h.pressed);
  }
}

// The pedal hint takes precedence over the selected knob's hint; a selection that is not in the
// parameter table shows nothing.
void hint_line(Gui& g, const Area& a) {
  App& app = *g.app;
  std::string text;
  if (pedal_hovered) {
    text = PEDAL_HINT;
  } else if (const auto key = app.selected()) {
    if (const auto index = fretverra_core::params::Params::index(*key)) {
      const verra::ParamSpec& row = fretverra_core::params::PARAMS[*index];
      text = gui::hint_line(label(*key), hint_of(row), row.min, row.max,
                            app.sound.opened_sound.get(*key), app.changed());
    }
  }
  if (text.empty()) return;
  ImFont* f = face(Family::Proportional);
  // Clips to the 30 pixels above the take row, which starts at a.B − 106.
  const ImVec4 clip(a.L, a.B - 136, a.R, a.B - 106);
  ImGui::GetWindowDrawList()->AddText(f, 12.0f, ImVec2(a.L, a.B - 136), ImGui::GetColorU32(colour::DIM),
                                      text.data(), text.data() + text.size(), a.W, &clip);
  note_text(text, ImVec2(a.L, a.B - 136), ImVec2(a.W, 30), Font{Family::Proportional, 12.0f}, colour::DIM);
}

void take_row(Gui& g, const Area& a, const Rect& keys) {
  App& app = *g.app;
  // The three buttons span 172 pixels, so subtracting 86 centres them under the keys.
  const float Y = a.B - 106, x0 = (keys.left + keys.right) / 2 - 86;
  const bool recording = app.player && app.player->take && app.player->take->recording();
  const bool running = app.keyboard.take_player.has_value();
  const bool has_take = app.keyboard.key_take != nullptr;
  const bool loop = app.keyboard.take_loop && app.keyboard.take_loop->load();
  // Clicks are only noted while drawing; the action runs once the buttons and the state text are
  // drawn.
  std::optional<Action> action;
  using K = Action::Kind;
  if (tip_button("take rec", Rect{x0, Y - 3, x0 + 58, Y + 15}, recording ? "\u25A0 Stop" : "\u25CF Rec",
                 recording ? colour::DARK_RED : colour::BUTTON, recording ? colour::WHITE : rgb(255, 90, 70),
                 "Records the keys you play here and on your MIDI keyboard (notes and pedals, not sound), from the "
                 "first note until Stop. Again: a new take in its place."))
    action = Action::of(K::TakeRecord);
  if (tip_button("take play", Rect{x0 + 62, Y - 3, x0 + 122, Y + 15}, running ? "\u25A0 Stop" : "\u25B6 Play",
                 running ? colour::DARK_RED : has_take ? colour::DARK_GREEN : colour::BUTTON,
                 running || has_take ? colour::TEXT : colour::DIM,
                 "Plays the keys recorded, on the slot shown, while you change the sound."))
    action = Action::of(K::TakePlay);
  if (tip_button("take loop", Rect{x0 + 126, Y - 3, x0 + 172, Y + 15}, "Loop", loop ? colour::BLUE : colour::BUTTON,
                 loop ? colour::BLACK : colour::DIM,
                 "Loop on: Play plays the take round and round until Stop. Off: once."))
    action = Action::of(K::TakeLoop);
  // `state_end` tracks the right edge of the state text so that the band levels start clear of it.
  const float sx = x0 + 180;
  float state_end = sx;
  const Font f12{Family::Proportional, 12.0f};
  std::string state;
  ImU32 sc = colour::DIM;
  if (recording) {
    state = "recording keys";
    sc = rgb(255, 90, 70);
  } else if (has_take) {
    state = take_count(*app.keyboard.key_take);
  }
  if (!state.empty()) {
    const float w = width(state, f12);
    words_in(Rect{sx, Y + 1, sx + w + 2, Y + 19}, state, f12, sc);
    state_end = sx + w + 2;
  }
  if (action) g.act(*action);
  // The status line: one too long for its box ends in an ellipsis there and shows whole while
  // the pointer is on it.
  const Rect status_box{a.L + 2, Y, x0 - 12, Y + 18};
  const Font f13{Family::Proportional, 13.0f};
  const auto [shown, fit] = one_row(app.status, f13, status_box.width());
  words_in(status_box, shown, f13, colour::ACCENT);
  if (!fit) tip_area("status", status_box, app.status);
  // The saved video, while the status line still announces it.
  float right_limit = a.R + 2;
  // The 170-pixel button sits at the right edge and moves the band levels' right limit 8 pixels
  // left of it.
  if (video::hand::Saved::shown(app.video.saved_video, app.status)) {
    const Rect show{a.R + 2 - 170, Y - 2, a.R + 2, Y + 17};
    if (button("show video", show, "Open in the file manager", colour::BUTTON, colour::TEXT))
      g.act(Action::of(Action::Kind::ShowVideo));
    right_limit = show.left - 8;
  }
  // The band levels.
  std::string bands;
  if (app.player && app.player->stats) {
    // Silent channels (level exactly 0) are left out, and channels are numbered from 1 in the
    // text.
    for (std::size_t ch = 0; ch < 16; ++ch) {
      const float level = app.player->stats->channel_levels[ch].load();
      if (level == 0.0f) continue;
      bands += (bands.empty() ? "" : ", ") + std::string("channel ") + std::to_string(ch + 1) + " " +
               signed_fixed(level, 1) + " dB";
    }
  }
  if (!bands.empty()) {
    const std::string text = "Band level from ScoreVerra: " + bands;
    const float left_limit = state_end + 12;
    // Right-aligns with a 4-pixel margin but never starts left of `left_limit`; a text too wide
    // then starts there and is bounded by `right_limit`.
    const float x = std::max(right_limit - width(text, f12) - 4, left_limit);
    words_in(Rect{x, Y + 1, right_limit, Y + 19}, text, f12, colour::DIM);
  }
}

}  // namespace fretverra::live::gui::screen
