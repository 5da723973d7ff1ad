/*
 * Checks meaning_of, which sorts one channel message (a status byte and two data bytes) into a
 * Heard category and, for Heard::Event, the EventKind it stands for.
 */
#include "engine/midi_message.h"

#include <gtest/gtest.h>

namespace fretverra_core::midi {
namespace {

TEST(MidiMessage, EachStatusIsTakenOneWay) {
  struct Case {
    uint8_t status, data1, data2;
    Heard heard;
    EventKind event;
  };
  // The channel nibble does not change the outcome, and controllers 120 and 123 give AllOff. A
  // system status, or a data byte in the status place, gives Nothing. A silent or note-off message
  // outside the keys also gives Nothing, while a sounding one there is Dropped.
  const Case cases[] = {
      {0x90, 60, 100, Heard::Event, EventKind::NoteOn(60, 100)},
      {0x9F, 21, 0, Heard::Event, EventKind::NoteOff(21)},
      {0x85, 108, 64, Heard::Event, EventKind::NoteOff(108)},
      {0x90, 20, 1, Heard::Dropped, {}},
      {0x90, 109, 0, Heard::Nothing, {}},
      {0x80, 109, 64, Heard::Nothing, {}},
      {0xB2, 64, 127, Heard::Event, EventKind::Sustain(127)},
      {0xB0, 66, 1, Heard::Event, EventKind::Sostenuto(1)},
      {0xB0, 67, 0, Heard::Event, EventKind::Soft(0)},
      {0xB0, 120, 0, Heard::AllOff, {}},
      {0xBF, 123, 0, Heard::AllOff, {}},
      {0xB0, 7, 100, Heard::Ignored, {}},
      {0xA0, 60, 10, Heard::Ignored, {}},
      {0xC0, 5, 0, Heard::Ignored, {}},
      {0xD0, 5, 0, Heard::Ignored, {}},
      {0xE0, 0, 64, Heard::Ignored, {}},
      {0xF0, 1, 2, Heard::Nothing, {}},
      {0x3C, 60, 100, Heard::Nothing, {}},
  };
  for (const Case& c : cases) {
    const Meaning m = meaning_of(c.status, c.data1, c.data2);
    SCOPED_TRACE(testing::Message() << "status " << int(c.status) << " " << int(c.data1));
    EXPECT_EQ(m.heard, c.heard);
    // Only Event cases fill in the expected kind, so the others compare the category alone.
    if (c.heard == Heard::Event) {
      EXPECT_EQ(m.event, c.event);
    }
  }
}

}  // namespace
}  // namespace fretverra_core::midi
