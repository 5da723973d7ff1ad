/*
 * Checks parse_events, which reads a text part, one "SECONDS ADDRESS ARG ..." line per request,
 * into time-sorted events with counts of ignored and dropped lines. Each line's address and words
 * become a request with the same rounding, clamping and channel rules as OSC. Strums keep their
 * held keys per channel across lines, an optional filter keeps a single channel, and one bad line
 * fails the whole parse with its number and, unless Quote::None is given, its text.
 */
#include "app/osc/part_events.h"

#include <gtest/gtest.h>

#include <cmath>

namespace fretverra::osc {
namespace {

using fretverra_core::midi::Event;
using fretverra_core::midi::EventKind;
using fretverra_core::midi::Parsed;

// On failure it records the error and returns an empty Parsed, so the later checks fail instead of
// dereferencing an error.
Parsed read_ok(std::string_view text, std::optional<uint8_t> channel = std::nullopt) {
  auto r = parse_events(text, channel);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : Parsed{};
}

TEST(PartEvents, CommentsAndBlankLines) {
  const Parsed p = read_ok("# a part\n\n   \n\t# indented comment\r\n");
  EXPECT_TRUE(p.events.empty());
  EXPECT_EQ(p.ignored, 0u);
  EXPECT_EQ(p.dropped, 0u);
}

TEST(PartEvents, LinesBecomeTimedEvents) {
  // Events carry kind, time and zero-based channel. A note_on with velocity 0 becomes a NoteOff,
  // and key 10 makes no event and is not counted. Ping, the unknown word and level count as
  // ignored. For note_art, channel 3 gives 2 and 0.1 s gives 100 ms.
  const Parsed p = read_ok(
      "0.5 /kv/note_on 60 100 1\n"
      "1 /kv/note_on 60 0\n"
      "1 /kv/note_on 10 100\n"
      "2 /kv/ping\n"
      "2 hello 1 2\n"
      "0.25 /kv/note_art 62 90 3 slide 64 0.1\r\n"
      "-0 /kv/keys 1 1\n"
      "3 /kv/level 1 1\n"
      "3 /kv/lead_style 1 rock");
  EXPECT_EQ(p.ignored, 3u);  // ping, hello, level
  EXPECT_EQ(p.dropped, 0u);
  const std::vector<Event> want = {
      {EventKind::Keys(true), -0.0, 0},     {EventKind::NoteArt(62, 64, 5, 100), 0.25, 2},
      {EventKind::NoteOn(62, 90), 0.25, 2}, {EventKind::NoteOn(60, 100), 0.5, 0},
      {EventKind::NoteOff(60), 1.0, 0},     {EventKind::LeadStyle(1), 3.0, 0},
  };
  EXPECT_EQ(p.events, want);
  // "-0" is a valid time and keeps its sign through parsing and sorting.
  EXPECT_TRUE(std::signbit(p.events[0].time));
}

TEST(PartEvents, AllNotesOffController) {
  // Controller 123 expands to a NoteOff for each key from 21 to 108 (88 events), then three more
  // ending in Soft(0). "1e0" is time 1.
  const Parsed p = read_ok("1e0 /kv/cc 123 0\n");
  ASSERT_EQ(p.events.size(), 91u);
  EXPECT_EQ(p.events.front(), (Event{EventKind::NoteOff(21), 1.0, 0}));
  EXPECT_EQ(p.events[87].kind, EventKind::NoteOff(108));
  EXPECT_EQ(p.events.back().kind, EventKind::Soft(0));
}

TEST(PartEvents, SortedByTimeKeepingLineOrder) {
  const Parsed p =
      read_ok("2 /kv/note_on 40 1\n1 /kv/note_on 41 1\n1 /kv/note_on 42 1\n0 /kv/note_on 43 1\n");
  ASSERT_EQ(p.events.size(), 4u);
  EXPECT_EQ(p.events[0].kind.key(), 43);
  EXPECT_EQ(p.events[1].kind.key(), 41);
  EXPECT_EQ(p.events[2].kind.key(), 42);
  EXPECT_EQ(p.events[3].kind.key(), 40);
}

TEST(PartEvents, StrumStateIsPerChannel) {
  // Each channel holds its own keys. The strum at time 1 on channel 1 releases only 40 and 45, and
  // strum_off 2 releases 50 on channel index 1.
  const Parsed p = read_ok(
      "0 /kv/strum 1 1 90 0 40 45\n"
      "0 /kv/strum 2 1 80 0 50\n"
      "1 /kv/strum 1 1 90 0 41\n"
      "2 /kv/strum_off 2\n");
  const std::vector<Event> want = {
      {EventKind::Strum(0, 2, true), 0, 0}, {EventKind::NoteOn(40, 90), 0, 0},
      {EventKind::NoteOn(45, 90), 0, 0},    {EventKind::Strum(0, 1, true), 0, 1},
      {EventKind::NoteOn(50, 80), 0, 1},    {EventKind::NoteOff(40), 1, 0},
      {EventKind::NoteOff(45), 1, 0},       {EventKind::Strum(0, 1, true), 1, 0},
      {EventKind::NoteOn(41, 90), 1, 0},    {EventKind::NoteOff(50), 2, 1},
      {EventKind::StrumOff(), 2, 1},
  };
  EXPECT_EQ(p.events, want);
}

TEST(PartEvents, ChannelFilter) {
  // The filter is a zero-based channel, so 1 keeps requests given channel 2. Requests on other
  // channels vanish uncounted, while the level on channel 2 and the ping, which has no channel,
  // count as ignored.
  const Parsed p = read_ok(
      "0 /kv/note_on 60 100 1\n"
      "0 /kv/note_on 61 100 2\n"
      "0 /kv/level 3 2\n"
      "0 /kv/level 3 1\n"
      "0 /kv/ping\n",
      1);
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0], (Event{EventKind::NoteOn(61, 100), 0, 1}));
  EXPECT_EQ(p.ignored, 2u);  // the level on channel 1 and the ping
}

TEST(PartEvents, BadLinesFailWithTheirNumberAndText) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Rejected times include a negative one, a lone number, inf, nan, a unit suffix, hex and
  // overflow. The quoted text is trimmed of blanks and \r, as the "0.5" row shows.
  const Case cases[] = {
      {"# x\n-1 /kv/note_on 60 100\n",
       "line 2: not SECONDS ADDRESS ARG ...: -1 /kv/note_on 60 100"},
      {"0 /kv/ping\n  0.5  \r\n", "line 2: not SECONDS ADDRESS ARG ...: 0.5"},
      {"inf /kv/note_on 60 100", "line 1: not SECONDS ADDRESS ARG ...: inf /kv/note_on 60 100"},
      {"nan /kv/ping", "line 1: not SECONDS ADDRESS ARG ...: nan /kv/ping"},
      {"\n\n1s /kv/ping\r\n", "line 3: not SECONDS ADDRESS ARG ...: 1s /kv/ping"},
      {"0x10 /kv/ping", "line 1: not SECONDS ADDRESS ARG ...: 0x10 /kv/ping"},
      {"1e999 /kv/ping", "line 1: not SECONDS ADDRESS ARG ...: 1e999 /kv/ping"},
  };
  for (const Case& c : cases) {
    auto r = parse_events(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error);
    // Without quoting, the error keeps the line's number and what it should hold, not its text.
    auto unquoted = parse_events(c.text, std::nullopt, Quote::None);
    ASSERT_FALSE(unquoted.ok()) << c.text;
    // The unquoted error is the quoted one cut just after "...".
    EXPECT_EQ(unquoted.error(), std::string(c.error).substr(0, unquoted.error().size()));
    EXPECT_TRUE(unquoted.error().ends_with(": not SECONDS ADDRESS ARG ...")) << unquoted.error();
  }
}

TEST(PartEvents, ALineIsBoundedBeforeItIsSplit) {
  // Words of one letter: split, each would cost many times its two bytes.
  std::string longest = "0 /kv/events";
  while (longest.size() + 2 <= MAX_LINE_BYTES) longest += " 1";
  EXPECT_TRUE(parse_events("0 /kv/ping\n" + longest + "\n").ok());
  const std::string past = "0 /kv/ping\n" + longest + " 1 1\n";
  auto r = parse_events(past);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "line 2: longer than 65536 bytes, more than one message holds");
  // A line end of \r\n does not count.
  EXPECT_TRUE(parse_events(longest + "\r\n").ok());
}

TEST(PartEvents, ArgumentWords) {
  // Integers within 32 bits, then floats, then text: "+5" is 5, "2147483648" a float,
  // "1e3" a float, "inf" a float (not a number for the table, so it ends the numbers).
  Parsed p =
      read_ok("0 /kv/note_on +60 1e2 2\n0 /kv/note_on 2147483648 100\n0 /kv/note_on 61 inf\n");
  // "+60" and "1e2" give key 60 and velocity 100, and channel 2 gives index 1.
  ASSERT_EQ(p.events.size(), 1u);  // 2147483648 clamps to key 127: outside the keys
  EXPECT_EQ(p.events[0], (Event{EventKind::NoteOn(60, 100), 0, 1}));
  EXPECT_EQ(p.ignored, 1u);  // the line with "inf" makes no request
}

}  // namespace
}  // namespace fretverra::osc
