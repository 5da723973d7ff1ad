/*
 * Checks what the base engine contract gives an engine that defines only the required calls: the
 * default answers, channel variants that pass events through unchanged, offsets that clamp to the
 * block's last frame, the StageTimes word layout and how records combine, and a sound-thread start
 * hook that keeps only the first function set. PlainEngine logs every event and prefetch that
 * reaches it, so two engines fed by different call paths can be compared log against log.
 */
#include "engine/stream/engine.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/tests/test_engines.h"

namespace fretverra_core::stream {
namespace {

using midi::EventKind;

// An engine that defines only what every engine must and records the calls that reach it.
struct PlainEngine : Engine {
  // One forwarded event; the defaulted equality lets whole call logs be compared with a single
  // EXPECT_EQ.
  struct Call {
    std::size_t offset;
    EventKind kind;
    friend bool operator==(const Call&, const Call&) = default;
  };
  void event(std::size_t offset, EventKind kind) override { calls.push_back({offset, kind}); }
  void process(std::span<float> left, std::span<float> right) override {
    // Asserts both spans hold BLOCK frames, which is what makes the short-buffer death test below
    // stop.
    check_buffers(left, right, BLOCK);
  }
  bool idle() override { return true; }
  std::size_t active_voices() override { return 0; }
  void prefetch(uint8_t key, uint8_t velocity) override { prefetched.push_back({key, velocity}); }

  std::vector<Call> calls;
  std::vector<std::pair<uint8_t, uint8_t>> prefetched;
};

TEST(Engine, DefaultOperations) {
  PlainEngine e;
  // Each line checks a base-class default: no piece rendering, no look-ahead, no layers, no room,
  // and zeroed timing records.
  EXPECT_FALSE(e.pieces());
  EXPECT_EQ(e.notes_ahead(), 0u);
  EXPECT_EQ(e.layers(), nullptr);
  EXPECT_FALSE(e.take_room().has_value());
  EXPECT_EQ(e.take_parts(), StageTimes{});
  EXPECT_EQ(e.last_piece(), StageTimes{});
  e.forget_announced();  // does nothing, must not fail
}

TEST(Engine, ChannelVariantsIgnoreTheChannel) {
  PlainEngine by_channel, plain;
  for (uint8_t ch = 0; ch < 16; ++ch) {
    // Offsets run from 0 to 1500, past the block's end, yet both logs must match, so event_on
    // hands the offset on without clamping it.
    by_channel.event_on(ch * 100u, ch, EventKind::NoteOn(40 + ch, 90));
    plain.event(ch * 100u, EventKind::NoteOn(40 + ch, 90));
    by_channel.prefetch_on(ch, 40 + ch, 90);
  }
  EXPECT_EQ(by_channel.calls, plain.calls);
  ASSERT_EQ(by_channel.prefetched.size(), 16u);
  // Slot 15 holds key 40 + 15 = 55 with velocity 90: prefetch_on kept key and velocity and dropped
  // the channel.
  EXPECT_EQ(by_channel.prefetched[15], (std::pair<uint8_t, uint8_t>{55, 90}));
}

TEST(EngineDeathTest, WholeBlockEngineRefusesPieces) {
  PlainEngine e;
  std::vector<float> l(128), r(128);
  // An engine that does not claim pieces must stop rather than render part of a block.
  EXPECT_DEATH(e.process_piece(l, r), "not implemented: this engine renders whole blocks");
}

TEST(EngineDeathTest, ShortBufferIsABrokenInvariant) {
  PlainEngine e;
  // Only the left buffer is one frame short, so the check has to look at each side.
  std::vector<float> l(1023), r(1024);
  EXPECT_DEATH(e.process(l, r), "assertion failed");
}

TEST(Engine, OffsetsClampToTheLastFrameAndKeepTheirOrder) {
  EXPECT_EQ(clamp_offset(0), 0u);
  EXPECT_EQ(clamp_offset(1023), 1023u);
  EXPECT_EQ(clamp_offset(1024), 1023u);
  EXPECT_EQ(clamp_offset(5000), 1023u);
  EXPECT_EQ(clamp_offset(SIZE_MAX), 1023u);

  testing::ToneEngine e;
  // 5000 clamps to frame 1023, so this first-given event is applied last; the three at frame 7
  // keep the order they were given in.
  e.event(5000, EventKind::NoteOn(50, 1));
  e.event(7, EventKind::NoteOn(60, 1));
  e.event(7, EventKind::NoteOff(60));
  e.event(7, EventKind::Sustain(127));
  std::vector<float> l(1024), r(1024);
  e.process(l, r);
  ASSERT_EQ(e.applied.size(), 4u);
  EXPECT_EQ(e.applied[0].kind, EventKind::NoteOn(60, 1));
  EXPECT_EQ(e.applied[1].kind, EventKind::NoteOff(60));
  EXPECT_EQ(e.applied[2].kind, EventKind::Sustain(127));
  EXPECT_EQ(e.applied[3].frame, 1023u);
}

TEST(StageTimes, WordTableFollowsTheFields) {
  StageTimes t;
  const auto* base = reinterpret_cast<const unsigned char*>(&t);
  // Word i must sit i * 8 bytes from the start, so the named fields and the word table agree with
  // no padding between them.
  for (std::size_t i = 0; i < StageTimes::WORDS; ++i) {
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&t.word(i)) - base,
              static_cast<std::ptrdiff_t>(i * sizeof(uint64_t)));
  }
  EXPECT_EQ(&t.word(14), &t.piece_count);
  EXPECT_EQ(&t.word(21), &t.spare);
}

TEST(StageTimes, CombineSumsEveryWordButThePieceCount) {
  StageTimes a, b;
  for (std::size_t i = 0; i < StageTimes::WORDS; ++i) {
    // Distinct values in every word, so a sum that lands in the wrong word shows up.
    a.word(i) = 10 + i;
    b.word(i) = 1000 * (i + 1);
  }
  a.piece_count = 7;
  b.piece_count = 3;
  a.spare = UINT64_MAX;
  b.spare = 2;
  StageTimes c = a;
  c.combine(b);
  for (std::size_t i = 0; i < StageTimes::WORDS; ++i) {
    // Words 14 and 21 are piece_count and spare, which are checked on their own below.
    if (i == 14 || i == 21) continue;
    EXPECT_EQ(c.word(i), a.word(i) + b.word(i)) << "word " << i;
  }
  EXPECT_EQ(c.piece_count, 7u);
  // piece_count takes the larger of 7 and 3 whichever side combines, so it is a maximum, not a
  // sum.
  EXPECT_EQ(StageTimes(b).combine(a).piece_count, 7u);
  EXPECT_EQ(c.spare, 1u);  // wraps as a 64-bit integer
}

// Global so that a plain function pointer can reach it; the test expects exactly one increment.
int raised = 0;
void raise_once() { ++raised; }
void raise_other() {}

TEST(SoundThreadStart, IsSetOnceAndRunsWhenSet) {
  StartHook hook;
  hook.run();  // empty: nothing happens
  EXPECT_EQ(hook.get(), nullptr);
  // The first set wins; a later set returns false and leaves the stored function in place.
  EXPECT_TRUE(hook.set(&raise_once));
  EXPECT_FALSE(hook.set(&raise_other));
  EXPECT_EQ(hook.get(), &raise_once);
  hook.run();
  EXPECT_EQ(raised, 1);
}

}  // namespace
}  // namespace fretverra_core::stream
