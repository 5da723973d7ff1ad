// Feeds arbitrary bytes to the JPEG and PNG decoders as a file: the header, and for pictures of
// a modest size the pixels, turned upright and scaled down.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "app/video/backdrop/exif.h"
#include "app/video/backdrop/upright.h"
#include "app/video/imaging_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace b = fretverra::video::backdrop;
  for (auto format : {fretverra::imaging::Format::Jpeg, fretverra::imaging::Format::Png}) {
    const int fd = ::memfd_create("picture", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (::write(fd, data, size) != static_cast<ssize_t>(size) || ::lseek(fd, 0, SEEK_SET) != 0) {
      ::close(fd);
      return 0;
    }
    auto decoder = fretverra::video::system_imaging().open(fd, format);
    if (!decoder.ok()) continue;
    const auto h = (*decoder)->header();
    if (h.width == 0 || h.height == 0 || uint64_t(h.width) * h.height > 1000000) continue;
    b::Opened opened{std::move(*decoder), b::transform_code(h.orientation), h.width, h.height};
    const bool turned = (opened.transform & 1) != 0;
    const uint32_t w = turned ? 5 : 7, hh = turned ? 7 : 5;
    auto px = b::upright_scaled(opened, w, hh, 1, 1, w - 2, hh - 2);
    if (px.ok() && px->data.size() != std::size_t(w - 2) * (hh - 2) * 4) __builtin_trap();
  }
  return 0;
}
