// The keyboard take: it begins at the first sounding note with the pedals then down, clamps
// what comes after the Stop, and lets go of every key and pedal still held at its end.
#include "app/core/midi/keyboard_take.h"

#include <gtest/gtest.h>

#include <vector>

namespace fretverra::live {
namespace {

using fretverra_core::midi::EventKind;

TEST(KeyboardTake, StartsAtTheFirstNoteAndLetsGoAtTheEnd) {
  const double rate = 1000.0;
  const std::vector<keytake::Played> played = {
      {100, EventKind::Sustain(127)}, {150, EventKind::Soft(40)},  {160, EventKind::Soft(0)},
      {200, EventKind::NoteOn(60, 0)},  // silent: not the start
      {300, EventKind::NoteOn(60, 90)}, {800, EventKind::NoteOn(64, 80)},
      {900, EventKind::NoteOff(60)},    {5000, EventKind::NoteOn(67, 70)},  // after the Stop
  };
  auto take = keyboard_take(played, 2300, rate);
  ASSERT_TRUE(take);
  EXPECT_DOUBLE_EQ(take->length, 2.0);
  const std::vector<std::pair<double, EventKind>> want = {
      {0.0, EventKind::Sustain(127)},   {0.0, EventKind::NoteOn(60, 90)}, {0.5, EventKind::NoteOn(64, 80)},
      {0.6, EventKind::NoteOff(60)},    {2.0, EventKind::NoteOn(67, 70)}, {2.0, EventKind::NoteOff(64)},
      {2.0, EventKind::NoteOff(67)},    {2.0, EventKind::Sustain(0)},
  };
  ASSERT_EQ(take->entries.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(take->entries[i].first, want[i].first, 1e-12) << i;
    EXPECT_EQ(take->entries[i].second, want[i].second) << i;
  }
  EXPECT_EQ(take_count(*take), "3 notes, 2.0 s");
}

TEST(KeyboardTake, NothingPlayedAndTheShortestLength) {
  EXPECT_FALSE(keyboard_take({}, 100, 48000.0));
  const std::vector<keytake::Played> silent = {{10, EventKind::Sustain(127)}, {20, EventKind::NoteOn(60, 0)}};
  EXPECT_FALSE(keyboard_take(silent, 100, 48000.0));
  const std::vector<keytake::Played> one = {{1000, EventKind::NoteOn(60, 90)}};
  auto take = keyboard_take(one, 900, 48000.0);  // a Stop before the note: the shortest take
  ASSERT_TRUE(take);
  EXPECT_DOUBLE_EQ(take->length, 0.05);
  EXPECT_EQ(take_count(*take), "1 note, 0.1 s");
}

}  // namespace
}  // namespace fretverra::live
