/*
 * Turns the events one window frame recorded into what the GUI handles: keys with their modifiers,
 * pasted texts, a wheel sum in steps and a flag for pointer activity. read_events makes one pass
 * over all events for the flag, then a second pass in order for the rest. wheel_steps_of turns the
 * wheel sum into whole steps, and paste_into puts pasted text into the save box's name at its
 * caret.
 */
#include "app/gui/input.h"

#include <climits>
#include <cmath>

#include "base/utf8.h"

namespace fretverra::live::gui {

std::uint8_t modifier_bits(bool shift, bool ctrl, bool alt) {
  return static_cast<std::uint8_t>((shift ? SHIFT : 0) | (ctrl ? CTRL : 0) | (alt ? ALT : 0));
}

// Covers the C0 controls, DEL and the C1 controls.
bool is_control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

namespace {

// Only navigation and editing keys, F1, F2, F5, F6 and Ctrl+Q or Ctrl+R become keys. Letters
// without Ctrl arrive as Text events. The return after the switch catches values outside the
// enumerators.
std::optional<Key> key_of(Named n, std::uint8_t mods, bool hold_back) {
  switch (n) {
    case Named::Backspace: return key::BACKSPACE;
    case Named::Enter: return hold_back ? std::nullopt : std::optional<Key>(key::ENTER);
    case Named::Left: return key::LEFT;
    case Named::Right: return key::RIGHT;
    case Named::Up: return key::UP;
    case Named::Down: return key::DOWN;
    case Named::Home: return key::HOME;
    case Named::End: return key::END;
    case Named::PageUp: return key::PAGE_UP;
    case Named::PageDown: return key::PAGE_DOWN;
    case Named::Tab: return key::TAB;
    case Named::Delete: return key::DEL;
    case Named::Escape: return key::ESCAPE;
    case Named::F1: return key::function(1);
    case Named::F2: return key::function(2);
    case Named::F5: return key::function(5);
    case Named::F6: return key::function(6);
    // No text arrives for these while Ctrl is held.
    case Named::Q: return (mods & CTRL) ? std::optional<Key>(key::character(U'q')) : std::nullopt;
    case Named::R: return (mods & CTRL) ? std::optional<Key>(key::character(U'r')) : std::nullopt;
    case Named::Other: return std::nullopt;
  }
  return std::nullopt;
}

double steps_of(const Event& e) {
  const double d = static_cast<double>(e.dx) + static_cast<double>(e.dy);
  // Point deltas are scaled so that 50 points make one step, while lines and pages count one step
  // per unit. The horizontal and vertical parts are added together.
  return e.unit == Event::Unit::Points ? d * 0.02 : d;
}

}  // namespace

FrameKeys read_events(const std::vector<Event>& events, std::uint8_t mods, bool hold_back) {
  FrameKeys out;
  for (const Event& e : events) {
    // A button release or a wheel event with no motion does not count as pointer activity.
    if ((e.type == Event::Type::Button && e.press) ||
        (e.type == Event::Type::Wheel && (e.dx != 0 || e.dy != 0)))
      out.pointer_active = true;
  }
  for (const Event& e : events) {
    switch (e.type) {
      case Event::Type::Paste:
        out.pastes.push_back(e.text);
        break;
      case Event::Type::Text:
        for (char32_t c : verra::utf8_chars(e.text)) {
          // Typed characters carry the frame's modifiers, but key presses below carry their own. A
          // typed space is dropped while hold_back is set, as Enter is in key_of.
          if (is_control(c) || (c == U' ' && hold_back)) continue;
          out.keys.emplace_back(key::character(c), mods);
        }
        break;
      case Event::Type::Key:
        if (!e.press) break;
        if (auto k = key_of(e.named, e.mods, hold_back)) out.keys.emplace_back(*k, e.mods);
        break;
      case Event::Type::Wheel:
        out.wheel += steps_of(e);
        break;
      case Event::Type::Button:
        break;
    }
  }
  return out;
}

std::int32_t wheel_steps_of(double s) {
  // Any nonzero sum moves at least one step: 0.2 gives 1 and -0.3 gives -1. Above that, 2.5 gives
  // 3 and -1.5 gives -2. The clamps keep the cast in range for huge sums.
  if (s == 0 || std::isnan(s)) return 0;
  if (std::fabs(s) < 0.5) return s > 0 ? 1 : -1;
  const double r = std::round(s);  // halves away from zero
  if (r >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  if (r <= static_cast<double>(INT32_MIN)) return INT32_MIN;
  return static_cast<std::int32_t>(r);
}

void paste_into(Dialog::Save& entry, std::string_view text) {
  std::u32string chars = verra::utf8_chars(text);
  // The trim works on code points, so leading and trailing white space beyond ASCII is removed as
  // well.
  std::size_t a = 0, b = chars.size();
  while (a < b && verra::is_white_space(chars[a])) ++a;
  while (b > a && verra::is_white_space(chars[b - 1])) --b;
  std::u32string name = verra::utf8_chars(entry.name);
  // The cursor counts code points, not bytes, and a cursor past the end is clamped to the name's
  // length.
  std::size_t caret = std::min(entry.cursor, name.size());
  for (std::size_t i = a; i < b; ++i) {
    if (is_control(chars[i])) continue;
    name.insert(name.begin() + static_cast<std::ptrdiff_t>(caret), chars[i]);
    // The caret moves past each inserted character, so the pasted text keeps its order and the
    // caret ends right after it.
    ++caret;
  }
  std::string bytes;
  for (char32_t c : name) verra::append_utf8(bytes, c);
  entry.name = std::move(bytes);
  entry.cursor = caret;
}

}  // namespace fretverra::live::gui
