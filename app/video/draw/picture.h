// An RGB picture in memory and the filled rounded rectangles the video draws into it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace fretverra::video::draw {

// Red, green, blue.
using Colour = std::array<uint8_t, 3>;

struct Picture {
  std::vector<uint8_t> data;  // 3 bytes a pixel, rows from the top without gaps
  std::size_t width = 0;
  std::size_t height = 0;

  // A picture of that size with every pixel set to the colour.
  static Picture make(std::size_t width, std::size_t height, Colour colour);

  // Fills the rounded rectangle whose corners (x0, y0) and (x1, y1) both lie inside it, with a
  // hard edge; parts outside the picture are left out.
  void rounded(double x0, double y0, double x1, double y1, double radius, Colour colour);

  // Fills columns x0 .. x1 of rows y0 .. y1 (all included), clipped to the picture.
  void fill(long x0, long y0, long x1, long y1, Colour colour);
};

// (alpha × a + (255 − alpha) × b + 127) ÷ 255: a mix of two 8-bit values, alpha out of 255.
inline uint8_t mix255(unsigned alpha, unsigned a, unsigned b) {
  return static_cast<uint8_t>((alpha * a + (255 - alpha) * b + 127) / 255);
}

}  // namespace fretverra::video::draw
