/*
 * Draws styled text lines on a full-screen terminal by keeping the last grid written and sending
 * only the cells that changed. Grid::of lays lines into cells, changes compares two grids and
 * yields bytes, and sgr with colour builds each style's sequence. Screen::enter takes raw mode and
 * then the alternate screen and mouse reports, each step first registering with the raw mode the
 * bytes that undo it. restore runs at most once, from the destructor too, and has the raw mode
 * write those bytes.
 */
#include "app/cli/screen.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "base/utf8.h"

namespace fretverra::term {
namespace {

constexpr std::string_view ENTER_ALTERNATE = "\x1b[?1049h";
constexpr std::string_view MOUSE_ON = "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h";
constexpr std::string_view MOUSE_OFF = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l";
constexpr std::string_view LEAVE_ALTERNATE = "\x1b[?1049l";
constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view PLAIN = "\x1b[0m";

// Appends one SGR parameter group; Default adds nothing, so the reset at the start of sgr leaves
// the terminal's own colour.
void colour(std::string& out, const Color& c, bool background) {
  switch (c.kind) {
    case Color::Kind::Default:
      return;
    case Color::Kind::Named:
      // Background codes sit 10 above foreground ones: RED's 31 becomes 41 as a background.
      out += ';' + std::to_string(c.code + (background ? 10 : 0));
      return;
    case Color::Kind::Rgb:
      out += background ? ";48;2;" : ";38;2;";
      out += std::to_string(c.r) + ';' + std::to_string(c.g) + ';' + std::to_string(c.b);
      return;
  }
}

}  // namespace

Grid::Grid(uint16_t columns, uint16_t rows)
    : columns_(columns), rows_(rows), cells_(std::size_t(columns) * rows) {}

Grid Grid::of(const std::vector<Line>& lines, uint16_t columns, uint16_t rows) {
  Grid g(columns, rows);
  // Lines beyond the grid's rows are dropped, and rows with no line stay blank spaces.
  for (std::size_t row = 0; row < lines.size() && row < rows; ++row) {
    uint16_t column = 0;
    for (const Span& span : lines[row]) {
      // Each code point fills one cell; characters past the right edge are dropped, for every
      // remaining span of the row too.
      for (char32_t ch : verra::utf8_chars(span.text)) {
        if (column >= columns) break;
        Cell& cell = g.at(column++, static_cast<uint16_t>(row));
        cell.ch = ch;
        cell.style = span.style;
      }
    }
  }
  return g;
}

std::string Grid::text(uint16_t row) const {
  std::string out;
  for (uint16_t c = 0; c < columns_; ++c) verra::append_utf8(out, at(c, row).ch);
  return out;
}

std::string sgr(const Style& style) {
  std::string out = "\x1b[0";
  if (style.bold) out += ";1";
  colour(out, style.fg, false);
  colour(out, style.bg, true);
  out += 'm';
  return out;
}

std::string changes(const Grid& before, const Grid& after) {
  std::string out(HIDE_CURSOR);
  const bool whole = before.columns() != after.columns() || before.rows() != after.rows();
  if (whole) out += "\x1b[0m\x1b[2J";
  std::optional<Style> style;
  int cursor_row = -1, cursor_column = -1;
  for (uint16_t row = 0; row < after.rows(); ++row) {
    for (uint16_t column = 0; column < after.columns(); ++column) {
      const Cell& cell = after.at(column, row);
      // Unchanged cells are skipped, except when the whole screen is being redrawn.
      if (!whole && before.at(column, row) == cell) continue;
      // The move is left out when the cell directly follows the one just written, so changes at
      // columns 3 and 4 of one row need a single move; positions are one-based.
      if (row != cursor_row || column != cursor_column)
        out += "\x1b[" + std::to_string(row + 1) + ';' + std::to_string(column + 1) + 'H';
      // A style is sent only when it differs from the last one sent in this output.
      if (!style || *style != cell.style) {
        out += sgr(cell.style);
        style = cell.style;
      }
      verra::append_utf8(out, cell.ch);
      cursor_row = row;
      cursor_column = column + 1;
    }
  }
  out += PLAIN;
  return out;
}

verra::Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    // An interrupted write is retried, and a partial write loops on the remaining bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return verra::err(std::generic_category().message(errno));
    // A write that takes zero bytes ends with an error instead of looping forever.
    if (n == 0) return verra::err("the terminal took no more output");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

verra::Result<std::unique_ptr<Screen>> Screen::enter(int in_fd, int out_fd) {
  auto raw = RawMode::enter(in_fd);
  if (!raw) return verra::err(raw.error());
  // A failing step returns with `raw`, whose release writes the leave bytes set so far and
  // puts the mode back: the steps already taken are undone.
  const std::string main_screen =
      std::string(PLAIN) + std::string(LEAVE_ALTERNATE) + std::string(SHOW_CURSOR);
  (*raw)->leave_with(main_screen);
  if (auto s = write_all(out_fd, ENTER_ALTERNATE); !s) return verra::err(s.error());
  (*raw)->leave_with(std::string(MOUSE_OFF) + main_screen);
  if (auto s = write_all(out_fd, MOUSE_ON); !s) return verra::err(s.error());
  return std::unique_ptr<Screen>(new Screen(std::move(*raw), out_fd));
}

Screen::~Screen() { restore(); }

Resize Screen::size() const {
  const auto s = raw_->size();
  // A failed size query or a zero dimension gives 80 × 24.
  if (!s || s->columns == 0 || s->rows == 0) return Resize{80, 24};
  return *s;
}

verra::Status Screen::draw(const std::vector<Line>& lines) {
  const Resize s = size();
  Grid next = Grid::of(lines, s.columns, s.rows);
  // The first draw compares against the empty default grid, whose size differs, so it clears the
  // screen and writes every cell.
  if (auto w = write_all(out_, changes(shown_, next)); !w) return w;
  // shown_ is replaced only after the bytes are written, so after a failed write the next draw
  // compares against the last grid that was fully sent.
  shown_ = std::move(next);
  return {};
}

void Screen::restore() {
  // The flag makes the destructor's call a no-op after an explicit restore.
  if (restored_) return;
  restored_ = true;
  (void)raw_->restore();  // writes the leave bytes, then puts the mode back
}

}  // namespace fretverra::term
