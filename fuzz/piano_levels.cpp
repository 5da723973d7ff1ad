// Fuzz target for the piano's level-file reader: any bytes against a key taken from their start;
// a file it accepts holds plausible levels and writes back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "piano/stream/dynamics/dynamics.h"

namespace vl = fretverra_core::velocity_levels;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The key: the text up to the first line feed (or a fixed one when there is none).
  const std::size_t newline = bytes.find('\n');
  const std::string key(newline == std::string_view::npos ? std::string_view("k|48000|Final|0")
                                                          : bytes.substr(0, newline));
  const auto levels = ivorykit::stream::dynamics::levels_of_file(bytes, key);
  if (levels) {
    if (!vl::plausible(*levels)) std::abort();
    if (vl::file_bytes(key, *levels) != bytes) std::abort();
  }
  return 0;
}
