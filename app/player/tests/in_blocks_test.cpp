#include "app/player/in_blocks.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/fake_engine.h"

namespace fretverra::player {
namespace {

using fretverra_core::stream::BLOCK;
using verra::testing::FakeEngine;
using EK = fretverra_core::midi::EventKind;

struct Wrapped {
  FakeEngine* fake;
  InBlocks blocks;
  explicit Wrapped(FakeEngine::Options o = {}) : Wrapped(std::make_unique<FakeEngine>(o)) {}
  explicit Wrapped(std::unique_ptr<FakeEngine> e) : fake(e.get()), blocks(std::move(e)) {}
  std::vector<float> piece(std::size_t n) {
    std::vector<float> l(n), r(n);
    blocks.process_piece(l, r);
    EXPECT_EQ(l, r);
    return l;
  }
};

FakeEngine::Options block_only() {
  FakeEngine::Options o;
  o.pieces = false;
  return o;
}

// How many times the inner engine renders for a run of pieces.
TEST(InBlocks, PiecesComeFromWholeBlocks) {
  struct Case {
    std::vector<std::size_t> pieces;
    std::vector<std::size_t> processes;  // after each piece
  };
  for (const Case& c :
       {Case{{128, 128, 128, 128, 128, 128, 128, 128, 128}, {1, 1, 1, 1, 1, 1, 1, 1, 2}},
        Case{{1000, 100}, {1, 2}}, Case{{0, 1024, 0, 1}, {0, 1, 1, 2}},
        Case{{1024 + 0, 512, 512, 513}, {1, 2, 2, 3}}}) {
    Wrapped w(block_only());
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      w.piece(c.pieces[i]);
      EXPECT_EQ(w.fake->processes, c.processes[i]) << i;
    }
  }
}

// The pieces join into exactly the inner engine's blocks; events wait for its next block.
TEST(InBlocks, EventsWaitForTheNextBlock) {
  Wrapped w(block_only());
  auto first = w.piece(1000);
  w.blocks.event_on(500, 3, EK::NoteOn(60, 127));
  auto second = w.piece(100);  // 24 from the first block, 76 from a new one
  ASSERT_EQ(w.fake->log.size(), 1u);
  EXPECT_EQ(w.fake->log[0].frame, BLOCK);  // offset 0 of its next block
  EXPECT_EQ(w.fake->log[0].channel, 3);
  EXPECT_EQ(second[23], 0.0f);
  EXPECT_EQ(second[24], 1.0f);
  w.blocks.event(700, EK::NoteOn(62, 127));
  w.piece(BLOCK);
  EXPECT_EQ(w.fake->log[1].frame, 2 * BLOCK);
}

TEST(InBlocks, ForwardsAndHidesWhatItMust) {
  FakeEngine::Options o = block_only();
  o.voices = 4;
  Wrapped w(o);
  EXPECT_TRUE(w.blocks.pieces());
  EXPECT_EQ(w.blocks.active_voices(), 4u);
  EXPECT_FALSE(w.blocks.idle());
  w.fake->options().idle = true;
  EXPECT_TRUE(w.blocks.idle());
  EXPECT_EQ(w.blocks.notes_ahead(), 0u);
  EXPECT_FALSE(w.blocks.take_room().has_value());
  EXPECT_EQ(w.blocks.layers(), nullptr);
  w.blocks.prefetch_on(2, 50, 60);
  ASSERT_EQ(w.fake->announced.size(), 1u);
  EXPECT_EQ(w.fake->announced[0].channel, 2);
  w.blocks.forget_announced();
  EXPECT_EQ(w.fake->forgets, 0u);
  std::vector<float> l(BLOCK), r(BLOCK);
  w.blocks.process(l, r);  // whole blocks pass straight through
  EXPECT_EQ(w.fake->processes, 1u);
}

}  // namespace
}  // namespace fretverra::player
