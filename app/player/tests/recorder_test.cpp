#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/player/renderer.h"
#include "app/player/tests/rig.h"

namespace fretverra::player {
namespace {

using fretverra_core::stream::BLOCK;
using testing::Rig;
using verra::testing::FakeEngine;
using EK = fretverra_core::midi::EventKind;

// A take as the application object would gather it.
struct Take {
  std::vector<float> samples;  // interleaved, pre-roll included
  std::vector<Rec::Event> events;
  std::optional<uint64_t> trim;
  int starts = 0;
  std::size_t preroll = 0;  // samples

  void add(std::vector<Rec> recs) {
    for (auto& rec : recs) {
      if (auto* s = std::get_if<Rec::Start>(&rec.what)) {
        ++starts;
        preroll = s->preroll.size();
        samples.insert(samples.end(), s->preroll.begin(), s->preroll.end());
      } else if (auto* b = std::get_if<Rec::Block>(&rec.what)) {
        samples.insert(samples.end(), b->samples.begin(), b->samples.end());
      } else if (auto* e = std::get_if<Rec::Event>(&rec.what)) {
        events.push_back(*e);
      } else if (auto* end = std::get_if<Rec::End>(&rec.what)) {
        trim = end->trim;
      }
    }
  }
  uint64_t frames() const { return samples.size() / 2; }
};

// Renders blocks until the take has ended (at most 1000); gives the blocks rendered and the
// take's reports.
std::pair<std::size_t, Take> until_ended(Rig& rig, std::size_t blocks) {
  while (rig.stats->recorder_state.load() != RECORDER_IDLE && blocks < 1000) {
    rig.block();
    ++blocks;
  }
  Take take;
  take.add(rig.drain());
  return {blocks, std::move(take)};
}

Cmd record(bool on, std::optional<double> limit = std::nullopt) {
  return Cmd{Cmd::Record{limit, on}};
}

// Armed 0.3 s before the first note (at a rate where that is whole blocks): the pre-roll is
// one second, 0.7 s of zeros then the 0.3 s rendered since arming; the pedals in force come
// first at frame 0; the reports' samples are exactly the output, limiter included.
TEST(Recorder, PrerollPedalsAndSamples) {
  const double rate = 40960.0;
  FakeEngine::Options o;
  o.level = 0.25f;
  Rig rig(o, false, rate, false);
  rig.send(0, 3, EK::Sustain(100));
  rig.send(0, 3, EK::Soft(0));
  for (int i = 0; i < 50; ++i) rig.block();
  rig.cmd(record(true));
  std::vector<float> output;
  Take take;
  for (int i = 0; i < 12; ++i) rig.block();
  EXPECT_EQ(rig.stats->recorder_state.load(), RECORDER_ARMED);
  const uint64_t note = rig.r->rendered() + 100;
  rig.send(note, 1, EK::NoteOn(64, 127));
  for (int i = 0; i < 20; ++i) {
    rig.block();
    for (std::size_t j = 0; j < BLOCK; ++j) {
      output.push_back(rig.r->left()[j]);
      output.push_back(rig.r->right()[j]);
    }
  }
  EXPECT_EQ(rig.stats->recorder_state.load(), RECORDER_RECORDING);
  take.add(rig.drain());
  ASSERT_EQ(take.starts, 1);
  ASSERT_EQ(take.preroll, 2u * 40960u);
  const std::size_t zeros = 2 * 28672;  // 0.7 s
  for (std::size_t i = 0; i < zeros; ++i) ASSERT_EQ(take.samples[i], 0.0f) << i;
  for (std::size_t i = zeros; i < take.preroll; ++i) ASSERT_NE(take.samples[i], 0.0f) << i;
  const std::vector<float> recorded(
      take.samples.begin() + static_cast<std::ptrdiff_t>(take.preroll), take.samples.end());
  EXPECT_EQ(recorded, output);
  ASSERT_EQ(take.events.size(), 2u);
  EXPECT_EQ(take.events[0].at, 0u);
  EXPECT_EQ(take.events[0].channel, 3);
  EXPECT_EQ(take.events[0].event, EK::Sustain(100));
  EXPECT_EQ(take.events[1].at, 40960u + 100u);
  EXPECT_EQ(take.events[1].event, EK::NoteOn(64, 127));
  EXPECT_EQ(rig.stats->take_length.load(), take.frames());
  // The note's impulse sits at its frame in the take, the limiter's look-ahead later.
  const std::size_t lag = rig.r->limiter->lookahead();
  std::size_t loudest = 0;
  for (std::size_t f = 0; f < take.frames(); ++f) {
    if (take.samples[2 * f] > take.samples[2 * loudest]) loudest = f;
  }
  EXPECT_EQ(loudest, 40960u + 100u + lag);
}

// A take armed in the player's first second has a negative start and still a full second.
TEST(Recorder, AnEarlyTakeKeepsOneSecond) {
  Rig rig;
  rig.cmd(record(true));
  rig.send(2048 + 7, 0, EK::NoteOn(60, 90));
  for (int i = 0; i < 3; ++i) rig.block();
  Take take;
  take.add(rig.drain());
  EXPECT_EQ(take.preroll, 2u * 48000u);
  ASSERT_EQ(take.events.size(), 1u);
  EXPECT_EQ(take.events[0].at, 48000u + 7u);
}

// The sound dies with no key held: the take ends 3 s into the quiet, keeping 1.5 s of it.
TEST(Recorder, QuietEndKeepsOneAndAHalfSeconds) {
  Rig rig;
  rig.cmd(record(true));
  rig.send(1000, 0, EK::NoteOn(60, 90));
  rig.send(1010, 0, EK::NoteOff(60));
  rig.block();
  const auto [blocks, take] = until_ended(rig, 1);
  ASSERT_TRUE(take.trim);
  const uint64_t quiet = (blocks - 1) * BLOCK;  // every block after the note's
  EXPECT_GE(quiet, 144000u);
  EXPECT_LT(quiet - BLOCK, 144000u);
  EXPECT_EQ(*take.trim, quiet - 72000u);
  EXPECT_EQ(take.frames(), 48000u + blocks * BLOCK);
  ASSERT_EQ(take.events.size(), 2u);
}

// How a take ends: by its limit after the last recorded event (not while a key is held), by
// the stop tail four seconds after record-off, at once on a second record-off, after an hour.
TEST(Recorder, TakeEndings) {
  struct Case {
    const char* name;
    double rate;
    std::optional<double> limit;
    bool hold;           // a key stays held
    int offs;            // record-offs sent after the first block of the take
    uint64_t end_after;  // frames of the take (pre-roll included) when it ends, at least
  };
  for (const Case c : {
           Case{"8 s limit", 48000.0, 8.0, false, 0, 48000 + 384000},
           Case{"one record-off", 48000.0, std::nullopt, true, 1, 48000 + 192000},
           Case{"two record-offs", 48000.0, std::nullopt, true, 2, 48000},
           Case{"one hour", 100.0, std::nullopt, true, 0, 360000},
       }) {
    SCOPED_TRACE(c.name);
    FakeEngine::Options o;
    o.level = 0.5f;  // never quiet
    o.log = false;
    Rig rig(o, false, c.rate);
    rig.cmd(record(true, c.limit));
    rig.send(0, 0, EK::NoteOn(60, 90));
    if (!c.hold) rig.send(0, 0, EK::NoteOff(60));
    rig.block();
    for (int i = 0; i < c.offs; ++i) rig.cmd(record(false));
    const auto [blocks, take] = until_ended(rig, 1);
    ASSERT_LT(blocks, 1000u);
    ASSERT_TRUE(take.trim);
    EXPECT_EQ(*take.trim, 0u);
    EXPECT_GE(take.frames(), c.end_after);
    // It ends within a block of its moment (the first block was recorded before any off).
    EXPECT_LT(take.frames() - 2 * BLOCK, std::max<uint64_t>(c.end_after, 48000 + BLOCK));
  }
}

// A key held keeps a limited take going; a new take without a limit keeps no old one.
TEST(Recorder, LimitsNeedNoKeyHeldAndDoNotCarryOver) {
  FakeEngine::Options o;
  o.level = 0.5f;
  o.log = false;
  Rig rig(o);
  rig.cmd(record(true, 1.0));
  rig.send(0, 0, EK::NoteOn(60, 90));
  for (int i = 0; i < 200; ++i) rig.block();
  EXPECT_EQ(rig.stats->recorder_state.load(), RECORDER_RECORDING);
  rig.send(rig.r->rendered(), 0, EK::NoteOff(60));
  for (int i = 0; i < 48; ++i) rig.block();
  EXPECT_EQ(rig.stats->recorder_state.load(), RECORDER_IDLE);
  rig.cmd(record(true));
  rig.send(rig.r->rendered(), 0, EK::NoteOn(62, 90));
  rig.send(rig.r->rendered(), 0, EK::NoteOff(62));
  for (int i = 0; i < 200; ++i) rig.block();
  EXPECT_EQ(rig.stats->recorder_state.load(), RECORDER_RECORDING);
  // Record on while recording is ignored; off while armed disarms.
  rig.cmd(record(true, 0.1));
  for (int i = 0; i < 10; ++i) rig.block();
  EXPECT_EQ(rig.stats->recorder_state.load(), RECORDER_RECORDING);
  rig.cmd(record(false));
  rig.cmd(record(false));
  rig.cmd(record(true));
  rig.cmd(record(false));
  rig.block();
  EXPECT_EQ(rig.stats->recorder_state.load(), RECORDER_IDLE);
}

// A note-off for a key that is not held is played but not recorded.
TEST(Recorder, AnUnheldNoteOffIsPlayedNotRecorded) {
  Rig rig;
  rig.cmd(record(true));
  rig.send(100, 0, EK::NoteOn(60, 90));
  rig.send(200, 0, EK::NoteOff(61));
  rig.send(300, 1, EK::NoteOff(60));
  rig.send(400, 0, EK::NoteOff(60));
  rig.block();
  Take take;
  take.add(rig.drain());
  ASSERT_EQ(take.events.size(), 2u);
  EXPECT_EQ(take.events[0].event, EK::NoteOn(60, 90));
  EXPECT_EQ(take.events[1].event, EK::NoteOff(60));
  EXPECT_EQ(take.events[1].channel, 0);
  EXPECT_EQ(rig.fake->log.size(), 4u);
}

}  // namespace
}  // namespace fretverra::player
