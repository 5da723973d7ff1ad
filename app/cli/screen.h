// The terminal's screen: styled lines laid into a grid of cells, and the bytes that bring a
// terminal from one grid to the next, touching only the cells that changed. `Screen` is the
// full-screen phase of a terminal: raw mode, the alternate screen and mouse reports, all put
// back on every way out (the raw mode's handlers write the leave bytes on a crash or signal).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cli/terminal.h"
#include "base/result.h"

namespace fretverra::term {

struct Color {
  enum class Kind : uint8_t { Default, Named, Rgb };
  Kind kind = Kind::Default;
  uint8_t code = 0;  // Named: the foreground SGR number
  uint8_t r = 0, g = 0, b = 0;

  static constexpr Color rgb(uint8_t r, uint8_t g, uint8_t b) { return {Kind::Rgb, 0, r, g, b}; }
  friend bool operator==(const Color&, const Color&) = default;
};

inline constexpr Color DEFAULT{};
inline constexpr Color BLACK{Color::Kind::Named, 30};
inline constexpr Color RED{Color::Kind::Named, 31};
inline constexpr Color GREEN{Color::Kind::Named, 32};
inline constexpr Color YELLOW{Color::Kind::Named, 33};
inline constexpr Color BLUE{Color::Kind::Named, 34};
inline constexpr Color CYAN{Color::Kind::Named, 36};
inline constexpr Color DARK_GREY{Color::Kind::Named, 90};
inline constexpr Color WHITE{Color::Kind::Named, 97};

struct Style {
  Color fg;
  Color bg;
  bool bold = false;
  friend bool operator==(const Style&, const Style&) = default;
};

struct Span {
  std::string text;  // UTF-8
  Style style;
};
using Line = std::vector<Span>;

struct Cell {
  char32_t ch = U' ';
  Style style;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// A screen of cells; lines are laid from the top-left corner, one character a cell, cut at
// the right edge and the bottom.
class Grid {
 public:
  Grid() = default;
  Grid(uint16_t columns, uint16_t rows);
  static Grid of(const std::vector<Line>& lines, uint16_t columns, uint16_t rows);

  const Cell& at(uint16_t column, uint16_t row) const { return cells_[std::size_t(row) * columns_ + column]; }
  Cell& at(uint16_t column, uint16_t row) { return cells_[std::size_t(row) * columns_ + column]; }
  uint16_t columns() const { return columns_; }
  uint16_t rows() const { return rows_; }
  // The characters of a row, UTF-8, trailing blanks kept.
  std::string text(uint16_t row) const;

 private:
  uint16_t columns_ = 0, rows_ = 0;
  std::vector<Cell> cells_;
};

// The bytes that turn a terminal showing `before` into `after`: the cursor hidden, only the
// changed cells written, the style reset at the end. Grids of different sizes clear the screen
// and write every cell.
std::string changes(const Grid& before, const Grid& after);

// The SGR sequence that sets a style from the plain one.
std::string sgr(const Style& style);

class Screen {
 public:
  // Raw mode on `in_fd`, then the alternate screen and mouse reports on `out_fd`. A failure
  // undoes the steps taken and gives the system's text.
  static verra::Result<std::unique_ptr<Screen>> enter(int in_fd, int out_fd);
  ~Screen();
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;

  // Lays the lines on a grid of the terminal's size and writes what changed.
  verra::Status draw(const std::vector<Line>& lines);
  verra::Result<std::optional<Event>> poll(std::chrono::milliseconds timeout) {
    return raw_->poll(timeout);
  }
  // The terminal's size, 80 × 24 when it cannot be asked.
  Resize size() const;
  // Mouse reports off, the main screen back, the cursor shown, raw mode off; errors ignored.
  void restore();

 private:
  Screen(std::unique_ptr<RawMode> raw, int out_fd) : raw_(std::move(raw)), out_(out_fd) {}
  std::unique_ptr<RawMode> raw_;
  int out_;
  Grid shown_;
  bool restored_ = false;
};

// Writes all of `bytes` to `fd`; the system's text on failure.
verra::Status write_all(int fd, std::string_view bytes);

}  // namespace fretverra::term
