/*
 * Turns one raw MIDI channel message into what the engines hear. meaning_of sorts a status byte
 * and two data bytes into one Heard case. events_of builds on it for a raw message, giving zero
 * events, one event, or, for all-off, a release of all 88 keys from 21 to 108 and of the three
 * pedals.
 */
#include "engine/midi_message.h"

namespace fretverra_core::midi {

Meaning meaning_of(uint8_t status, uint8_t data1, uint8_t data2) {
  switch (status & 0xF0) {
    case 0x90:
      // An off-keyboard note-on with velocity 0 is only a note-off, so it counts as Nothing rather
      // than Dropped.
      if (!on_keyboard(data1)) return {data2 > 0 ? Heard::Dropped : Heard::Nothing};
      return {Heard::Event,
              data2 > 0 ? EventKind::NoteOn(data1, data2) : EventKind::NoteOff(data1)};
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
    case 0xE0: return {Heard::Ignored};
    default: return {Heard::Nothing};
  }
}

std::vector<EventKind> events_of(std::span<const uint8_t> bytes) {
  std::vector<EventKind> out;
  if (bytes.empty()) return out;
  // Missing data bytes read as 0. A lone 0x90 byte therefore means a note-on of key 0 with
  // velocity 0, which lies off the keyboard with no velocity and gives Nothing, so the result is
  // empty.
  const uint8_t data1 = bytes.size() > 1 ? bytes[1] : 0;
  const uint8_t data2 = bytes.size() > 2 ? bytes[2] : 0;
  const Meaning m = meaning_of(bytes[0], data1, data2);
  if (m.heard == Heard::Event) {
    out.push_back(m.event);
  } else if (m.heard == Heard::AllOff) {
    // Every key and pedal let go.
    out.reserve(KEY_HIGH - KEY_LOW + 1 + 3);
    for (unsigned key = KEY_LOW; key <= KEY_HIGH; ++key) {
      out.push_back(EventKind::NoteOff(static_cast<uint8_t>(key)));
    }
    out.push_back(EventKind::Sustain(0));
    out.push_back(EventKind::Sostenuto(0));
    out.push_back(EventKind::Soft(0));
  }
  return out;
}

}  // namespace fretverra_core::midi
