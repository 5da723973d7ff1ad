// A photo in small, upright, for the Make video box's thumbnail, and the photo's own note colour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "app/imaging.h"
#include "app/video/backdrop/backdrop.h"
#include "app/video/backdrop/upright.h"
#include "app/video/draw/picture.h"
#include "base/result.h"

namespace fretverra::video::hand {

struct SmallPicture {
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows from the top without gaps
  uint32_t width = 0;
  uint32_t height = 0;
};

// The small copy's displayed size for an opened photo: fitting 560 × 240, at least 1 × 1.
std::pair<uint32_t, uint32_t> small_size(const backdrop::Opened& opened);
// The small copy from the photo's upright pixels at that size: laid over the dark scheme's
// background.
SmallPicture small_of(const backdrop::Rgba& pixels);

// The photo turned upright and scaled to fit 560 × 240 (small photos are enlarged to touch the
// box), laid over the dark scheme's background; or the background picture's message.
verra::Result<SmallPicture> small_picture(const std::filesystem::path& path);
verra::Result<SmallPicture> small_picture(const std::filesystem::path& path,
                                          const imaging::Imaging& imaging);

// The photo's vivid colour, or the background picture's message.
verra::Result<draw::Colour> picture_colour(const std::filesystem::path& path);

// A picture another program named (the composer) that cannot be used: the network message for
// a picture on the network, else the unreadable one, whether the file is missing, is no regular
// file, is too large or is no picture, so that the answer tells nothing of what is there.
std::string asked_refusal(const std::filesystem::path& path);
// picture_colour for another program: its refusals are asked_refusal's.
verra::Result<draw::Colour> asked_picture_colour(const std::filesystem::path& path);
// Whether a picture another program named opens; the refusal is asked_refusal's.
verra::Result<void> asked_picture(const std::filesystem::path& path);

}  // namespace fretverra::video::hand
