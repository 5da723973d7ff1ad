// Feeds arbitrary bytes to the video's song reader: notes come out sorted, each ending no
// earlier than it starts, with a velocity of at least 1.
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/video/song.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto song = fretverra::video::song::Song::read(std::span<const uint8_t>(data, size));
  if (!song.ok()) return 0;
  double last = -1.0;
  for (const auto& n : song->notes) {
    if (n.start < last || n.end < n.start || n.velocity == 0 || n.channel > 15) __builtin_trap();
    if (n.end > song->seconds) __builtin_trap();
    last = n.start;
  }
  return 0;
}
