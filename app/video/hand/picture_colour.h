// A photo in small, upright, for the Make video box's thumbnail, and the photo's own note colour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "app/imaging.h"
#include "app/video/draw/picture.h"
#include "base/result.h"

namespace fretverra::video::hand {

struct SmallPicture {
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows from the top without gaps
  uint32_t width = 0;
  uint32_t height = 0;
};

// The photo turned upright and scaled to fit 560 × 240 (small photos are enlarged to touch the
// box), laid over the dark scheme's background; or the background picture's message.
verra::Result<SmallPicture> small_picture(const std::filesystem::path& path);
verra::Result<SmallPicture> small_picture(const std::filesystem::path& path,
                                          const imaging::Imaging& imaging);

// The photo's vivid colour, or the background picture's message.
verra::Result<draw::Colour> picture_colour(const std::filesystem::path& path);

}  // namespace fretverra::video::hand
