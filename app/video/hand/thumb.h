// The Make video box's picture thumbnail: the background picture covering the video's picture
// area, composited over the colour scheme's background (the eyedropper samples it), with its
// small upright copy that the box shows. Made once per picture, shape and scheme.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "app/imaging.h"
#include "app/video/draw/look.h"
#include "app/video/draw/picture.h"
#include "app/video/hand/picture_colour.h"
#include "base/result.h"

namespace fretverra::video::hand {

// The most pixels of the working copy.
inline constexpr double THUMB_MOST_PIXELS = 12000000.0;

struct Thumb {
  std::filesystem::path path;
  bool wide = false;
  draw::ThemeName theme = draw::ThemeName::Verra;
  SmallPicture small;              // what the box shows
  std::vector<uint8_t> work;       // 3 bytes a pixel, over the scheme's background
  uint32_t work_width = 0, work_height = 0;
  double scale = 1.0;              // working pixels per video pixel
  uint32_t width = 0, height = 0;  // the picture covering the area, in video pixels
  uint32_t area_width = 0, area_height = 0;

  // The working copy's colour at a place given as fractions of its width and height.
  draw::Colour at(double fx, double fy) const;
};

// The scheme's background under transparent pixels.
draw::Colour scheme_background(draw::ThemeName theme);
// The video's picture area: 1920 × 560 wide, 1080 × 1188 tall.
std::pair<uint32_t, uint32_t> picture_area(bool wide);
// The size (each side rounded, at least the area's) of a picture scaled to cover the area.
std::pair<uint32_t, uint32_t> cover(uint32_t width, uint32_t height, uint32_t area_width,
                                    uint32_t area_height);

// Makes the thumbnail, or the picture's message.
verra::Result<Thumb> make_thumb(const imaging::Imaging& imaging, const std::filesystem::path& path,
                                bool wide, draw::ThemeName theme);
// The kept thumbnail when it was made for this picture, shape and scheme; else it is made again
// (kept empty and the message answered when that fails).
verra::Result<const Thumb*> thumb_for(std::optional<Thumb>& kept, const imaging::Imaging& imaging,
                                      const std::filesystem::path& path, bool wide,
                                      draw::ThemeName theme);

}  // namespace fretverra::video::hand
