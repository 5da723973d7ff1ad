// A Standard MIDI File as the instrument's timed event list: all tracks merged, times in
// seconds, only what the engines play (notes on keys 21..108 and the three pedals).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "engine/midi_events.h"

namespace fretverra_core::midi {

struct Parsed {
  std::vector<Event> events;  // in time order; equal times in file order
  // Channel messages that are neither notes nor the pedal controllers 64, 66, 67.
  uint64_t ignored = 0;
  // Note-ons with velocity above 0 whose key lies outside 21..108.
  uint64_t dropped = 0;
};

// Reads the whole file held in `bytes`. With `channel` given, events of other channels are
// skipped and not counted. Fails with "invalid MIDI file: {reason}".
verra::Result<Parsed> parse(std::span<const uint8_t> bytes,
                            std::optional<uint8_t> channel = std::nullopt);

}  // namespace fretverra_core::midi
