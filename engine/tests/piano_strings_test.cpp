// The piano strings bridge: what its player does to a piano engine (against a recording piano,
// then against the real one), and the amplifier, equaliser and gain after the piano.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/stream/piano/performance.h"
#include "engine/stream/piano/piano_strings.h"
#include "engine/tests/piano_bridge.h"

namespace fretverra_core::stream::piano {
namespace {

using midi::Art;
using midi::EventKind;
using PianoEvent = ivorykit::midi::EventKind;
using testing::bridge_at;
using testing::kBass;
using testing::render;

// Rate for every test here; 1 ms is 48 frames.
constexpr double kRate = 48000.0;

// A piano that writes down what is done to it, each event at its absolute frame. Its voices
// are whatever the test puts there.
class RecordingPiano final : public PianoKeys {
 public:
  // `key` is whatever index the test stores (Curve uses key - 21), and `cents` keeps the last
  // value set_voice_cents wrote.
  struct Voice {
    std::size_t key;
    double cents = 0.0;
  };
  std::vector<std::string> log;
  std::vector<Voice> voices;
  // play adds a step's frames only after the step, so events pushed during a step are logged from
  // that step's start.
  uint64_t base = 0;  // frames stepped so far

  // Formats each event as one log line at base + offset. For NoChange the upper 32 bits of the
  // word are printed in hex.
  void push(std::size_t offset, PianoEvent e) override {
    char text[96];
    const unsigned at = unsigned(base + offset);
    switch (e.tag()) {
      case PianoEvent::KeyDown:
        std::snprintf(text, sizeof text, "down %u %u @%u", e.key(), e.velocity(), at);
        break;
      case PianoEvent::KeyUp: std::snprintf(text, sizeof text, "up %u @%u", e.key(), at); break;
      case PianoEvent::NoChange:
        std::snprintf(text, sizeof text, "nochange %08x @%u", unsigned(e.word >> 32), at);
        break;
      default: std::snprintf(text, sizeof text, "pedal %u %u @%u", e.tag(), e.value(), at);
    }
    // A pedal or key event carries nothing above byte 2.
    if (e.tag() != PianoEvent::NoChange && (e.word >> 24) != 0) log.push_back("extra bytes!");
    // Pushed after any "extra bytes!" line, so a case that trips that check gets an extra entry
    // and fails its exact comparison.
    log.push_back(text);
  }
  // Logs key, open note, string index and harmonic number, in the order the cases' expected
  // strings use.
  void set_harmonic(uint8_t key, uint8_t open, std::size_t string, std::size_t number) override {
    log.push_back("harmonic " + std::to_string(key) + " " + std::to_string(open) + " " +
                  std::to_string(string) + " " + std::to_string(number));
  }
  std::size_t voice_count() const override { return voices.size(); }
  // `v` must be below voices.size(); the tests fill voices before any step sets cents.
  std::size_t voice_key(std::size_t v) const override { return voices[v].key; }
  void set_voice_cents(std::size_t v, double cents) override { voices[v].cents = cents; }
};

// One line of a script: an event at an offset, or `frames` frames stepped (event absent).
struct Line {
  // Offset within the current block, passed straight to Performance::event.
  std::size_t offset = 0;
  std::optional<EventKind> event;
  // Frames for a step line, used only when event is empty; 0 makes a step of no frames.
  std::size_t frames = 0;
};
Line at(std::size_t offset, EventKind e) { return {offset, e, 0}; }
Line step(std::size_t frames) { return {0, std::nullopt, frames}; }
// n steps of `frames` each; blocks(6) covers 6144 frames.
std::vector<Line> blocks(std::size_t n, std::size_t frames = 1024) {
  return std::vector<Line>(n, step(frames));
}

// Lines run in order. An event's offset is relative to the block that the next step line will
// cover.
void play(Performance& perf, RecordingPiano& piano, const std::vector<Line>& script) {
  for (const Line& l : script) {
    if (l.event) {
      perf.event(l.offset, *l.event, piano);
    } else {
      perf.step(l.frames, piano);
      piano.base += l.frames;
    }
  }
}

// Concatenates two scripts; `a` is taken by value and returned with `b` appended.
std::vector<Line> operator+(std::vector<Line> a, const std::vector<Line>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Times are frames at 48000 Hz. A palm mute at full amount releases after 0.12 s (5760) with
// velocity 84, and at amount 0 after 0.42 s (20160 + 100 = 20260). A dead note lasts 30 ms (1440).
// The hammer-on's offset 10 after a 1024-frame step lands at 1034. Offsets 5000 and 1024 both
// clamp to the block's last frame, 1023.
TEST(PianoStringsPlayer, EventsBecomePianoEvents) {
  struct Case {
    const char* name;
    std::vector<Line> script;
    std::vector<std::string> want;
  };
  const EventKind palm = EventKind::NoteArt(40, 127, Art::PALM_MUTE, 0);
  // Harmonics are chosen by interval above an open string. 52 - 33 = 19 semitones gives harmonic
  // 3, 40 - 28 = 12 gives harmonic 2, and 74 - 43 = 31 gives harmonic 6. Key 51 sits 23, 18, 13
  // and 8 semitones above the four strings, which matches none, so it plays as a plain note.
  const Case cases[] = {
      {"palm mute: softer, let go 0.12 s later",
       std::vector<Line>{at(0, palm), at(0, EventKind::NoteOn(40, 100))} + blocks(6),
       {"down 40 84 @0", "up 40 @5760"}},
      {"palm mute at amount 0: let go 0.42 s later, velocity kept",
       std::vector<Line>{at(100, EventKind::NoteArt(40, 0, Art::PALM_MUTE, 0)),
                         at(100, EventKind::NoteOn(40, 100))} +
           blocks(20),
       {"down 40 100 @100", "up 40 @20260"}},
      {"a piece of no frames keeps the note-off waiting",
       std::vector<Line>{at(0, palm), at(0, EventKind::NoteOn(40, 100)), step(0), step(0)} +
           blocks(6),
       {"down 40 84 @0", "up 40 @5760"}},
      {"a note-off first cancels the scheduled one",
       std::vector<Line>{at(0, palm), at(0, EventKind::NoteOn(40, 100)), step(1024),
                         at(5, EventKind::NoteOff(40))} +
           blocks(8),
       {"down 40 84 @0", "up 40 @1029"}},
      {"dead note: half the velocity, 30 ms long",
       std::vector<Line>{at(0, EventKind::NoteArt(45, 90, Art::DEAD, 0)),
                         at(0, EventKind::NoteOn(45, 100))} +
           blocks(2),
       {"down 45 50 @0", "up 45 @1440"}},
      {"hammer-on: the held note lets go where the new one starts",
       {at(0, EventKind::NoteOn(43, 100)), step(1024),
        at(0, EventKind::NoteArt(45, 0, Art::HAMMER_ON, 0)), at(10, EventKind::NoteOn(45, 100))},
       {"down 43 100 @0", "up 43 @1034", "down 45 50 @1034"}},
      {"pull-off at full velocity",
       {at(0, EventKind::NoteOn(45, 90)), at(0, EventKind::NoteArt(43, 0, Art::PULL_OFF, 0)),
        at(30, EventKind::NoteOn(43, 90))},
       {"down 45 90 @0", "up 45 @30", "down 43 90 @30"}},
      {"hammer-on without a note before it is a softer plain note",
       {at(0, EventKind::NoteArt(45, 0, Art::HAMMER_ON, 0)), at(0, EventKind::NoteOn(45, 100))},
       {"down 45 50 @0"}},
      {"slide from a held note lets it go",
       {at(0, EventKind::NoteOn(40, 100)), at(0, EventKind::NoteArt(42, 0, Art::SLIDE, 0)),
        at(7, EventKind::NoteOn(42, 100))},
       {"down 40 100 @0", "up 40 @7", "down 42 100 @7"}},
      {"harmonic on 52: 40 is no open string, 33 is: harmonic 3 of string 1",
       {at(0, EventKind::NoteArt(52, 100, Art::HARMONIC, 0)), at(0, EventKind::NoteOn(52, 100))},
       {"harmonic 52 33 1 3", "down 52 100 @0"}},
      {"harmonic 2 of the lowest string",
       {at(0, EventKind::NoteArt(40, 100, Art::HARMONIC, 0)), at(0, EventKind::NoteOn(40, 100))},
       {"harmonic 40 28 0 2", "down 40 100 @0"}},
      {"harmonic 6 of the highest string",
       {at(0, EventKind::NoteArt(74, 100, Art::HARMONIC, 0)), at(0, EventKind::NoteOn(74, 100))},
       {"harmonic 74 43 3 6", "down 74 100 @0"}},
      {"harmonic on a key no string gives: a plain note",
       {at(0, EventKind::NoteArt(51, 100, Art::HARMONIC, 0)), at(0, EventKind::NoteOn(51, 100))},
       {"down 51 100 @0"}},
      {"a strum changes nothing, its notes start as usual",
       {at(0, EventKind::Strum(0, 2, false)), at(0, EventKind::NoteOn(40, 100)),
        at(0, EventKind::NoteOn(45, 90)), at(300, EventKind::StrumOff())},
       {"down 40 100 @0", "down 45 90 @0"}},
      {"a note-on of velocity 0 is a key down of velocity 0 and keeps the articulation",
       {at(0, EventKind::NoteArt(45, 0, Art::DEAD, 0)), at(3, EventKind::NoteOn(45, 0)),
        at(4, EventKind::NoteOn(45, 100))},
       {"down 45 0 @3", "down 45 50 @4"}},
      {"the newest articulation of a key wins",
       {at(0, EventKind::NoteArt(45, 0, Art::DEAD, 0)),
        at(0, EventKind::NoteArt(45, 0, Art::PULL_OFF, 0)), at(0, EventKind::NoteOn(45, 100))},
       {"down 45 100 @0"}},
      {"pedals pass with their values; a level changes nothing in its place",
       {at(1, EventKind::Sustain(100)), at(2, EventKind::Sostenuto(64)),
        at(3, EventKind::Soft(127)), at(4, EventKind::Level(-6.0f)),
        at(5, EventKind::Keys(true)), at(6, EventKind::LeadStyle(2)),
        at(7, EventKind::Dropped())},
       {"pedal 2 100 @1", "pedal 3 64 @2", "pedal 4 127 @3", "nochange c0c00000 @4"}},
      {"offsets past the block land on its last frame",
       {at(5000, EventKind::NoteOn(40, 100)), at(1024, EventKind::NoteOff(40))},
       {"down 40 100 @1023", "up 40 @1023"}},
  };
  // A fresh player and piano for each case, so held notes and articulations never carry from one
  // case into the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Performance perf(kBass, kRate, 0.5);
    RecordingPiano piano;
    play(perf, piano, c.script);
    EXPECT_EQ(piano.log, c.want);
  }
  // Without open strings a harmonic is a plain note.
  Performance none({}, kRate, 0.5);
  RecordingPiano piano;
  play(none, piano,
       {at(0, EventKind::NoteArt(40, 1, Art::HARMONIC, 0)), at(0, EventKind::NoteOn(40, 100))});
  EXPECT_EQ(piano.log, std::vector<std::string>{"down 40 100 @0"});
}

TEST(PianoStringsPlayer, VelocityScale) {
  // The expected values fit round(v × 10^(dB/40)) with a floor of 1: 127 × 10^(-0.3) = 63.7, which
  // rounds to 64.
  EXPECT_EQ(scaled_velocity(100, -3.0), 84);  // round(84.14)
  EXPECT_EQ(scaled_velocity(127, -12.0), 64);
  EXPECT_EQ(scaled_velocity(1, -12.0), 1);  // never below 1
  EXPECT_EQ(scaled_velocity(127, 0.0), 127);
  EXPECT_EQ(scaled_velocity(3, -12.0), 2);  // 1.5035: halves and above round up
}

// The pitch offsets a note's voices get, step by step.
struct Curve {
  // Same open strings, rate and 0.5 s vibrato_grow as the player cases.
  Performance perf{kBass, kRate, 0.5};
  RecordingPiano piano;
  // Starts `key` with an articulation (none: 255) after `before` started.
  Curve(uint8_t key, uint8_t art, uint8_t amount, std::optional<uint8_t> before = {}) {
    // The earlier note is struck first, so a slide or legato move finds a note before it.
    if (before) perf.event(0, EventKind::NoteOn(*before, 100), piano);
    if (art != 255) perf.event(0, EventKind::NoteArt(key, amount, art, 0), piano);
    perf.event(0, EventKind::NoteOn(key, 100), piano);
    // Voices are set after the note-on. Voice 0 is the note's own key index and voice 1 the key
    // above, which must stay at 0 cents.
    piano.voices = {{std::size_t(key) - 21}, {std::size_t(key) - 20}};
  }
  // Steps to `seconds` after the start in steps of `n` frames; the pitch the last step set.
  double at(double seconds, std::size_t n = 48) {
    // Whole steps of n frames until base reaches the target; the 0.5 absorbs rounding. at(0.016)
    // with n = 48 stops at base 768, so the last step began at age 720 frames, i.e. 15 ms.
    while (double(piano.base) < seconds * kRate - 0.5) {
      perf.step(n, piano);
      piano.base += n;
    }
    // Only voice 0's value is returned; voice 1 is checked directly where it matters.
    return piano.voices[0].cents;
  }
};

TEST(PianoStringsPlayer, PitchCurves) {
  {
    SCOPED_TRACE("slide from 40 to 42 at amount 0: 200 cents low, home in 30 ms");
    Curve c(42, Art::SLIDE, 0, 40);
    // One 48-frame step taken at age 0 gives the full 2-semitone offset.
    EXPECT_DOUBLE_EQ(c.at(0.001), -200.0);  // the first step, at age 0
    // Halfway through the 30 ms glide: -200 × (1 - 15/30) = -100.
    EXPECT_NEAR(c.at(0.016), -100.0, 1e-9);   // stepped at age 0.015 s
    EXPECT_NEAR(c.at(0.031), 0.0, 1e-9);
    EXPECT_EQ(c.at(0.2), 0.0);
    EXPECT_EQ(c.piano.voices[1].cents, 0.0);  // the neighbouring key untouched
  }
  {
    SCOPED_TRACE("slide without a note before it: no pitch curve");
    Curve c(42, Art::SLIDE, 0);
    EXPECT_EQ(c.at(0.01), 0.0);
    // With no note to slide from, the stored articulation is cleared to 0.
    EXPECT_EQ(c.perf.moving.back().art, 0);
  }
  {
    SCOPED_TRACE("slide-in of 3 semitones over 0.12 s");
    Curve c(42, Art::SLIDE_IN, 3);
    EXPECT_DOUBLE_EQ(c.at(0.001), -300.0);
    // Age 0.060 s is half of 0.12 s, so the offset is -300 × 0.5 = -150.
    EXPECT_NEAR(c.at(0.061), -150.0, 1e-9);
    EXPECT_EQ(c.at(0.2), 0.0);
  }
  {
    SCOPED_TRACE("bend at full amount: 200 cents from 0.25 s to 0.75 s");
    Curve c(45, Art::BEND, 127);
    EXPECT_EQ(c.at(0.25), 0.0);
    // Age 0.5 s is halfway between 0.25 s and 0.75 s, so 100 of the 200 cents.
    EXPECT_NEAR(c.at(0.501), 100.0, 1e-9);
    EXPECT_NEAR(c.at(0.9), 200.0, 1e-9);
  }
  {
    SCOPED_TRACE("vibrato: 4 Hz, 52 cents deep from 0.1 s");
    Curve c(45, Art::VIBRATO, 127);
    EXPECT_NEAR(c.at(0.126), 52.0, 1e-9);  // stepped at 0.125 s: the crest
    // 0.125 s after the crest the offset is back to 0, and 0.25 s after it (one 4 Hz period) the
    // crest repeats.
    EXPECT_NEAR(c.at(0.251), 0.0, 1e-9);
    EXPECT_NEAR(c.at(0.376), 52.0, 1e-9);
  }
  {
    SCOPED_TRACE("growing vibrato: nothing in the first third of its time");
    Curve c(45, Art::VIBRATO_GROW, 127);
    EXPECT_EQ(c.at(0.126), 0.0);  // vibrato_grow 0.5 s: grows from 1/6 s
    EXPECT_NEAR(c.at(0.626), 52.0, 1e-9);
  }
  {
    SCOPED_TRACE("a NoteBend glides with a time constant of 20 ms");
    Curve c(45, 255, 0);
    c.perf.event(0, EventKind::NoteBend(45, 100), c.piano);
    c.perf.event(0, EventKind::NoteBend(47, 300), c.piano);  // no such note: nothing
    // 960 frames is 20 ms, one time constant. at(0.02, 960) takes one step, giving 1 - e^-1 of the
    // bend; at(0.2, 960) reaches ten steps, giving 1 - e^-10.
    EXPECT_NEAR(c.at(0.02, 960), 100.0 * (1.0 - std::exp(-1.0)), 1e-9);
    EXPECT_NEAR(c.at(0.2, 960), 100.0 * (1.0 - std::exp(-10.0)), 1e-9);
    EXPECT_EQ(c.piano.voices[1].cents, 0.0);
  }
  {
    SCOPED_TRACE("a plain note is never bent");
    Curve c(45, 255, 0);
    c.piano.voices[0].cents = 7.0;
    // The hand-set 7 cents survives 0.3 s of steps, so set_voice_cents is never called for a plain
    // note.
    EXPECT_EQ(c.at(0.3), 7.0);
  }
}

TEST(PianoStringsPlayer, HeldNotesAreOnePerKey) {
  Performance perf(kBass, kRate, 0.5);
  RecordingPiano piano;
  // 300 note-ons cycle through keys 40, 41 and 42 with no note-offs.
  for (int i = 0; i < 300; ++i) perf.event(0, EventKind::NoteOn(uint8_t(40 + i % 3), 90), piano);
  EXPECT_EQ(perf.moving.size(), 3u);
  perf.event(0, EventKind::NoteOff(41), piano);
  ASSERT_EQ(perf.moving.size(), 2u);
  // Releasing 41 removes only its entry and keeps the rest in start order.
  EXPECT_EQ(perf.moving[0].key, 40);  // in start order
  EXPECT_EQ(perf.moving[1].key, 42);
}

// ---- the same on the real piano engine ----

TEST(PianoStrings, PalmMuteLetsGoOnTheFrame) {
  auto b = bridge_at(kRate);
  b->event(0, EventKind::NoteArt(40, 127, Art::PALM_MUTE, 0));
  b->event(0, EventKind::NoteOn(40, 100));
  // Events wait in the synth's queue until the next render.
  ASSERT_EQ(b->synth.queue.size(), 1u);
  EXPECT_EQ(b->synth.queue[0].second, PianoEvent::key_down(40, 84));
  // Nine pieces of 640 frames make exactly 5760 frames, with the release not yet applied; the
  // single next frame applies it.
  render(*b, 5760, 640);
  ASSERT_EQ(b->active_voices(), 1u);
  // `down` is indexed by key - 21.
  EXPECT_EQ(b->synth.down[40 - 21], 1u);  // 5760 frames: still held
  render(*b, 1, 1);
  EXPECT_EQ(b->synth.down[40 - 21], 0u);
}

TEST(PianoStrings, HammerOnReplacesTheHeldNote) {
  auto b = bridge_at(kRate);
  b->event(0, EventKind::NoteOn(43, 100));
  render(*b, 1024);
  b->event(0, EventKind::NoteArt(45, 0, Art::HAMMER_ON, 0));
  b->event(200, EventKind::NoteOn(45, 100));
  using Queued = std::pair<std::size_t, PianoEvent>;
  EXPECT_EQ(b->synth.queue,
            (std::vector<Queued>{{200, PianoEvent::key_up(43)}, {200, PianoEvent::key_down(45, 50)}}));
  render(*b, 1024);
  EXPECT_EQ(b->synth.down[43 - 21], 0u);
  EXPECT_EQ(b->synth.down[45 - 21], 1u);
}

TEST(PianoStrings, HarmonicIsNamedBeforeTheStrike) {
  auto b = bridge_at(kRate);
  b->event(0, EventKind::NoteArt(52, 80, Art::HARMONIC, 0));
  b->event(0, EventKind::NoteOn(52, 100));
  using ivorykit::stream::synth::Harmonic;
  // String 1, key 52, open 33, harmonic 3: the same choice the recording piano logs for key 52.
  EXPECT_EQ(b->synth.harmonics, (std::vector<Harmonic>{Harmonic{1, 52, 33, 3}}));
  render(*b, 1024);
  EXPECT_TRUE(b->synth.harmonics.empty());  // used by the strike
  EXPECT_EQ(b->active_voices(), 1u);
}

TEST(PianoStrings, SlideAndBendMoveTheVoice) {
  auto b = bridge_at(kRate);
  b->event(0, EventKind::NoteOn(40, 100));
  render(*b, 1024);
  b->event(0, EventKind::NoteArt(42, 0, Art::SLIDE, 0));
  b->event(0, EventKind::NoteOn(42, 100));
  render(*b, 128, 128);  // the voice starts in this piece
  auto cents_of = [&](uint8_t key) {
    for (const auto& v : b->synth.voices)
      if (v.key == std::size_t(key) - 21) return v.detune_cents;
    // NaN when no voice has the key, so the EXPECTs below fail instead of reading a stale value.
    return std::nan("");
  };
  render(*b, 128, 128);  // stepped at 128 frames of age
  // The 30 ms glide is 1440 frames, so at age 128 the offset is -200 × (1 - 128/1440), about
  // -182.2.
  EXPECT_NEAR(cents_of(42), -200.0 * (1.0 - 128.0 / 1440.0), 1e-9);
  render(*b, 1536, 128);
  // By now the age is past 1440 frames and the slide has come home.
  EXPECT_EQ(cents_of(42), 0.0);

  b->event(0, EventKind::NoteBend(42, 100));
  render(*b, 960, 960);  // each piece's step glides toward the bend: 20 ms pieces
  render(*b, 960, 960);
  // Two 960-frame pieces give two 20 ms steps, so the voice has moved 1 - e^-2 of the way.
  EXPECT_NEAR(cents_of(42), 100.0 * (1.0 - std::exp(-2.0)), 1e-9);
}

TEST(PianoStrings, StrumsAndLevelsStrikeNothing) {
  auto b = bridge_at(kRate);
  b->event(0, EventKind::Strum(0, 6, false));
  b->event(0, EventKind::Level(-3.0f));
  b->event(0, EventKind::StrumOff());
  render(*b, 2048);
  // Strum, level and strum-off queue nothing that sounds, and the bridge is idle after rendering.
  EXPECT_EQ(b->active_voices(), 0u);
  EXPECT_TRUE(b->idle());
  b->event(0, EventKind::Strum(0, 2, false));
  b->event(0, EventKind::NoteOn(40, 100));
  b->event(0, EventKind::NoteOn(47, 100));
  EXPECT_FALSE(b->idle());  // events wait in the queue
  render(*b, 1024);
  EXPECT_EQ(b->active_voices(), 2u);
}

TEST(PianoStrings, IdleWaitsForTheQueueAndAPieceOfNothingKeepsIt) {
  auto b = bridge_at(kRate);
  EXPECT_TRUE(b->idle());
  // A velocity-0 note-on still queues a key down, so the bridge stops being idle.
  b->event(0, EventKind::NoteOn(40, 0));
  EXPECT_FALSE(b->idle());
  std::vector<float> l(1), r(1);
  // A zero-length piece must leave the queue as it is; otherwise the key down would be lost or
  // played early.
  b->process_piece(std::span<float>(l).first(0), std::span<float>(r).first(0));
  EXPECT_EQ(b->synth.queue.size(), 1u);
  EXPECT_FALSE(b->idle());
  b->event(0, EventKind::NoteOff(40));
  render(*b, 1024);
  EXPECT_TRUE(b->synth.queue.empty());
  // Announcements start no look-ahead thread: a plucked piano prepares nothing ahead.
  b->prefetch(40, 100);
  b->prefetch_on(3, 45, 100);
  EXPECT_FALSE(b->synth.ahead.has_value());
  EXPECT_EQ(b->notes_ahead(), 0u);
}

// ---- after the piano: amplifier, equaliser, gain ----

std::vector<float> both(const testing::Out& o) {
  // Left then right in one vector, so one comparison covers both channels.
  std::vector<float> v = o.left;
  v.insert(v.end(), o.right.begin(), o.right.end());
  return v;
}

void phrase(Engine& e) {
  e.event(0, EventKind::NoteOn(40, 110));
  // The second note starts 300 frames into the first block.
  e.event(300, EventKind::NoteOn(52, 90));
}

// The piano alone, as the bridge would drive it for the phrase.
testing::Out bare_piano(std::size_t frames) {
  // No amplifier, no equaliser, gain 1.0 and the same seed as bridge_at, so this is the exact
  // reference for the bridges below.
  PianoStrings plain(std::nullopt, testing::piano_at(kRate), kBass, kRate, 0.5, std::nullopt,
                     1.0f);
  phrase(plain);
  return render(plain, frames);
}

// Exact equality, so the gain must be a plain multiply after the piano, with nothing else changed.
TEST(PianoStrings, GainAndEqualiserFollowThePiano) {
  const testing::Out ref = bare_piano(8192);
  double top = 0.0;
  for (float x : ref.left) top = std::max(top, double(std::abs(x)));
  ASSERT_GT(top, 1e-3);

  params::Params quieter;
  ASSERT_TRUE(quieter.set("gain", -6).ok());
  auto g = bridge_at(kRate, quieter);
  // -6 dB as an amplitude is 10^(-6/20), about 0.50118723.
  EXPECT_FLOAT_EQ(g->out_gain, 0.50118723f);
  phrase(*g);
  const testing::Out out = render(*g, 8192);
  for (std::size_t i = 0; i < out.left.size(); ++i) {
    ASSERT_EQ(out.left[i], ref.left[i] * g->out_gain) << i;
    ASSERT_EQ(out.right[i], ref.right[i] * g->out_gain) << i;
  }

  params::Params bright;
  ASSERT_TRUE(bright.set("eq_2k", 6).ok());
  auto e = bridge_at(kRate, bright);
  ASSERT_TRUE(e->eq.has_value());
  phrase(*e);
  const testing::Out eqd = render(*e, 8192);
  testing::Out want = ref;
  std::optional<eq::Eq> filter = eq::from_params(bright, kRate);
  // The reference is filtered in BLOCK chunks, the same split render uses with piece 0, so the
  // filter's state advances the same way.
  for (std::size_t at = 0; at < want.left.size(); at += BLOCK)
    filter->process(std::span<float>(want.left).subspan(at, BLOCK),
                    std::span<float>(want.right).subspan(at, BLOCK));
  EXPECT_EQ(both(eqd), both(want));
  // The output matches the filtered reference and differs from the plain one, so the eq is both
  // applied and audible.
  EXPECT_NE(both(eqd), both(ref));
}

TEST(PianoStrings, AmplifierMakesItMono) {
  params::Params p;
  ASSERT_TRUE(p.set("amp_on", 1).ok());
  auto b = bridge_at(kRate, p);
  ASSERT_TRUE(b->amp.has_value());
  phrase(*b);
  const testing::Out out = render(*b, 16384, 256);
  // With the amplifier on, both channels carry the same signal.
  EXPECT_EQ(out.left, out.right);
  double top = 0.0;
  for (float x : out.left) {
    ASSERT_TRUE(std::isfinite(x));
    top = std::max(top, double(std::abs(x)));
  }
  EXPECT_GT(top, 1e-3);
  EXPECT_FALSE(b->idle());
  // Let go, it rings out and the amplifier comes to rest.
  b->event(0, EventKind::NoteOff(40));
  b->event(0, EventKind::NoteOff(52));
  // Waits at most 600 × 1024 frames, about 12.8 s at 48000 Hz, for the ring-out and the amplifier
  // to settle.
  for (int i = 0; i < 600 && !b->idle(); ++i) render(*b, 1024, 256);
  EXPECT_TRUE(b->idle());
}

}  // namespace
}  // namespace fretverra_core::stream::piano
