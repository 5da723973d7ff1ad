/*
 * Parses a typed "#RRGGBB" into a colour, with two hexadecimal digits for each channel.
 */
#include "app/video/hand/hex_colour.h"

namespace fretverra::video::hand {
namespace {
// A digit's value from 0 to 15, or -1 for any other character, which makes the whole parse fail.
int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<draw::Colour> hex_colour(std::string_view text) {
  if (text.size() != 7 || text[0] != '#') return std::nullopt;
  draw::Colour c{};
  for (std::size_t k = 0; k < 3; ++k) {
    const int hi = digit(text[1 + 2 * k]);
    const int lo = digit(text[2 + 2 * k]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For "#FF8000" this gives 15 * 16 + 15 = 255, then 128, then 0.
    c[k] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return c;
}

}  // namespace fretverra::video::hand
