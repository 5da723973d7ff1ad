// The end card's built-in icons.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace fretverra::video::draw {

struct Icon {
  std::string_view name;
  uint32_t size;                       // pixels a side
  std::span<const unsigned char> png;  // 8-bit RGBA
};

extern const Icon ICONS[2];

// The icon's pixels as straight (not premultiplied) 8-bit RGBA, size × size. A missing icon or
// one that does not decode is a fault of the build and stops the program.
std::vector<uint8_t> icon_pixels(std::string_view name, uint32_t size);

}  // namespace fretverra::video::draw
