// What one raw MIDI channel message means to the engines: the one mapping from a status byte
// and its two data bytes to an event, shared by the MIDI file reader and the live parser.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/midi_events.h"

namespace fretverra_core::midi {

// How a message was taken.
enum class Heard : uint8_t {
  Event,    // a note on one of the keys 21..108 or one of the pedals 64, 66, 67: `event` holds it
  AllOff,   // all sound off or all notes off (controllers 120 and 123)
  Dropped,  // a note-on with velocity above 0 for a key outside 21..108
  Ignored,  // any other channel message: other controllers, key and channel pressure, program
            // changes, pitch bends
  Nothing,  // a note-off or a silent note-on outside the keyboard, or no channel message at all
};

struct Meaning {
  Heard heard = Heard::Nothing;
  EventKind event{};  // for Heard::Event only
};

// The meaning of a message with status byte `status` (its low four bits, the channel, are not
// looked at) and data bytes `data1` and `data2`. A note-on with velocity 0 is a note-off.
Meaning meaning_of(uint8_t status, uint8_t data1, uint8_t data2);

// The events one raw MIDI message means (notes on keys 21..108, the three pedals, and all
// sound or notes off as the release of every key and pedal); empty for anything else. The
// channel is the caller's: the status byte's low four bits. Reads only the bytes given.
std::vector<EventKind> events_of(std::span<const uint8_t> bytes);

}  // namespace fretverra_core::midi
