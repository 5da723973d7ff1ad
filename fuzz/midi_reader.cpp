// Feeds arbitrary bytes to the MIDI file reader, with and without a channel filter.
#include <cstddef>
#include <cstdint>
#include <span>

#include "engine/midi_file_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  auto all = fretverra_core::midi::parse(bytes);
  if (all.ok()) {
    double t = 0.0;
    for (const auto& e : all->events) {
      // Times never run backwards.
      if (e.time < t) __builtin_trap();
      t = e.time;
    }
  }
  const uint8_t channel = size > 0 ? data[size - 1] & 0x0F : 0;
  auto one = fretverra_core::midi::parse(bytes, channel);
  if (all.ok() != one.ok()) __builtin_trap();
  return 0;
}
