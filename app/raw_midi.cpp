/*
 * Turns one raw MIDI message into the core's events: note on and off within the keyboard range,
 * and the sustain, sostenuto and soft pedals. For controllers 120 and 123 it releases every key
 * and lifts all three pedals. Anything else gives an empty list.
 */
#include "app/raw_midi.h"

namespace fretverra::player {

using fretverra_core::midi::EventKind;
using fretverra_core::midi::KEY_HIGH;
using fretverra_core::midi::KEY_LOW;
using fretverra_core::midi::on_keyboard;

std::vector<EventKind> parse_midi(std::span<const uint8_t> bytes) {
  std::vector<EventKind> out;
  if (bytes.empty()) return out;
  // The low nibble, the channel, is dropped here; a message shorter than three bytes reads its
  // missing data bytes as 0.
  const uint8_t status = bytes[0] & 0xF0;
  const uint8_t data1 = bytes.size() > 1 ? bytes[1] : 0;
  const uint8_t data2 = bytes.size() > 2 ? bytes[2] : 0;
  switch (status) {
    case 0x90:
      if (on_keyboard(data1)) {
        // Velocity 0 counts as a note off.
        out.push_back(data2 > 0 ? EventKind::NoteOn(data1, data2) : EventKind::NoteOff(data1));
      }
      break;
    case 0x80:
      if (on_keyboard(data1)) out.push_back(EventKind::NoteOff(data1));
      break;
    case 0xB0:
      if (data1 == 64) {
        out.push_back(EventKind::Sustain(data2));
      } else if (data1 == 66) {
        out.push_back(EventKind::Sostenuto(data2));
      } else if (data1 == 67) {
        out.push_back(EventKind::Soft(data2));
      } else if (data1 == 120 || data1 == 123) {
        // Room for one note off per key plus the three pedal events.
        out.reserve(KEY_HIGH - KEY_LOW + 1 + 3);
        for (unsigned key = KEY_LOW; key <= KEY_HIGH; ++key) {
          out.push_back(EventKind::NoteOff(static_cast<uint8_t>(key)));
        }
        out.push_back(EventKind::Sustain(0));
        out.push_back(EventKind::Sostenuto(0));
        out.push_back(EventKind::Soft(0));
      }
      break;
    default:
      break;
  }
  return out;
}

}  // namespace fretverra::player
