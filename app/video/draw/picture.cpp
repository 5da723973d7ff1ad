/*
 * Draws into a row-major RGB byte buffer: make allocates the buffer and floods it with one colour,
 * and fill clips an inclusive rectangle to the picture and copies the colour into each of its
 * pixels. rounded rounds its corners to whole pixels, works out how far each row is inset by the
 * corner radius, and then makes one clipped fill per row.
 */
#include "app/video/draw/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/convert.h"

namespace fretverra::video::draw {

Picture Picture::make(std::size_t width, std::size_t height, Colour colour) {
  Picture p;
  p.width = width;
  p.height = height;
  p.data.resize(width * height * 3);
  for (std::size_t i = 0; i < p.data.size(); i += 3) std::memcpy(&p.data[i], colour.data(), 3);
  return p;
}

void Picture::fill(long x0, long y0, long x1, long y1, Colour colour) {
  const long w = static_cast<long>(width), h = static_cast<long>(height);
  x0 = std::max(x0, 0L);
  x1 = std::min(x1, w - 1);
  y0 = std::max(y0, 0L);
  y1 = std::min(y1, h - 1);
  // A rectangle that is empty after clipping, including one wholly outside the picture, draws
  // nothing.
  if (x1 < x0 || y1 < y0) return;
  for (long y = y0; y <= y1; ++y) {
    uint8_t* row = &data[(static_cast<std::size_t>(y) * width + static_cast<std::size_t>(x0)) * 3];
    for (long x = x0; x <= x1; ++x, row += 3) std::memcpy(row, colour.data(), 3);
  }
}

void Picture::rounded(double x0, double y0, double x1, double y1, double radius, Colour colour) {
  const long ix0 = verra::sat_cast<long>(verra::round_half_even(x0));
  const long iy0 = verra::sat_cast<long>(verra::round_half_even(y0));
  const long ix1 = verra::sat_cast<long>(verra::round_half_even(x1));
  const long iy1 = verra::sat_cast<long>(verra::round_half_even(y1));
  if (ix1 < ix0 || iy1 < iy0) return;
  const long n = iy1 - iy0 + 1;
  // The radius is capped at half the width and half the height, so a 7-row shape asking for radius
  // 6 uses 3.5.
  const double r = std::min({radius, static_cast<double>(ix1 - ix0 + 1) * 0.5, n * 0.5});
  // Only rows that land inside the picture are visited.
  const long first = std::max(0L, -iy0),
             last = std::min(n - 1, static_cast<long>(height) - 1 - iy0);
  for (long j = first; j <= last; ++j) {
    // d is the distance from the nearer edge to the row's centre, and rows within the radius are
    // inset by r − sqrt(r² − (r − d)²). With r = 6, the first row (d = 0.5) is inset round(6 −
    // sqrt(5.75)) = round(3.60) = 4.
    const double d = static_cast<double>(std::min(j, n - 1 - j)) + 0.5;
    long inset = 0;
    if (r > d) {
      inset = verra::sat_cast<long>(
          verra::round_half_even(r - std::sqrt(std::max(0.0, r * r - (r - d) * (r - d)))));
    }
    fill(ix0 + inset, iy0 + j, ix1 - inset, iy0 + j, colour);
  }
}

}  // namespace fretverra::video::draw
