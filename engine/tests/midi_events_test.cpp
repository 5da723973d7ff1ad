/*
 * Pins down EventKind as an eight-byte value: for each tag, the exact bytes its builder writes and
 * the readers that return those fields. It also checks the Art code table and its exact-name
 * lookup.
 */
#include "engine/midi_events.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace fretverra_core::midi {
namespace {

using Bytes = std::array<uint8_t, 8>;

TEST(EventKind, ByteLayoutPerTag) {
  // The byte table below relies on these sizes: all eight bytes of a kind are compared, and
  // Level's float sits at offset 4, which the 4-byte alignment allows.
  static_assert(sizeof(EventKind) == 8 && alignof(EventKind) == 4);
  static_assert(sizeof(Event) == 24);
  struct Case {
    const char* what;
    EventKind kind;
    Bytes bytes;
  };
  // Byte 0 is the tag, byte 1 the key or first small field, byte 2 the amount, and wider fields
  // are little-endian: 0x1234 becomes 0x34, 0x12; -1200 cents is the 16-bit 0xFB50, so 0x50, 0xFB;
  // -6.0f is 0xC0C00000 in bytes 4 to 7.
  const Case cases[] = {
      {"note on", EventKind::NoteOn(60, 100), {0, 60, 100, 0, 0, 0, 0, 0}},
      {"note off", EventKind::NoteOff(21), {1, 21, 0, 0, 0, 0, 0, 0}},
      {"sustain", EventKind::Sustain(64), {2, 64, 0, 0, 0, 0, 0, 0}},
      {"sostenuto", EventKind::Sostenuto(127), {3, 127, 0, 0, 0, 0, 0, 0}},
      {"soft", EventKind::Soft(0), {4, 0, 0, 0, 0, 0, 0, 0}},
      {"note art",
       EventKind::NoteArt(40, 90, Art::SLIDE_IN_AUTO, 0x1234),
       {5, 40, 90, 23, 0x34, 0x12, 0, 0}},
      {"bend down", EventKind::NoteBend(45, -1200), {6, 45, 0x50, 0xFB, 0, 0, 0, 0}},
      {"bend up", EventKind::NoteBend(45, 1200), {6, 45, 0xB0, 0x04, 0, 0, 0, 0}},
      {"strum", EventKind::Strum(2, 255, true), {7, 2, 255, 1, 0, 0, 0, 0}},
      {"strum off", EventKind::StrumOff(), {8, 0, 0, 0, 0, 0, 0, 0}},
      {"level -6 dB", EventKind::Level(-6.0f), {9, 0, 0, 0, 0x00, 0x00, 0xC0, 0xC0}},
      {"keys", EventKind::Keys(true), {10, 1, 0, 0, 0, 0, 0, 0}},
      {"lead style", EventKind::LeadStyle(4), {11, 4, 0, 0, 0, 0, 0, 0}},
      {"dropped", EventKind::Dropped(), {255, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    Bytes raw;
    // Copying the raw bytes also covers the bytes a tag leaves unused, which must read as zero.
    std::memcpy(raw.data(), &c.kind, 8);
    EXPECT_EQ(raw, c.bytes) << c.what;
  }
}

TEST(EventKind, ReadersGiveBackWhatWasBuilt) {
  const EventKind art = EventKind::NoteArt(40, 90, Art::TRILL, 65535);
  EXPECT_EQ(art.tag(), Tag::NoteArt);
  EXPECT_EQ(art.key(), 40);
  EXPECT_EQ(art.amount(), 90);
  EXPECT_EQ(art.art(), Art::TRILL);
  EXPECT_EQ(art.art_ms(), 65535);
  EXPECT_EQ(EventKind::NoteBend(45, -1200).bend_cents(), -1200);
  EXPECT_EQ(EventKind::Level(-12.5f).level_db(), -12.5f);
  const EventKind strum = EventKind::Strum(1, 6, false);
  EXPECT_EQ(strum.strum_mode(), 1);
  EXPECT_EQ(strum.strum_count(), 6);
  EXPECT_FALSE(strum.strum_reverse());
  // A note-on of velocity 0 reads as a note-off; velocity 1 does not.
  EXPECT_TRUE(EventKind::NoteOn(60, 0).is_note_off());
  EXPECT_FALSE(EventKind::NoteOn(60, 1).is_note_off());
  EXPECT_TRUE(EventKind::NoteBend(60, 5).keyed());
  EXPECT_FALSE(EventKind::Sustain(60).keyed());
}

TEST(Art, NamesRoundTripInCodeOrder) {
  ASSERT_EQ(std::size(ART_NAMES), 24u);
  for (uint8_t code = 0; code < 24; ++code) {
    EXPECT_EQ(ART_NAMES[code].first, code);
    // Each entry's first member equals its position, and looking up its name gives that code back.
    EXPECT_EQ(Art::from_name(ART_NAMES[code].second).code, code) << ART_NAMES[code].second;
    EXPECT_EQ(Art{code}.name(), ART_NAMES[code].second);
  }
  EXPECT_EQ(Art::from_name("bend").code, 7);
  EXPECT_EQ(Art::from_name("slide_in_auto").code, 23);
  EXPECT_EQ(Art{Art::NONE}.name(), "");
}

TEST(Art, OnlyTheExactNameMatches) {
  for (const char* name : {"Bend", " bend", "bend ", "", "BEND", "slide-in", "pluck\n"}) {
    EXPECT_EQ(Art::from_name(name).code, Art::NONE) << '"' << name << '"';
  }
  // The view holds a NUL inside its length of 5, so a match must compare the whole view rather
  // than stop at the NUL.
  EXPECT_EQ(Art::from_name(std::string_view("bend\0", 5)).code, Art::NONE);
}

}  // namespace
}  // namespace fretverra_core::midi
