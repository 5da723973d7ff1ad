// How one layer of a sound is mixed and routed: its level, delay, MIDI channels and octave.
#pragma once

#include <cstdint>

#include "engine/midi_events.h"

namespace fretverra_core::stream::layers {

struct LayerSettings {
  float level_db = 0.0f;            // dB
  float delay_ms = 0.0f;            // milliseconds, used clamped to 0..250
  std::uint16_t channels = 0xFFFF;  // bit n = MIDI channel n + 1; all bits = every channel
  std::int8_t octave = 0;           // octave shift of the notes the layer plays (12 keys each)

  // The event moved by `octave` octaves: a keyed event whose key leaves 21..108 becomes the
  // dropped event; note-ons lose byte 3, note-offs bytes 2 and 3. Other events as they are.
  static midi::EventKind shifted(std::int8_t octave, midi::EventKind event);

  bool operator==(const LayerSettings&) const = default;
};

}  // namespace fretverra_core::stream::layers
