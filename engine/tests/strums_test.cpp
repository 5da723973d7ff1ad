/*
 * Tests strum voicing on a six-string guitar. voice_strum maps a chord onto one fret position and
 * one string per note, avoiding held strings. strike_timing turns the voiced keys into per-string
 * delays and levels, from a direction, a spread in seconds, a fall in dB and the note velocities.
 * strum_articulation maps a strum mode to an articulation and a value.
 */
#include "engine/stream/strings/strums.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/midi_events.h"

namespace fretverra_core::stream::strings {
namespace {

// Sample rate that converts the 0.03 second spread into frame delays.
constexpr double kRate = 48000.0;

const std::vector<int32_t> kGuitar{40, 45, 50, 55, 59, 64};
const std::vector<std::pair<uint8_t, uint8_t>> kChord{{40, 64}, {47, 64}, {52, 64},
                                                      {56, 64}, {59, 64}, {64, 64}};

TEST(StrumVoicing, OpenEChordVoicesAtPositionZero) {
  const std::vector<uint8_t> none(6, 0);
  const Voicing v = voice_strum(kChord, kGuitar, none, 0.0, 0.0);
  EXPECT_EQ(v.position, 0);
  ASSERT_EQ(v.keys.size(), 6u);
  const int frets[6] = {0, 2, 2, 1, 0, 0};
  for (std::size_t s = 0; s < 6; ++s) {
    EXPECT_EQ(v.keys[s].string, s);
    // The expected frets 0, 2, 2, 1, 0, 0 are the open E major shape.
    EXPECT_EQ(static_cast<int>(v.keys[s].key) - kGuitar[s], frets[s]);
  }
  // A held G string is avoided.
  std::vector<uint8_t> held(6, 0);
  held[3] = 1;
  for (const Voiced& k : voice_strum(kChord, kGuitar, held, 0.0, 0.0).keys) EXPECT_NE(k.string, 3u);
}

TEST(StrumVoicing, DirectionSpreadAndFall) {
  const std::vector<uint8_t> none(6, 0);
  std::vector<Voiced> keys = voice_strum(kChord, kGuitar, none, 0.0, 0.0).keys;
  const auto down = strike_timing(keys, 6, 0, 0.03, 3.0, kRate);
  const auto up = strike_timing(keys, 6, 1, 0.03, 3.0, kRate);
  for (std::size_t s = 0; s < 6; ++s) {
    // An up strum mirrors a down strum, so string s down lands when string 5 - s lands up.
    EXPECT_EQ(down[s].delay, up[5 - s].delay);
    if (s > 0) {
      EXPECT_GT(down[s].delay, down[s - 1].delay);
    }
  }
  EXPECT_EQ(down[0].level_db, 0.0);
  // The 3 dB fall runs from 0 dB on the first string struck to -3 dB on the last.
  EXPECT_EQ(down[5].level_db, -3.0);
  EXPECT_EQ(up[0].level_db, -3.0);
  for (Voiced& k : keys) k.velocity = 16;
  // At the chord's velocity of 64 the spread is the baseline. Velocity 16 doubles it, and velocity
  // 127 shortens it to about 0.71 times, within two frames.
  EXPECT_EQ(strike_timing(keys, 6, 0, 0.03, 3.0, kRate)[5].delay, 2 * down[5].delay);
  for (Voiced& k : keys) k.velocity = 127;
  EXPECT_NEAR(static_cast<double>(strike_timing(keys, 6, 0, 0.03, 3.0, kRate)[5].delay),
              0.71 * static_cast<double>(down[5].delay), 2.0);
  const std::vector<Voiced> one{keys[2]};
  // A single struck string gets no fall.
  EXPECT_EQ(strike_timing(one, 6, 0, 0.03, 3.0, kRate)[0].level_db, 0.0);
}

TEST(StrumVoicing, ModesGiveTheStrikesTheirArticulation) {
  // Mode 1 expects a palm mute with value 90, mode 2 a dead note, and mode 7 a plain pluck.
  EXPECT_EQ(strum_articulation(1), std::make_pair(midi::Art::PALM_MUTE, uint8_t{90}));
  EXPECT_EQ(strum_articulation(2), std::make_pair(midi::Art::DEAD, uint8_t{0}));
  EXPECT_EQ(strum_articulation(7), std::make_pair(midi::Art::PLUCK, uint8_t{0}));
}

}  // namespace
}  // namespace fretverra_core::stream::strings
