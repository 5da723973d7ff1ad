/*
 * Tests parse_midi, which turns the bytes of one MIDI message, on any channel, into zero or more
 * events.
 */
#include "app/player/live_midi_parser.h"

#include <gtest/gtest.h>

namespace fretverra::player {
namespace {

using fretverra_core::midi::EventKind;
using Kinds = std::vector<EventKind>;

Kinds parse(std::initializer_list<uint8_t> bytes) {
  const std::vector<uint8_t> b(bytes);
  return parse_midi(b);
}

TEST(ParseMidi, OneMessage) {
  EXPECT_EQ(parse({0x90, 60, 100}), Kinds{EventKind::NoteOn(60, 100)});
  EXPECT_EQ(parse({0x95, 60, 0}), Kinds{EventKind::NoteOff(60)});
  EXPECT_EQ(parse({0x90, 60}), Kinds{EventKind::NoteOff(60)});  // data2 taken as 0
  EXPECT_EQ(parse({0x8F, 108, 99}), Kinds{EventKind::NoteOff(108)});
  EXPECT_EQ(parse({0x90}), Kinds{});
  EXPECT_EQ(parse({}), Kinds{});
  // Only keys 21 to 108 are notes: 20 and 109 give nothing, for a note-off too.
  EXPECT_EQ(parse({0x90, 20, 100}), Kinds{});
  EXPECT_EQ(parse({0x90, 109, 100}), Kinds{});
  EXPECT_EQ(parse({0x80, 20, 0}), Kinds{});
  // Controllers 64, 66 and 67 are the three pedals; any other message gives nothing.
  EXPECT_EQ(parse({0xB0, 64, 0}), Kinds{EventKind::Sustain(0)});
  EXPECT_EQ(parse({0xB3, 66, 127}), Kinds{EventKind::Sostenuto(127)});
  EXPECT_EQ(parse({0xB3, 67, 0}), Kinds{EventKind::Soft(0)});
  EXPECT_EQ(parse({0xB0, 65, 127}), Kinds{});
  EXPECT_EQ(parse({0xA0, 60, 10}), Kinds{});
  EXPECT_EQ(parse({0xE0, 0, 64}), Kinds{});
  EXPECT_EQ(parse({0xF0, 0x7E, 0xF7}), Kinds{});
  // 0x3C is a data byte, not a status byte, so the message gives nothing.
  EXPECT_EQ(parse({0x3C, 60, 100}), Kinds{});
}

TEST(ParseMidi, AllNotesOffReleasesEveryKeyThenThePedals) {
  for (const uint8_t controller : {120, 123}) {
    // Both controllers give 91 events: a note-off for each of the 88 keys from 21 up, then the
    // pedals lifted.
    const Kinds k = parse({0xB7, controller, 0});
    ASSERT_EQ(k.size(), 91u);
    for (unsigned i = 0; i < 88; ++i)
      EXPECT_EQ(k[i], EventKind::NoteOff(static_cast<uint8_t>(21 + i)));
    EXPECT_EQ(k[88], EventKind::Sustain(0));
    EXPECT_EQ(k[89], EventKind::Sostenuto(0));
    EXPECT_EQ(k[90], EventKind::Soft(0));
  }
}

}  // namespace
}  // namespace fretverra::player
