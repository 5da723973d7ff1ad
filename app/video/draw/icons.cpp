/*
 * Holds the program's built-in icons as compiled-in PNG bytes and decodes one, chosen by name and
 * size, into RGBA with libpng's simplified reading API. Any failure is an internal error: fault
 * prints the reason and aborts. A call that returns therefore always gives size × size × 4 bytes.
 */
#include "app/video/draw/icons.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>

#include "scoreverra_icon_130_png.h"
#include "scoreverra_icon_150_png.h"

namespace fretverra::video::draw {

// Two sizes of the same icon, each with its embedded PNG bytes and their length.
const Icon ICONS[2] = {
    {"scoreverra", 150, {scoreverra_icon_150_png, sizeof scoreverra_icon_150_png}},
    {"scoreverra", 130, {scoreverra_icon_130_png, sizeof scoreverra_icon_130_png}},
};

namespace {
[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}
}  // namespace

std::vector<uint8_t> icon_pixels(std::string_view name, uint32_t size) {
  const Icon* icon = nullptr;
  for (const Icon& i : ICONS) {
    // Keeps the last entry matching both name and size; a size that is not listed aborts.
    if (i.name == name && i.size == size) icon = &i;
  }
  if (icon == nullptr) fault("the icon is built in");
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, icon->png.data(), icon->png.size())) {
    fault("the icon is a picture");
  }
  // Only RGBA or grey with alpha are icons; grey is widened to RGBA here.
  if ((image.format & PNG_FORMAT_FLAG_ALPHA) == 0 || image.width != size || image.height != size) {
    png_image_free(&image);
    fault("the icon is an RGBA picture of its size");
  }
  // Asking for RGBA makes libpng convert the stored format when the read finishes.
  image.format = PNG_FORMAT_RGBA;
  // For RGBA at the default row stride, the buffer holds width × height × 4 bytes.
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    fault("the icon is a picture");
  }
  return pixels;
}

}  // namespace fretverra::video::draw
