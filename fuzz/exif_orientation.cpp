// Feeds arbitrary bytes to the EXIF orientation reader, as a TIFF block and as a JPEG APP1
// segment's data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "app/video/backdrop/exif.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace b = fretverra::video::backdrop;
  const auto tiff = b::tiff_orientation(std::span<const uint8_t>(data, size));
  std::vector<uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
  app1.insert(app1.end(), data, data + size);
  if (b::app1_orientation(app1) != tiff) __builtin_trap();
  if (tiff) (void)b::transform_code(*tiff);
  return 0;
}
