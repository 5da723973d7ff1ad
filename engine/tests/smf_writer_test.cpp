/*
 * Tests to_smf, which turns timed events (kind, time in seconds, channel) into a MIDI file held in
 * a std::string. Expected output is written as spaced hex text and compared with hex() of the
 * result. Every file in these tests is the fixed HEADER, a four-byte big-endian track length, then
 * a track body that starts with TEMPO and ends with END. The last test feeds the bytes back
 * through parse from the file reader to check that notes, channels and times survive, with times
 * within a tick.
 */
#include "engine/smf_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "engine/midi_file_reader.h"

namespace fretverra_core::midi {
namespace {

// Turns each byte into two upper-case hex digits, high half first, with single spaces between
// bytes, so byte 200 gives "C8"; an empty string gives "".
std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The 18 bytes before the track length; every to_smf result in these tests begins with them.
const std::string HEADER = "4D 54 68 64 00 00 00 06 00 00 00 01 01 E0 4D 54 72 6B";
const std::string TEMPO = "00 FF 51 03 07 A1 20";
const std::string END = "00 FF 2F 00";

TEST(ToSmf, GoldenBytesWithRunningStatus) {
  // A sustain press and a note-on on channel 0, another note-on on channel 0 (no status byte),
  // a note-on on channel 1 (its own), an articulation (not written), a note-off, and a
  // velocity-0 note-on written with velocity 1.
  const std::vector<Event> events = {
      {EventKind::Sustain(127), 0.0, 0},       {EventKind::NoteOn(60, 100), 0.0, 0},
      {EventKind::NoteOn(64, 90), 0.5, 0},     {EventKind::NoteOn(67, 80), 0.5, 1},
      {EventKind::NoteArt(67, 1, 2, 3), 0.75, 1}, {EventKind::NoteOff(60), 1.0, 0},
      {EventKind::NoteOn(62, 0), 1.0, 0},      {EventKind::Soft(200), 2.0, 15},
  };
  // The Articulation event at 0.75 s adds no bytes, so the note-off that follows carries the whole
  // delay from 0.5 s.
  const std::string body = TEMPO +
                           " 00 B0 40 7F"
                           " 00 90 3C 64"
                           " 83 60 40 5A"  // 480 ticks later, running status
                           " 00 91 43 50"
                           " 83 60 80 3C 00"
                           " 00 90 3E 01"
                           " 87 40 BF 43 7F " +
                           END;
  const std::string smf = to_smf(events);
  ASSERT_GE(smf.size(), 22u);
  EXPECT_EQ(hex(smf.substr(0, 18)), HEADER);
  // Reads bytes 18 to 21 as a big-endian length. The uint8_t casts keep a char above 127 from
  // sign-extending into the upper bits.
  const uint32_t length = (uint32_t(uint8_t(smf[18])) << 24) | (uint32_t(uint8_t(smf[19])) << 16) |
                          (uint32_t(uint8_t(smf[20])) << 8) | uint8_t(smf[21]);
  EXPECT_EQ(length, smf.size() - 22);
  EXPECT_EQ(hex(smf.substr(22)), body);
}

TEST(ToSmf, EmptyListIsTempoAndEnd) {
  // The length 0x0B is 11: seven bytes of TEMPO plus four of END.
  EXPECT_EQ(hex(to_smf({})), HEADER + " 00 00 00 0B " + TEMPO + " " + END);
}

// The note at -3.0 s is written first at time zero. Notes 70 and 72 share 1.0 s and keep their
// input order, the second one under running status.
TEST(ToSmf, OrdersByTimeKeepingEqualTimesAndClampsNegatives) {
  const std::vector<Event> events = {
      {EventKind::NoteOn(70, 10), 1.0, 2},
      {EventKind::NoteOn(71, 20), -3.0, 2},  // counts as 0
      {EventKind::NoteOn(72, 30), 1.0, 2},   // after 70, same time
  };
  const std::string smf = to_smf(events);
  EXPECT_EQ(hex(smf.substr(22)),
            TEMPO + " 00 92 47 14 87 40 46 0A 00 48 1E " + END);
}

// Times are 0.0173 s apart plus 0.0004, so they fall between ticks. Each off lands 0.01 s after
// its on, before the next on, so ons and offs alternate once sorted. Velocities run from 1 to 127,
// never 0, because a velocity-0 note-on would be written with velocity 1.
TEST(ToSmf, ReadsBackToTheSameNotesWithinATick) {
  std::vector<Event> events;
  for (int i = 0; i < 200; ++i) {
    const double t = i * 0.0173 + 0.0004;
    events.push_back({EventKind::NoteOn(uint8_t(21 + i % 88), uint8_t(1 + i % 127)), t, uint8_t(i % 16)});
    events.push_back({EventKind::NoteOff(uint8_t(21 + i % 88)), t + 0.01, uint8_t(i % 16)});
  }
  const std::string smf = to_smf(events);
  auto parsed = parse(std::span(reinterpret_cast<const uint8_t*>(smf.data()), smf.size()));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  ASSERT_EQ(parsed->events.size(), events.size());
  std::vector<Event> sorted = events;
  // A stable sort by time gives the order the writer uses, with equal times kept in input order,
  // so events can be compared index by index.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Event& a, const Event& b) { return a.time < b.time; });
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    EXPECT_EQ(parsed->events[i].kind, sorted[i].kind) << i;
    EXPECT_EQ(parsed->events[i].channel, sorted[i].channel) << i;
    // One tick is 1/960 s: 0.5 s in the golden test is 480 ticks.
    EXPECT_NEAR(parsed->events[i].time, sorted[i].time, 1.0 / 960.0) << i;
  }
}

}  // namespace
}  // namespace fretverra_core::midi
