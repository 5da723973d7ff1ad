// The imaging layer: picture decoders behind a small interface, so that the video maker's
// pictures can be tested without real files of every kind (see fake_imaging.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "base/result.h"

namespace fretverra::imaging {

enum class Format { Jpeg, Png };

// What a picture's header says.
struct Header {
  uint32_t width = 0;
  uint32_t height = 0;
  uint16_t orientation = 0;  // the EXIF orientation tag, 0 when the picture has none
};

// One opened picture whose header has been read; no pixel has been decoded yet.
class Decoder {
 public:
  virtual ~Decoder() = default;
  virtual Header header() const = 0;
  // Decodes the pixels as premultiplied 8-bit RGBA. The decoder may reduce the picture by an
  // exact factor of its format, never below min_width × min_height; `size` hears the decoded
  // size first, then `row` every row from the top. Decoding happens once.
  virtual verra::Result<void> decode(
      uint32_t min_width, uint32_t min_height,
      const std::function<void(uint32_t width, uint32_t height)>& size,
      const std::function<void(uint32_t y, const uint8_t* rgba)>& row) = 0;
};

class Imaging {
 public:
  virtual ~Imaging() = default;
  // Reads the header of the picture in the open file `fd`, which the decoder then owns (and
  // closes). The text of an error is for logs only; callers word their own message.
  virtual verra::Result<std::unique_ptr<Decoder>> open(int fd, Format format) const = 0;
};

}  // namespace fretverra::imaging
