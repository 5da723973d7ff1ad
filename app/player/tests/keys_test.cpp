/*
 * Tests Keys, which takes key reports of frame, code and value from any thread. In at(frame) it
 * applies them in post order to show the held keys, pedals and layer lights at that frame.
 */
#include "app/player/keys.h"

#include <gtest/gtest.h>

#include <thread>

namespace fretverra::player {
namespace {

TEST(Keys, ReportsApplyWhenHeardInPostOrder) {
  Keys keys;
  keys.send({100, 60, 1});
  keys.send({50, 61, 1});  // posted later: waits for the one before it
  keys.send({120, KEY_SUSTAIN, 90});
  keys.send({130, KEY_LAYER + 2, 1});
  keys.send({140, 60, 0});
  keys.send({140, 7, 1});  // a code that means nothing
  auto k = keys.at(99);
  EXPECT_FALSE(k.held.any());
  // A report waits for its own frame and for every report posted before it, so both keys show only
  // at 100.
  k = keys.at(100);
  EXPECT_TRUE(k.held.test(60));
  EXPECT_TRUE(k.held.test(61));
  EXPECT_EQ(k.pedals[0], 0);
  k = keys.at(135);
  EXPECT_EQ(k.pedals[0], 90);
  EXPECT_TRUE(k.lights[2].lit);
  EXPECT_EQ(k.lights[2].frame, 130u);
  k = keys.at(1000);
  EXPECT_FALSE(k.held.test(60));
  EXPECT_TRUE(k.held.test(61));
  keys.send({1001, KEY_RESET, 0});
  k = keys.at(1001);
  EXPECT_FALSE(k.held.any());
  EXPECT_EQ(k.pedals[0], 0);
  EXPECT_TRUE(k.lights[2].lit);  // lights stay
}

TEST(Keys, AFullRingStartsTheDisplayAgainFromNothing) {
  Keys keys;
  keys.send({0, 40, 1});
  keys.send({0, KEY_SOFT, 30});
  EXPECT_TRUE(keys.at(0).held.test(40));
  keys.send({5, 41, 1});
  for (std::size_t i = 0; i < Keys::RING; ++i) keys.send({10, 42, 1});  // one too many
  // Losing a report clears what was shown; the reports that reached the ring are then applied.
  const auto k = keys.at(10);
  EXPECT_FALSE(k.held.test(40));
  EXPECT_EQ(k.pedals[2], 0);
  EXPECT_TRUE(k.held.test(41));  // what reached the ring is applied
  EXPECT_TRUE(k.held.test(42));
}

TEST(Keys, ABusyLockLosesTheReportNotTheSender) {
  Keys keys;
  keys.send({0, 40, 1});
  keys.at(0);
  {
    // The report sent while the lock is held is lost, and as with a full ring the display starts
    // again from nothing.
    auto held = keys.hold();
    std::thread sender([&] { keys.send({1, 41, 1}); });  // must not wait
    sender.join();
  }
  keys.send({2, 42, 1});
  const auto k = keys.at(5);
  EXPECT_FALSE(k.held.test(40));
  EXPECT_FALSE(k.held.test(41));
  EXPECT_TRUE(k.held.test(42));
}

TEST(Keys, KeysOffShowsNothing) {
  Keys keys;
  KEYS_OFF = true;
  keys.send({0, 40, 1});
  keys.send({0, KEY_SUSTAIN, 127});
  const auto k = keys.at(10);
  // KEYS_OFF is global, so it is cleared before the checks; reports sent while it was set never
  // show.
  KEYS_OFF = false;
  EXPECT_FALSE(k.held.any());
  EXPECT_EQ(k.pedals[0], 0);
  EXPECT_FALSE(keys.at(10).held.any());
}

}  // namespace
}  // namespace fretverra::player
