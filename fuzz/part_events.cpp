// Feeds arbitrary text to the part events reader, with and without a channel filter.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/osc/part_events.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto all = fretverra::osc::parse_events(text);
  if (all.ok()) {
    for (std::size_t i = 1; i < all->events.size(); ++i) {
      if (all->events[i].time < all->events[i - 1].time) __builtin_trap();
    }
  }
  auto one = fretverra::osc::parse_events(text, size > 0 ? data[0] & 0x0F : 0);
  if (all.ok() != one.ok()) __builtin_trap();
  return 0;
}
