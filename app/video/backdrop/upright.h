// A background picture's pixels turned upright, scaled with a cubic filter and cropped.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "app/video/backdrop/backdrop.h"
#include "app/video/draw/picture.h"
#include "base/result.h"

namespace fretverra::video::backdrop {

// Premultiplied 8-bit RGBA, rows from the top without gaps.
struct Rgba {
  std::vector<uint8_t> data;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Where a stored pixel lands: the stored (x, y) shown at displayed (X, Y) of a displayed
// picture of W × H, for a transform code.
void stored_of(uint32_t transform, uint32_t X, uint32_t Y, uint32_t W, uint32_t H, uint32_t& x,
               uint32_t& y);

// The opened picture turned upright by its transform and scaled to scaled_width ×
// scaled_height (displayed sides), of which only the rectangle (crop_x, crop_y, crop_width,
// crop_height) is made: it is cut out in the picture's own coordinates before scaling, so the
// memory used follows the crop. The filter is a cubic (Catmull-Rom) whose support widens with
// the reduction. Decodes the picture (once).
verra::Result<Rgba> upright_scaled(Opened& opened, uint32_t scaled_width, uint32_t scaled_height,
                                   uint32_t crop_x, uint32_t crop_y, uint32_t crop_width,
                                   uint32_t crop_height);

// One picture made by `upright_scaled_all`: the displayed size it is scaled to and the
// rectangle of it that is made.
struct Target {
  uint32_t scaled_width = 0, scaled_height = 0;
  uint32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
};

// `upright_scaled` for each target from a single decode, which reduces the picture no further
// than the largest target needs; the pictures in the targets' order.
verra::Result<std::vector<Rgba>> upright_scaled_all(Opened& opened,
                                                    std::span<const Target> targets);

// Premultiplied pixels "over" a background colour: min(255, ((255 − alpha) × background + 127)
// ÷ 255 + channel), as RGB.
std::vector<uint8_t> over(const Rgba& picture, draw::Colour background);

}  // namespace fretverra::video::backdrop
