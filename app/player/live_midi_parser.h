// Raw MIDI messages as the instrument's events.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "engine/midi_events.h"

namespace fretverra::player {

// The events one raw MIDI message means (notes on keys 21..108, the three pedals, and all
// sound or notes off as the release of every key and pedal); empty for anything else. The
// channel is the caller's: the status byte's low four bits. Reads only the bytes given.
std::vector<fretverra_core::midi::EventKind> parse_midi(std::span<const uint8_t> bytes);

}  // namespace fretverra::player
