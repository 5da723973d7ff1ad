// The colour chooser's answer as the desktop's dialog program prints it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/desktop/browse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto c = fretverra::browse::parse_colour(std::string_view(reinterpret_cast<const char*>(data), size));
  if (c) {
    volatile std::uint8_t sink = (*c)[0];
    (void)sink;
  }
  return 0;
}
