// The product's picture for the main screen: an 8-bit RGB or RGBA PNG decoded to RGBA and
// shrunk by a whole factor to fit the renderer's largest texture side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace fretverra::live::gui {

struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgba;  // width × height × 4
};

// The most bytes the decoded pixels may take.
inline constexpr std::size_t PICTURE_MEMORY = 64u << 20;

// The picture, or none when the bytes are not an 8-bit RGB or RGBA PNG, would take more than
// PICTURE_MEMORY decoded, or fail to decode. Shrunk by s = max(1, ceil(max side / max(largest
// side, 256))), each new pixel the mean (cut to a whole number) of its s × s block.
std::optional<Picture> decode_picture(std::span<const std::uint8_t> png, int largest_side);

}  // namespace fretverra::live::gui
