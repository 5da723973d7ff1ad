// Feeds arbitrary bytes to the MP4 index move, as a file and as an index box: it never reads or
// writes outside its buffers, and a file it accepts comes out no larger, with its index at the
// same size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/video/mp4/index_first.h"

namespace {
const std::filesystem::path& out_path() {
  static const std::filesystem::path p =
      std::filesystem::temp_directory_path() / ("fuzz_mp4_" + std::to_string(::getpid()) + ".mp4");
  return p;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace mp4 = fretverra::video::mp4;
  std::vector<uint8_t> box(data, data + size);
  bool edits = false;
  (void)mp4::shift::inner(box, 1000, edits);
  if (box.size() != size) __builtin_trap();

  const int fd = ::memfd_create("mp4", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size > 0 && ::write(fd, data, size) != static_cast<ssize_t>(size)) {
    ::close(fd);
    return 0;
  }
  std::error_code ec;
  std::filesystem::remove(out_path(), ec);
  const auto s = mp4::index_first("/proc/self/fd/" + std::to_string(fd), out_path());
  if (s.ok() && std::filesystem::file_size(out_path(), ec) > size) __builtin_trap();
  std::filesystem::remove(out_path(), ec);
  ::close(fd);
  return 0;
}
