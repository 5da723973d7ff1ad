// The player's velocity shaping: one table from incoming to played velocity, shared by MIDI
// input, the transport, MIDI output and OSC, and rewritten by the touch curve while all of them
// run. Every field is read and written whole, without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace fretverra::player {

struct VelocityMap {
  VelocityMap() {
    for (std::size_t v = 0; v < table.size(); ++v) {
      table[v].store(static_cast<uint8_t>(v), std::memory_order_relaxed);
    }
  }

  // Output velocity per incoming velocity; the identity when made. Entry 0 is never used.
  std::array<std::atomic<uint8_t>, 128> table;
  // The last shaping: bits 0-7 the output velocity, 8-15 the incoming one, 16-31 a count of
  // shaped note-ons that wraps.
  std::atomic<uint32_t> last_touch{0};
  // Set: the file, MIDI-out and OSC note-ons are shaped too, not only the keyboard's.
  std::atomic<bool> all{false};

  // Shapes a note-on of velocity `v` (1..127) and notes it in `last_touch`.
  uint8_t shape(uint8_t v) {
    const uint8_t out = table[v & 0x7F].load(std::memory_order_relaxed);
    const uint32_t old = last_touch.load(std::memory_order_relaxed);
    last_touch.store((old & 0xFFFF0000u) + (uint32_t{v} << 8) + out + 0x10000u,
                     std::memory_order_relaxed);
    return out;
  }
  // Shapes `v` when `all` is set; `v` unchanged otherwise.
  uint8_t shape_if_all(uint8_t v) { return all.load(std::memory_order_relaxed) ? shape(v) : v; }
};

}  // namespace fretverra::player
