// A timed event list written as a Standard MIDI File: format 0, one track, 480 ticks per
// quarter note at 120 per minute (960 ticks a second), notes and the three pedals only.
#pragma once

#include <span>
#include <string>

#include "engine/midi_events.h"

namespace fretverra_core::midi {

// Ticks of the written file per second.
inline constexpr double SMF_TICKS_PER_SECOND = 960.0;

// The file's bytes. The events are ordered by time first (equal times keep their order); a
// note-on is never written with velocity 0, so no reader takes it for a note-off. Kinds other
// than notes and the sustain, sostenuto and soft pedals are left out.
std::string to_smf(std::span<const Event> events);

}  // namespace fretverra_core::midi
