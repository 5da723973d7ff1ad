// Fuzz target for the amplifier's trim cache file reader: the key is the input up to its first
// byte 0x01 (or all of it), the file the rest.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "amp/trim.h"
#include "base/result.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = in.find('\x01');
  const std::string_view key = in.substr(0, cut);
  const std::string_view file = cut == std::string_view::npos ? in : in.substr(cut + 1);
  if (const auto pair = tubeverra::accept_trim_file(file, key)) {
    VERRA_ASSERT(tubeverra::sane_gain(pair->first) && tubeverra::sane_gain(pair->second));
    VERRA_ASSERT(tubeverra::accept_trim_file(tubeverra::trim_file_bytes(key, *pair), key) == pair);
  }
  return 0;
}
