#include "app/cli/clip_engine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "testing/alloc_hook.h"

namespace fretverra::clips {
namespace {

// Clip k holds (k + 1) * 1000 + frame on the left and its negative on the right.
std::vector<Clip> numbered(std::size_t count, std::size_t frames) {
  std::vector<Clip> out(count);
  for (std::size_t k = 0; k < count; ++k) {
    for (std::size_t i = 0; i < frames; ++i) {
      out[k].left.push_back(float((k + 1) * 1000000 + i));
      out[k].right.push_back(-float((k + 1) * 1000000 + i));
    }
  }
  return out;
}

struct Rig {
  Rig(std::size_t count, std::size_t frames, uint64_t gap) {
    control.length = frames;
    control.gap = gap;
    engine = std::make_unique<ClipEngine>(numbered(count, frames), control);
  }
  // One block of n frames; the left channel.
  std::vector<float> block(std::size_t n = 1024) {
    std::vector<float> l(n), r(n);
    engine->process(l, r);
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(r[i], -l[i]);
    return l;
  }
  ClipControl control;
  std::unique_ptr<ClipEngine> engine;
};

float value(std::size_t clip, uint64_t frame) { return float((clip + 1) * 1000000 + frame); }

TEST(ClipEngine, PlaysTheSelectedClipInALoopWithItsGap) {
  Rig rig(2, 1000, 24000);
  auto b = rig.block(1000);
  EXPECT_EQ(b[0], value(0, 0));
  EXPECT_EQ(b[999], value(0, 999));
  EXPECT_EQ(rig.control.position->load(), 1000u);
  for (int i = 0; i < 24; ++i)
    for (float v : rig.block(1000)) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(rig.block(1)[0], value(0, 0));  // frame 0 follows frame 24999
  // Beyond the last clip: the last clip.
  rig.control.selected->store(7);
  rig.engine->fade = 0;
  auto s = rig.block(600);
  EXPECT_EQ(rig.engine->current, 1u);
  EXPECT_EQ(s[599], value(1, 600));
}

TEST(ClipEngine, SwitchesWithACrossfadeAtThePositionOrFromTheOrigin) {
  struct Case {
    uint64_t origin;
    uint64_t new_pos;
  };
  for (const Case& c : {Case{NONE, 100000}, Case{48000, 48000}}) {
    Rig rig(2, 200000, 24000);
    rig.engine->pos = 100000;
    rig.control.origin->store(c.origin);
    rig.control.selected->store(1);
    auto b = rig.block(1024);
    const float g0 = 1.0f;
    EXPECT_EQ(b[0], value(1, c.new_pos) * (1.0f - g0) + value(0, 100000) * g0);
    const float g = 240.0f / 480.0f;
    EXPECT_EQ(b[240], value(1, c.new_pos + 240) * (1.0f - g) + value(0, 100240) * g);
    EXPECT_EQ(b[480], value(1, c.new_pos + 480));
    EXPECT_EQ(rig.control.position->load(), c.new_pos + 1024);
  }
  // The version already playing: no fade.
  Rig same(2, 2000, 0);
  same.block(10);
  same.control.selected->store(0);
  same.block(10);
  EXPECT_EQ(same.engine->fade, 0u);
}

TEST(ClipEngine, JumpsPausesAndRestartedFades) {
  Rig rig(3, 5000, 100);
  rig.control.jump->store(999999);  // beyond the loop: the last frame
  rig.control.jump->store(4000);    // the later request wins
  auto b = rig.block(10);
  EXPECT_EQ(b[9], value(0, 4009) * (1.0f - 471.0f / 480) + value(0, 9) * (471.0f / 480));
  rig.control.jump->store(999999);
  rig.block(1);
  EXPECT_EQ(rig.engine->pos, 5000u);  // 4999 played
  EXPECT_EQ(rig.control.jump->load(), NONE);

  // Paused: silence, nothing moves, a jump waits.
  rig.control.paused->store(true);
  rig.control.jump->store(10);
  const uint64_t at = rig.control.position->load();
  for (float v : rig.block(64)) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(rig.control.position->load(), at);
  EXPECT_EQ(rig.control.jump->load(), 10u);
  EXPECT_TRUE(rig.engine->idle());
  rig.control.paused->store(false);
  rig.block(1);
  EXPECT_EQ(rig.engine->pos, 11u);
  EXPECT_EQ(rig.engine->fade, 479u);

  // A switch during a fade restarts it with the voice that was current as the fading one.
  rig.control.selected->store(2);
  rig.block(1);
  EXPECT_EQ(rig.engine->previous, 0u);
  EXPECT_EQ(rig.engine->current, 2u);
  EXPECT_EQ(rig.engine->fade, 479u);
  // A switch and a jump in one block: the fade runs from the new version to the target.
  rig.control.selected->store(1);
  rig.control.jump->store(300);
  rig.block(1);
  EXPECT_EQ(rig.engine->previous, 1u);
  EXPECT_EQ(rig.engine->current, 1u);
  EXPECT_EQ(rig.engine->previous_pos, 13u);
  EXPECT_EQ(rig.engine->pos, 301u);
}

TEST(ClipEngine, ProcessDoesNotAllocate) {
  Rig rig(3, 48000, 24000);
  std::vector<float> l(1024), r(1024);
  verra::testing::RealtimeScope scope;
  for (int i = 0; i < 100; ++i) {
    rig.control.selected->store(i % 3);
    if (i % 7 == 0) rig.control.jump->store(i * 333);
    rig.engine->process(l, r);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(ClipEngine, CellsWrittenFromAnotherThread) {
  Rig rig(2, 20000, 1000);
  ClipControl cells = rig.control;
  std::atomic<bool> done{false};
  std::thread screen([&] {
    for (uint64_t i = 0; !done.load(); ++i) {
      cells.selected->store(i % 2);
      cells.jump->store(i % 20000);
      cells.origin->store(i % 3 == 0 ? NONE : i % 20000);
      cells.paused->store(i % 5 == 0);
      (void)cells.position->load();
    }
  });
  std::vector<float> l(1024), r(1024);
  for (int i = 0; i < 300; ++i) rig.engine->process(l, r);
  done.store(true);
  screen.join();
  EXPECT_LE(rig.control.position->load(), 21000u);
}

}  // namespace
}  // namespace fretverra::clips
