/*
 * Builds Standard MIDI Files byte by byte with SmfBuilder and TrackBuilder and feeds them to
 * parse(). parse() returns either an error text or a Parsed holding events timed in seconds, with
 * counts of dropped and ignored messages. The tests cover tempo maps and timecode divisions,
 * merging tracks into one time-ordered list, which messages become events, the channel filter, and
 * the exact wording of each rejection.
 */
#include "engine/midi_file_reader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/files.h"
#include "testing/smf_builder.h"

namespace fretverra_core::midi {
namespace {

using verra::testing::Bytes;
using verra::testing::SmfBuilder;
using verra::testing::TrackBuilder;

// Records a failure with the parser's message instead of stopping, and returns an empty Parsed so
// the caller's size checks fail too rather than reading a failed result.
Parsed parse_ok(const Bytes& bytes, std::optional<uint8_t> channel = std::nullopt) {
  auto r = parse(bytes, channel);
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(*r) : Parsed{};
}

TEST(MidiParse, TempoMapInTrackOneTimesTrackTwo) {
  const TrackBuilder notes = TrackBuilder().note_on(960, 0, 60, 100).end();
  {
    SmfBuilder f(1, 2, 480);
    f.track(TrackBuilder().tempo(0, 1'000'000).end()).track(notes);
    const Parsed p = parse_ok(f.bytes());
    ASSERT_EQ(p.events.size(), 1u);
    // 960 ticks at 480 per quarter are two quarters; at 1,000,000 µs per quarter that is 2.0 s.
    EXPECT_DOUBLE_EQ(p.events[0].time, 2.0);
    EXPECT_EQ(p.events[0].kind, EventKind::NoteOn(60, 100));
  }
  {
    SmfBuilder f(1, 2, 480);
    f.track(TrackBuilder().end()).track(notes);
    const Parsed p = parse_ok(f.bytes());
    ASSERT_EQ(p.events.size(), 1u);
    // With no tempo event, the same two quarters take 1.0 s, that is 500,000 µs per quarter.
    EXPECT_DOUBLE_EQ(p.events[0].time, 1.0);
  }
}

TEST(MidiParse, TempoChangeCountsFromItsOwnTick) {
  SmfBuilder f(1, 2, 480);
  f.track(TrackBuilder().tempo(0, 500'000).tempo(480, 250'000).end());
  f.track(TrackBuilder().note_on(480, 1, 60, 90).note_on(480, 1, 62, 90).end());
  const Parsed p = parse_ok(f.bytes());
  ASSERT_EQ(p.events.size(), 2u);
  EXPECT_DOUBLE_EQ(p.events[0].time, 0.5);  // reached at the old rate
  // The second note lies 480 ticks after the change: 0.5 s plus 480 ticks at 250,000 µs per
  // quarter, 0.25 s.
  EXPECT_DOUBLE_EQ(p.events[1].time, 0.75);
  EXPECT_EQ(p.events[1].channel, 1);
}

TEST(MidiParse, EqualTicksKeepFileOrderAcrossTracks) {
  SmfBuilder f(1, 2, 96);
  f.track(TrackBuilder().controller(0, 0, 64, 127).controller(200, 0, 64, 0).end());
  f.track(TrackBuilder().note_on(200, 0, 40, 80).note_off(0, 0, 40).end());
  const Parsed p = parse_ok(f.bytes());
  ASSERT_EQ(p.events.size(), 4u);
  // Controller 64 becomes Sustain with its value. At tick 200 both tracks have events, and track
  // 1's come before track 2's, so ties keep file order whatever the kinds.
  EXPECT_EQ(p.events[0].kind, EventKind::Sustain(127));
  EXPECT_EQ(p.events[1].kind, EventKind::Sustain(0));  // the release comes first
  EXPECT_EQ(p.events[2].kind, EventKind::NoteOn(40, 80));
  EXPECT_EQ(p.events[3].kind, EventKind::NoteOff(40));
  EXPECT_EQ(p.events[1].time, p.events[2].time);
}

TEST(MidiParse, WhatIsKeptDroppedAndIgnored) {
  SmfBuilder f(0, 1, 480);
  f.track(TrackBuilder()
              .note_on(0, 2, 20, 100)                     // outside the keys: dropped
              .note_on(0, 2, 20, 0)                       // outside, velocity 0: not counted
              .note_on(0, 2, 109, 1)                      // outside: dropped
              .note_off(0, 2, 109)                        // outside: not counted
              .note_on(0, 2, 21, 0)                       // velocity 0: NoteOff
              .note_off(0, 2, 108, 99)                    // NoteOff, velocity dropped
              .controller(0, 2, 7, 100)                   // volume: ignored
              .raw(0, {0xE2, 0x00, 0x40})                 // pitch bend: ignored
              .raw(0, {0xC2, 0x05})                       // program change: ignored
              .raw(0, {0xD2, 0x30})                       // channel aftertouch: ignored
              .raw(0, {0xA2, 60, 0x30})                   // polyphonic aftertouch: ignored
              .raw(0, {0xFF, 0x01, 0x03, 'a', 'b', 'c'})  // text: not counted
              .raw(0, {0xF0, 0x02, 0x7E, 0xF7})           // system exclusive: not counted
              .controller(0, 2, 66, 127)
              .controller(0, 2, 67, 1)
              .end());
  // Out-of-range keys (outside 21 to 108) are dropped only when they would sound: the note-ons of
  // velocity 100 and 1 make the two dropped, and silent or note-off ones leave no trace. The five
  // ignored are the volume controller, pitch bend, program change and both aftertouches; meta and
  // system exclusive events count as neither.
  const Parsed p = parse_ok(f.bytes());
  EXPECT_EQ(p.dropped, 2u);
  EXPECT_EQ(p.ignored, 5u);
  ASSERT_EQ(p.events.size(), 4u);
  EXPECT_EQ(p.events[0].kind, EventKind::NoteOff(21));
  EXPECT_EQ(p.events[1].kind, EventKind::NoteOff(108));
  EXPECT_EQ(p.events[2].kind, EventKind::Sostenuto(127));
  EXPECT_EQ(p.events[3].kind, EventKind::Soft(1));
  EXPECT_EQ(p.events[3].channel, 2);
}

TEST(MidiParse, TimecodeTiming) {
  struct Case {
    uint8_t fps;
    uint8_t ticks;
    double seconds_per_tick;
  };
  // Code 29 is expected at the fractional rate written in the case, not at 29 frames.
  for (const Case c : {Case{25, 40, 0.001}, Case{24, 10, 1.0 / 240},
                       Case{29, 100, 1.0 / (29.970027923583984 * 100)}, Case{30, 1, 1.0 / 30}}) {
    // The high byte holds the negated frame rate and the low byte the ticks per frame: 25 fps
    // gives 0xE7, so 25 frames of 40 ticks make 1000 ticks a second, 0.001 s each.
    const uint16_t division = static_cast<uint16_t>((static_cast<uint8_t>(-c.fps) << 8) | c.ticks);
    SmfBuilder f(0, 1, division);
    // Tempo events do not apply to timecode files.
    f.track(TrackBuilder().tempo(0, 250'000).note_on(1000, 0, 60, 1).end());
    const Parsed p = parse_ok(f.bytes());
    ASSERT_EQ(p.events.size(), 1u);
    EXPECT_DOUBLE_EQ(p.events[0].time, 1000 * c.seconds_per_tick) << int(c.fps);
  }
}

TEST(MidiParse, RunningStatusUnknownChunksAndFormatTwo) {
  Bytes junk = {1, 2, 3};
  SmfBuilder f(2, 2, 480);
  // A chunk whose tag is not MTrk is skipped and is not counted among the header's two tracks.
  f.chunk("XFIH", junk);
  // 0x90 once, then running status for two more note-ons, across a meta event.
  f.track(TrackBuilder()
              .raw(0, {0x93, 60, 100})
              .raw(480, {62, 101})
              .raw(0, {0xFF, 0x01, 0x00})
              .raw(480, {64, 0})
              .end());
  f.chunk("MTrk", TrackBuilder().note_on(0, 0, 30, 5).body());  // no end-of-track: accepted
  const Parsed p = parse_ok(f.bytes());
  ASSERT_EQ(p.events.size(), 4u);
  EXPECT_EQ(p.events[0].kind, EventKind::NoteOn(60, 100));
  // Format 2 tracks still share one time line: track 2's note at tick 0 lands between track 1's
  // notes at ticks 0 and 480.
  EXPECT_EQ(p.events[1].kind, EventKind::NoteOn(30, 5));
  EXPECT_EQ(p.events[2].kind, EventKind::NoteOn(62, 101));
  EXPECT_DOUBLE_EQ(p.events[2].time, 0.5);
  // The running-status note-on of velocity 0 becomes a NoteOff on channel 3, taken from the 0x93
  // status.
  EXPECT_EQ(p.events[3].kind, EventKind::NoteOff(64));
  EXPECT_EQ(p.events[3].channel, 3);
}

TEST(MidiParse, ChannelFilterSkipsWithoutCounting) {
  SmfBuilder f(0, 1, 480);
  f.track(TrackBuilder()
              .note_on(0, 0, 60, 90)
              .note_on(0, 5, 61, 90)
              .note_on(0, 0, 10, 90)
              .controller(0, 0, 7, 1)
              .tempo(0, 1'000'000)
              .note_on(480, 5, 62, 90)
              .end());
  // Messages on other channels are skipped before any key or controller check, so key 10 and the
  // volume controller on channel 0 add nothing to dropped or ignored.
  const Parsed p = parse_ok(f.bytes(), 5);
  ASSERT_EQ(p.events.size(), 2u);
  EXPECT_EQ(p.events[0].kind, EventKind::NoteOn(61, 90));
  EXPECT_DOUBLE_EQ(p.events[1].time, 1.0);  // tempo applies whatever its track's channel
  EXPECT_EQ(p.dropped, 0u);
  EXPECT_EQ(p.ignored, 0u);
}

TEST(MidiParse, InvalidFilesSayWhatWasWrong) {
  // Each file holds one MTrk chunk with the given body as it is, whatever track count the header
  // announces.
  const auto file = [](uint16_t format, uint16_t tracks, uint16_t division,
                       std::initializer_list<uint8_t> body) {
    SmfBuilder f(format, tracks, division);
    f.chunk("MTrk", Bytes(body));
    return f.bytes();
  };
  Bytes cut_chunk = file(0, 1, 480, {0x00, 0x90, 60, 1});
  // Removing the last byte leaves the chunk's announced 4 bytes with only 3 behind them; byte 14
  // is where the first chunk starts, after the 14-byte header.
  cut_chunk.pop_back();
  // The header chunk announces 6 bytes but only 2 follow.
  Bytes short_header = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0};
  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  // Errors inside a track also name the track, counting from 1. 0xE700 is 25 fps with 0 ticks per
  // frame, 0xE40A carries an unknown rate byte, and the long number keeps the continuation bit set
  // through its fourth byte.
  const Case cases[] = {
      {"empty", {}, "it does not start with a MIDI header (MThd)"},
      {"not midi",
       {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'},
       "it does not start with a MIDI header (MThd)"},
      {"short header", short_header, "the MIDI header is cut short"},
      {"format 3", file(3, 1, 480, {0x00, 0xFF, 0x2F, 0x00}),
       "format 3 is not a Standard MIDI File format (0, 1 or 2)"},
      {"0 ticks per quarter", file(0, 1, 0, {}), "the header gives 0 ticks per quarter note"},
      {"0 ticks per frame", file(0, 1, 0xE700, {}), "the header gives 0 ticks per frame"},
      {"bad timecode rate", file(0, 1, 0xE40A, {}),
       "the header names an unknown timecode rate (0xE4)"},
      {"chunk cut short", cut_chunk, "a chunk at byte 14 announces 4 bytes but only 3 follow"},
      {"missing track", file(1, 2, 480, {0x00, 0xFF, 0x2F, 0x00}),
       "the file ends after 1 of its 2 tracks"},
      {"long number", file(0, 1, 480, {0x81, 0x80, 0x80, 0x80, 0x00, 0x90, 60, 1}),
       "track 1: a variable-length number is longer than 4 bytes"},
      {"no status", file(0, 1, 480, {0x00, 60, 1}),
       "track 1: a data byte comes before any status byte"},
      {"event cut at chunk end", file(0, 1, 480, {0x00, 0x90, 60}),
       "track 1: the track ends in the middle of an event"},
      {"meta longer than track", file(0, 1, 480, {0x00, 0xFF, 0x01, 0x05, 'a'}),
       "track 1: the track ends in the middle of an event"},
      {"status in data", file(0, 1, 480, {0x00, 0x90, 60, 0x80}),
       "track 1: a channel message is cut short by the status byte 0x80"},
      {"system common", file(0, 1, 480, {0x00, 0xF2, 0, 0}),
       "track 1: the status byte 0xF2 has no place in a MIDI file"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.bytes);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), "invalid MIDI file: " + c.message) << c.what;
  }
}

TEST(MidiParse, FileWithoutPlayableEventsIsNotAnError) {
  // A format 1 header announcing no tracks parses to an empty result.
  SmfBuilder f(1, 0, 480);
  const Parsed p = parse_ok(f.bytes());
  EXPECT_TRUE(p.events.empty());
  EXPECT_EQ(p.ignored + p.dropped, 0u);
}

TEST(MidiParse, DemoSong) {
  std::string text;
  // read_file's result is false when the read succeeds, as this assert requires.
  ASSERT_FALSE(verra::read_file(
      std::filesystem::path(VERRA_SOURCE_DIR) / "demo" / "demo-bassline.mid", text));
  const Parsed p = parse_ok(Bytes(text.begin(), text.end()));
  ASSERT_EQ(p.events.size(), 66u);  // 33 notes, each on and off
  EXPECT_EQ(p.events.front().kind, EventKind::NoteOn(28, 100));
  EXPECT_EQ(p.events.front().time, 0.0);
  EXPECT_EQ(p.events.back().kind, EventKind::NoteOff(28));
  // The last note-off, at tick 13420, lies 13420 / 480 ≈ 27.96 quarters in, about 17.47 s.
  EXPECT_NEAR(p.events.back().time, 13420 * 0.625 / 480, 1e-12);  // 625000 us per quarter
  EXPECT_EQ(p.ignored + p.dropped, 0u);
}

TEST(MidiParse, FuzzSeedsAreValidFiles) {
  const std::filesystem::path dir =
      std::filesystem::path(VERRA_SOURCE_DIR) / "fuzz" / "corpus" / "midi_reader";
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string text;
    ASSERT_FALSE(verra::read_file(entry.path(), text));
    const Bytes bytes(text.begin(), text.end());
    const Parsed p = parse_ok(bytes);
    EXPECT_FALSE(p.events.empty()) << entry.path();
    ++files;
  }
  // Requiring at least four files keeps the loop from passing while checking next to nothing.
  EXPECT_GE(files, 4);
}

}  // namespace
}  // namespace fretverra_core::midi
