/*
 * Turns one raw MIDI message into events through meaning_of: a plain event gives one, an all-off
 * gives a note-off for every key in range plus the three pedals at 0, and anything else gives
 * none.
 */
#include "app/player/live_midi_parser.h"

#include "engine/midi_message.h"

namespace fretverra::player {

using fretverra_core::midi::EventKind;
using fretverra_core::midi::Heard;
using fretverra_core::midi::KEY_HIGH;
using fretverra_core::midi::KEY_LOW;

std::vector<EventKind> parse_midi(std::span<const uint8_t> bytes) {
  std::vector<EventKind> out;
  if (bytes.empty()) return out;
  // Missing data bytes read as 0, so a one- or two-byte message still gets a meaning.
  const uint8_t data1 = bytes.size() > 1 ? bytes[1] : 0;
  const uint8_t data2 = bytes.size() > 2 ? bytes[2] : 0;
  const fretverra_core::midi::Meaning m = fretverra_core::midi::meaning_of(bytes[0], data1, data2);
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

}  // namespace fretverra::player
