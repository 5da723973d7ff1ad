// Raw MIDI messages from a port as the instrument's events.
#pragma once

#include "engine/midi_message.h"

namespace fretverra::player {

// The events one raw MIDI message means (see `fretverra_core::midi::events_of`).
inline std::vector<fretverra_core::midi::EventKind> parse_midi(std::span<const uint8_t> bytes) {
  return fretverra_core::midi::events_of(bytes);
}

}  // namespace fretverra::player
