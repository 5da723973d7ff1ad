// The on-screen keyboard: 88 keys that play with the mouse and light as the notes are heard.
#include <algorithm>
#include <cmath>

#include "app/gui/screen_parts.h"

namespace fretverra::live::gui {
namespace {

// Takes MIDI note numbers, where note 0 is a C, so the black classes are C#, D#, F#, G# and A#.
constexpr bool is_black(int key) {
  const int c = key % 12;
  return c == 1 || c == 3 || c == 6 || c == 8 || c == 10;
}

// The white index of each key 21..108 (of the white key left of it for a black key).
constexpr int white_index(int key) {
  // Counts white keys from note 21: note 21 gives 0 and note 108 gives 51, which makes 52 white
  // keys. The count is linear in the note number.
  int n = -1;
  for (int k = 21; k <= key; ++k)
    if (!is_black(k)) ++n;
  return n;
}

}  // namespace

namespace screen {

KeysNow keys_now(App& app) {
  KeysNow k;
  // Returns an empty KeysNow, with no state, when the player, its keys or its clock is missing, or
  // when KEYS_OFF is set.
  if (!app.player || !app.player->keys || !app.player->clock || player::KEYS_OFF.load()) return k;
  k.now = app.player->clock->heard();
  k.rate = app.player->clock->rate;
  k.state = app.player->keys->at(k.now);
  return k;
}

Rect keyboard_place(const Area& a) {
  // The white-key width is (W - 126) / 52, capped at 28. With W = 1000 it is about 16.8. The
  // rectangle is 84 high and ends 4 above the area's bottom.
  const float q = std::min((a.W - 14 - 112) / 52, 28.0f);
  const float kx = (a.L + a.R) / 2 - (52 * q + 126) / 2;
  return Rect{kx, a.B - 88, kx + 52 * q, a.B - 4};
}

}  // namespace screen

void Gui::keyboard(const Rect& r) {
  using namespace screen;
  // The keys are centred in r at one width Q per white key, capped at 28.
  const float Q = std::min(r.width() / 52, 28.0f);
  const float a = r.left + (r.width() - 52 * Q) / 2, t = r.top, h = r.height();
  const auto white_rect = [&](int i) {
    return Rect{a + static_cast<float>(i) * Q, t, a + static_cast<float>(i + 1) * Q - 1, t + h};
  };
  const auto black_rect = [&](int key) {
    // A black key is centred on the boundary right of its left white neighbour. It is 0.6 Q wide
    // and 62% as tall.
    const float x0 = a + static_cast<float>(white_index(key - 1) + 1) * Q - 0.3f * Q;
    return Rect{x0, t, x0 + 0.6f * Q, t + 0.62f * h};
  };
  // The mouse.
  const Hit hit = sense("keyboard", r, true);
  const auto p = pointer();
  if (hit.held && p && p->x >= r.left && p->x <= r.right && p->y >= r.top && p->y <= r.bottom) {
    int key = -1;
    bool black = false;
    // Black keys cover part of the whites, so they are tried first, and only in their upper 62%.
    if (p->y <= t + 0.62f * h) {
      for (int k = 21; k <= 108 && key < 0; ++k) {
        if (!is_black(k)) continue;
        const Rect b = black_rect(k);
        if (p->x >= b.left && p->x <= b.right) {
          key = k;
          black = true;
        }
      }
    }
    if (key < 0) {
      // The white index comes from the x offset and is clamped to 0..51, then searched for its
      // note.
      const int i = std::clamp(static_cast<int>(std::floor((p->x - a) / Q)), 0, 51);
      for (int k = 21; k <= 108; ++k)
        if (!is_black(k) && white_index(k) == i) key = k;
    }
    // A hold is sent only when the key under the pointer changes. Velocity grows from 4 at the top
    // to 120 at the bottom: halfway gives 0.5 * 116 + 4 = 62.
    if (!app->keyboard.held_key || *app->keyboard.held_key != key) {
      const float H = black ? 0.62f * h : h;
      const double v = std::clamp(static_cast<double>((p->y - t) / H), 0.0, 1.0) * 116.0 + 4.0;
      app->hold_key_at(true, static_cast<std::uint8_t>(key), static_cast<std::uint8_t>(std::round(v)));
      key_held_by_mouse = true;
    }
  }
  if (!hit.held && key_held_by_mouse) {
    // Letting go of the mouse releases the key it held, with a release velocity of 80.
    app->hold_key_at(false, 0, 80);
    key_held_by_mouse = false;
  }
  // The lit keys.
  std::bitset<128> lit;
  const KeysNow keys = keys_now(*app);
  if (keys.state) lit = keys.state->held;
  // Releases already heard leave the list; the others stay dark although the player still
  // reports their keys.
  if (keys.state)
    std::erase_if(app->keyboard.released_keys, [&](const auto& r) { return r.second <= keys.now; });
  for (const auto& [key, at] : app->keyboard.released_keys) lit.reset(key);
  // The key held by the mouse is always lit.
  if (app->keyboard.held_key) lit.set(*app->keyboard.held_key);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImDrawFlags corners = ImDrawFlags_RoundCornersBottom;
  for (int k = 21; k <= 108; ++k) {
    if (is_black(k)) continue;
    const Rect w = white_rect(white_index(k));
    dl->AddRectFilled(ImVec2(w.left, w.top), ImVec2(w.right, w.bottom),
                      ImGui::GetColorU32(lit[k] ? screen::colour::LIT : screen::colour::WHITE_KEY), 2.0f, corners);
    // Each C carries its octave number, k / 12 - 1, so note 60 is labelled 4 and note 108 is
    // labelled 8.
    if (k % 12 == 0)
      text_centre(a + (static_cast<float>(white_index(k)) + 0.5f) * Q, t + h - 8, std::to_string(k / 12 - 1),
                  Font{Family::Proportional, 10.0f}, rgb(110, 110, 110));
  }
  // Black keys are drawn after the whites so that they sit on top of them.
  for (int k = 21; k <= 108; ++k) {
    if (!is_black(k)) continue;
    const Rect b = black_rect(k);
    dl->AddRectFilled(ImVec2(b.left, b.top), ImVec2(b.right, b.bottom),
                      ImGui::GetColorU32(lit[k] ? screen::colour::LIT : screen::colour::BLACK_KEY), 2.0f, corners);
  }
}

}  // namespace fretverra::live::gui
