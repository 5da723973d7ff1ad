// Standard MIDI File decoder: the header's timing and every track's events with their delta
// times. Bounds-checked throughout; bytes that are not a valid file give an error text.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace fretverra_core::midi::smf {

struct Timing {
  bool timecode = false;
  uint16_t ticks_per_quarter = 0;  // metrical: 1..32767
  uint8_t frames_per_second = 0;   // timecode: 24, 25, 29 (29.97 drop-frame) or 30
  uint8_t ticks_per_frame = 0;     // timecode: 1..255
};

enum class Kind : uint8_t {
  NoteOff,
  NoteOn,
  PolyTouch,
  Controller,
  Program,
  ChannelTouch,
  PitchBend,
  Tempo,   // Set Tempo meta event; `tempo` holds microseconds per quarter note
  Meta,    // any other meta event
  SysEx,   // F0 system exclusive
  Escape,  // F7 escape
};

struct TrackEvent {
  uint32_t delta = 0;  // ticks since the previous event of the track (at most 28 bits)
  Kind kind = Kind::Meta;
  uint8_t channel = 0;  // channel messages: 0..15
  uint8_t data1 = 0;    // key, controller number, program, pressure, or bend's low 7 bits
  uint8_t data2 = 0;    // velocity, value, pressure, or bend's high 7 bits
  uint32_t tempo = 0;   // Tempo: microseconds per quarter note (24 bits)
};

struct File {
  uint16_t format = 0;  // 0, 1 or 2
  Timing timing;
  std::vector<std::vector<TrackEvent>> tracks;  // in file order
};

// Decodes a whole file held in memory. Unknown chunks are skipped; running status is
// honoured. Errors: no header, an unsupported format or timing, a chunk or event cut short, a
// variable-length number of more than 4 bytes, a data byte where a status byte is needed, or
// fewer track chunks than the header declares.
verra::Result<File> read(std::span<const uint8_t> bytes);

}  // namespace fretverra_core::midi::smf
