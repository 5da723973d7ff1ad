/*
 * Tests the guitar string set. open_notes builds ascending open-string pitches from a string
 * count, a third-interval selector and a lowest note. candidates lists the strings that can sound
 * a key. from_params reads the same settings, plus the wound-string count, scale and hand
 * position, from a parameter array.
 */
#include "engine/stream/strings/string_set.h"

#include <gtest/gtest.h>

#include "engine/params.h"

namespace {

using fretverra_core::params::Params;
using fretverra_core::pluck::Strings;

TEST(Strings, OpenNotesOfSixAndFourStringSets) {
  EXPECT_EQ(Strings::open_notes(6, 5, 40), (std::vector<int32_t>{40, 45, 50, 55, 59, 64}));
  EXPECT_EQ(Strings::open_notes(4, 0, 28), (std::vector<int32_t>{28, 33, 38, 43}));
  // With four strings, a selector of 9 yields the same plain fourths as a selector of 0.
  EXPECT_EQ(Strings::open_notes(4, 9, 28), (std::vector<int32_t>{28, 33, 38, 43}));
  // A fractional count of 0.2 still yields one string, at the low note.
  EXPECT_EQ(Strings::open_notes(0.2, 0, 30), (std::vector<int32_t>{30}));
  EXPECT_EQ(Strings::open_notes(3, 2, 40), (std::vector<int32_t>{40, 44, 49}));
}

TEST(Strings, CandidatesLowestFretFirst) {
  Strings s;
  s.open = Strings::open_notes(6, 5, 40);
  struct Case {
    uint8_t key;
    std::vector<std::size_t> want;
  };
  // Strings are listed lowest fret first, so the highest string index comes first. Fret 24 is the
  // highest accepted. A key below every open note falls to string 0, and a key above every
  // string's range falls to the highest string.
  const Case cases[] = {
      {40, {0}},                 // open low E only
      {52, {2, 1, 0}},           // frets 2, 7, 12
      {64, {5, 4, 3, 2, 1, 0}},  // frets 0, 5, 9, 14, 19, 24
      {39, {0}},                 // below the lowest open note
      {89, {5}},                 // 25 frets above the highest: the highest string
      {88, {5}},                 // fret 24
      {59, {4, 3, 2, 1, 0}},     // 0, 4, 9, 14, 19
  };
  for (const Case& c : cases) EXPECT_EQ(s.candidates(c.key), c.want) << int(c.key);
}
TEST(Strings, FromParameters) {
  Params p;
  Strings s = Strings::from_params(p.values);
  EXPECT_EQ(s.open, (std::vector<int32_t>{40, 45, 50, 55, 59, 64}));
  EXPECT_EQ(s.wound, 4u);
  EXPECT_EQ(s.scale, 0.65);
  ASSERT_TRUE(p.set("string_count", 4));
  ASSERT_TRUE(p.set("string_low", 28));
  ASSERT_TRUE(p.set("string_third", 0));
  // A wound count of 2.5 must come out as 3.
  ASSERT_TRUE(p.set("string_wound", 2.5));
  ASSERT_TRUE(p.set("hand_position", 5));
  s = Strings::from_params(p.values);
  EXPECT_EQ(s.open, (std::vector<int32_t>{28, 33, 38, 43}));
  EXPECT_EQ(s.wound, 3u);
  EXPECT_EQ(s.hand, 5.0);
  // Values straight from a caller, outside the knob's range: a negative count of wound strings.
  auto values = p.values;
  // A negative count bypasses Params::set and must clamp to zero wound strings.
  values[*Params::index("string_wound")] = -1.0;
  EXPECT_EQ(Strings::from_params(values).wound, 0u);
}

}  // namespace
