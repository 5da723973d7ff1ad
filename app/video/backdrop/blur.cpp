/*
 * Runs a sliding-window box blur over each line in turn. Each line is copied to scratch first, so
 * every output is the mean of values from before the pass. The two strides let the same pass run
 * along rows or along columns.
 */
#include "app/video/backdrop/blur.h"

#include <algorithm>
#include <vector>

namespace fretverra::video::backdrop {

void blur(uint8_t* bytes, std::size_t count, std::size_t lines, std::size_t line_step,
          std::size_t pixel_step, std::size_t radius) {
  if (count == 0 || lines == 0) return;
  // Holds one line's colour at 3 bytes per pixel, whatever pixel_step is; bytes past the first
  // three of each pixel are never touched.
  std::vector<uint8_t> scratch(count * 3);
  const uint64_t span = 2 * static_cast<uint64_t>(radius) + 1;
  const auto at = [&](int64_t i) -> const uint8_t* {
    // Indices past either end read the end pixel, which repeats the edge beyond the line.
    i = std::clamp<int64_t>(i, 0, static_cast<int64_t>(count) - 1);
    return &scratch[static_cast<std::size_t>(i) * 3];
  };
  const int64_t r = static_cast<int64_t>(radius);
  for (std::size_t l = 0; l < lines; ++l) {
    uint8_t* line = bytes + l * line_step;
    for (std::size_t i = 0; i < count; ++i) {
      const uint8_t* p = line + i * pixel_step;
      scratch[i * 3] = p[0];
      scratch[i * 3 + 1] = p[1];
      scratch[i * 3 + 2] = p[2];
    }
    uint64_t sum[3] = {0, 0, 0};
    // The window of pixel 0: pixel 0 repeated radius + 1 times, then pixels 1 .. radius.
    for (int64_t k = -r; k <= r; ++k) {
      const uint8_t* p = at(k);
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
    }
    for (std::size_t i = 0; i < count; ++i) {
      uint8_t* out = line + i * pixel_step;
      // Adding radius before dividing by the odd span rounds to nearest: with radius 1, a sum of 5
      // gives 6 / 3 = 2 (the mean is 1.67).
      for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((sum[c] + radius) / span);
      const uint8_t* in = at(static_cast<int64_t>(i) + r + 1);
      const uint8_t* gone = at(static_cast<int64_t>(i) - r);
      // Slides the window one pixel: pixel i + r + 1 enters and pixel i − r leaves. The leaving
      // pixel was added earlier, so the unsigned sum never drops below zero.
      for (int c = 0; c < 3; ++c) sum[c] = sum[c] + in[c] - gone[c];
    }
  }
}

}  // namespace fretverra::video::backdrop
