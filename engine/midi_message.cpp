#include "engine/midi_message.h"

namespace fretverra_core::midi {

Meaning meaning_of(uint8_t status, uint8_t data1, uint8_t data2) {
  switch (status & 0xF0) {
    case 0x90:
      if (!on_keyboard(data1)) return {data2 > 0 ? Heard::Dropped : Heard::Nothing};
      return {Heard::Event, data2 > 0 ? EventKind::NoteOn(data1, data2) : EventKind::NoteOff(data1)};
    case 0x80:
      if (!on_keyboard(data1)) return {Heard::Nothing};
      return {Heard::Event, EventKind::NoteOff(data1)};
    case 0xB0:
      if (data1 == 64) return {Heard::Event, EventKind::Sustain(data2)};
      if (data1 == 66) return {Heard::Event, EventKind::Sostenuto(data2)};
      if (data1 == 67) return {Heard::Event, EventKind::Soft(data2)};
      if (data1 == 120 || data1 == 123) return {Heard::AllOff};
      return {Heard::Ignored};
    case 0xA0:
    case 0xC0:
    case 0xD0:
    case 0xE0:
      return {Heard::Ignored};
    default:
      return {Heard::Nothing};
  }
}

}  // namespace fretverra_core::midi
