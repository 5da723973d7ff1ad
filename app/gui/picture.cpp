/*
 * Decodes with libpng's simplified API. It reads the header, refuses anything but 8-bit colour,
 * checks the decoded size against PICTURE_MEMORY, and decodes into RGBA. When the longer side
 * passes the limit, it then averages square blocks by a whole factor. Each refusal before the full
 * read frees the png_image first.
 */
#include "app/gui/picture.h"

#include <png.h>

#include <algorithm>
#include <cstring>

namespace fretverra::live::gui {

std::optional<Picture> decode_picture(std::span<const std::uint8_t> png, int largest_side) {
  if (png.empty()) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Only 8-bit colour without a palette: grey, palettes and 16-bit channels are refused.
  const bool colour = (image.format & PNG_FORMAT_FLAG_COLOR) != 0;
  const bool other = (image.format & (PNG_FORMAT_FLAG_LINEAR | PNG_FORMAT_FLAG_COLORMAP)) != 0;
  if (!colour || other || image.width == 0 || image.height == 0) {
    png_image_free(&image);
    return std::nullopt;
  }
  const std::size_t w = image.width, h = image.height;
  // This is w × h × 4 > PICTURE_MEMORY written as a division, so the product cannot overflow.
  if (w > PICTURE_MEMORY / 4 / h) {
    png_image_free(&image);
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> full(w * h * 4);
  if (!png_image_finish_read(&image, nullptr, full.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  const std::size_t limit = static_cast<std::size_t>(std::max(largest_side, 256));
  // s = ceil(longest side / limit). A 3000 × 2000 picture with a limit of 1024 gives s = 3 and
  // 1000 × 666. Limits below 256 count as 256.
  const std::size_t s = std::max<std::size_t>(1, (std::max(w, h) + limit - 1) / limit);
  Picture p;
  p.width = static_cast<int>(w / s);
  // Integer division drops the edge pixels that do not fill a whole block.
  p.height = static_cast<int>(h / s);
  if (s == 1) {
    p.rgba = std::move(full);
    return p;
  }
  if (p.width == 0 || p.height == 0) return std::nullopt;
  p.rgba.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 4);
  for (std::size_t y = 0; y < static_cast<std::size_t>(p.height); ++y) {
    for (std::size_t x = 0; x < static_cast<std::size_t>(p.width); ++x) {
      for (std::size_t c = 0; c < 4; ++c) {
        std::size_t sum = 0;
        for (std::size_t dy = 0; dy < s; ++dy)
          for (std::size_t dx = 0; dx < s; ++dx) sum += full[((y * s + dy) * w + (x * s + dx)) * 4 + c];
        p.rgba[(y * static_cast<std::size_t>(p.width) + x) * 4 + c] = static_cast<std::uint8_t>(sum / (s * s));
      }
    }
  }
  return p;
}

}  // namespace fretverra::live::gui
