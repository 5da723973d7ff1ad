// The keyboard take made from what the keyboards played: it starts at the first note with the
// pedals then in force, and ends at the Stop with every held key and pedal let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "app/player/key_take.h"

namespace fretverra::live {

// The event of pedal 0 (sustain), 1 (sostenuto) or 2 (soft) at `value`.
fretverra_core::midi::EventKind pedal_event(std::size_t pedal, std::uint8_t value);

// The take from the recorded list, `end` the frame of the Stop; none when no note was played.
std::optional<keytake::Take> keyboard_take(std::span<const keytake::Played> played, std::uint64_t end,
                                           double rate);

// "12 notes, 8.3 s": the note-ons of the take and its length.
std::string take_count(const keytake::Take& take);

}  // namespace fretverra::live
