// A frame's input as the window recorded it, in order, and what the GUI makes of it: keys for
// the key handler, pasted text, wheel steps and whether the pointer acted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/dialog.h"

namespace fretverra::live::gui {

// Modifier bits.
inline constexpr std::uint8_t SHIFT = 1, CTRL = 2, ALT = 4;
std::uint8_t modifier_bits(bool shift, bool ctrl, bool alt);

// A key for the key handler: the kind in the low byte, a function key's number in the second
// byte, a character's scalar value in the upper 32 bits.
using Key = std::uint64_t;
namespace key {
inline constexpr Key BACKSPACE = 0, ENTER = 1, LEFT = 2, RIGHT = 3, UP = 4, DOWN = 5, HOME = 6,
                     END = 7, PAGE_UP = 8, PAGE_DOWN = 9, TAB = 10, DEL = 12, ESCAPE = 17;
inline constexpr Key FUNCTION = 14, CHARACTER = 15;
constexpr Key function(unsigned n) { return FUNCTION | (static_cast<Key>(n & 0xFF) << 8); }
constexpr Key character(char32_t c) { return CHARACTER | (static_cast<Key>(c) << 32); }
}  // namespace key

// The keys the window tells apart; every other key is Other.
enum class Named {
  Backspace, Enter, Left, Right, Up, Down, Home, End, PageUp, PageDown, Tab, Delete, Escape,
  F1, F2, F5, F6, Q, R, Other,
};

// One recorded input event.
struct Event {
  enum class Type { Key, Text, Paste, Wheel, Button };
  enum class Unit { Points, Lines, Pages };
  Type type = Type::Key;
  Named named = Named::Other;  // Key: which key
  bool press = true;           // Key, Button: a press (or a key's repeat), not a release
  std::uint8_t mods = 0;       // Key: the modifiers of the event
  std::string text;            // Text: one character (UTF-8); Paste: the pasted text
  float dx = 0, dy = 0;        // Wheel
  Unit unit = Unit::Lines;     // Wheel
};

// What the GUI makes of a frame's events.
struct FrameKeys {
  std::vector<std::pair<Key, std::uint8_t>> keys;  // for the key handler, in order
  std::vector<std::string> pastes;                 // in order
  double wheel = 0;                                // the sum, in steps
  bool pointer_active = false;
};

// Reads the events: typed characters with the frame's modifiers (`mods`), key presses with
// their own; while `hold_back` is set, Enter and typed spaces stay with the focused widget.
FrameKeys read_events(const std::vector<Event>& events, std::uint8_t mods, bool hold_back);
// Whole wheel steps of a sum: nearest, halves away from zero, ±1 for a sum under a half.
std::int32_t wheel_steps_of(double sum);
// Pastes into the name being typed: trimmed, control characters left out, at the caret.
void paste_into(Dialog::Save& entry, std::string_view text);
// A control character: below 32, or 127 to 159.
bool is_control(char32_t c);

}  // namespace fretverra::live::gui
