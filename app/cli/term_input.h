// The terminal's input as events: the bytes a terminal in raw mode sends for keys, SGR mouse
// reports and resizes, decoded one event at a time. Every key is a press: a terminal reports no
// releases or repeats.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace fretverra::term {

enum class Code : uint8_t {
  Char,  // a character (`ch`); Ctrl+letter comes as the letter with `ctrl`
  Enter,
  Tab,
  BackTab,  // Shift+Tab
  Backspace,
  Esc,
  Up,
  Down,
  Left,
  Right,
  Home,
  End,
  PageUp,
  PageDown,
  Insert,
  Delete,
};

enum class KeyKind : uint8_t { Press, Repeat, Release };

struct Key {
  Code code = Code::Char;
  char32_t ch = 0;  // for Code::Char
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  KeyKind kind = KeyKind::Press;

  friend bool operator==(const Key&, const Key&) = default;
};

enum class MouseKind : uint8_t { Down, Up, Drag, Moved, ScrollUp, ScrollDown };
enum class Button : uint8_t { Left, Middle, Right, None };

struct Mouse {
  MouseKind kind = MouseKind::Down;
  Button button = Button::None;
  uint16_t column = 0;  // cells from the left, from 0
  uint16_t row = 0;     // cells from the top, from 0
  bool ctrl = false;
  bool alt = false;
  bool shift = false;

  friend bool operator==(const Mouse&, const Mouse&) = default;
};

struct Resize {
  uint16_t columns = 0;
  uint16_t rows = 0;

  friend bool operator==(const Resize&, const Resize&) = default;
};

using Event = std::variant<Key, Mouse, Resize>;

// Turns bytes into events. A sequence that has begun but not ended is held until more bytes
// come; when none come within a short wait the reader calls `flush`, which gives a lone Esc as
// the Esc key.
class Decoder {
 public:
  // Decodes what the held bytes and `bytes` complete; appends the events to `out`.
  void feed(std::span<const uint8_t> bytes, std::vector<Event>& out);
  // No more bytes are coming soon: gives what is held as keys.
  void flush(std::vector<Event>& out);
  bool holding() const { return !held_.empty(); }

 private:
  // Decodes one event at the front of `held_`: the bytes used (0 when more are needed).
  std::size_t one(bool final, std::vector<Event>& out);

  std::string held_;
};

}  // namespace fretverra::term
