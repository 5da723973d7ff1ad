/*
 * Tests the channel from make_channel: order across sender copies, and failure once the receiver
 * is gone. It also checks that queued values are freed with the channel, that receiving allocates
 * nothing and sending reuses freed nodes, and that four concurrent senders each keep their order.
 */
#include "app/player/channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "testing/alloc_hook.h"

namespace fretverra::player {
namespace {

TEST(Channel, KeepsOrderAndFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = make_channel<std::unique_ptr<int>>();
  EXPECT_FALSE(rx.try_receive().has_value());
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(tx.send(std::make_unique<int>(i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(**rx.try_receive(), i);
  // A copied sender feeds the same queue, so its value comes after the original's five.
  auto copy = tx;
  EXPECT_TRUE(copy.send(std::make_unique<int>(5)));
  for (int i = 3; i < 6; ++i) EXPECT_EQ(**rx.try_receive(), i);
  EXPECT_FALSE(rx.try_receive().has_value());
  { auto gone = std::move(rx); }
  EXPECT_FALSE(copy.send(std::make_unique<int>(6)));
  EXPECT_FALSE(copy.connected());
  auto [tx2, rx2] = make_channel<std::shared_ptr<int>>();
  { auto gone = std::move(rx2); }
  auto value = std::make_shared<int>(1);
  EXPECT_FALSE(tx2.send(value));
  // A failed send keeps no copy: only the test's own reference remains.
  EXPECT_EQ(value.use_count(), 1);  // dropped
}

TEST(Channel, ValuesLeftInsideAreDroppedWithTheChannel) {
  auto value = std::make_shared<int>(1);
  {
    auto [tx, rx] = make_channel<std::shared_ptr<int>>();
    tx.send(value);
    tx.send(value);
    // Two queued copies plus the test's own make three.
    EXPECT_EQ(value.use_count(), 3);
  }
  EXPECT_EQ(value.use_count(), 1);
}

TEST(Channel, ReceivingNeverAllocatesAndSendingReusesNodes) {
  auto [tx, rx] = make_channel<uint64_t>();
  // The first 100 sends allocate the nodes that the second 100 are expected to reuse.
  for (uint64_t i = 0; i < 100; ++i) tx.send(i);
  {
    verra::testing::RealtimeScope rt;
    for (uint64_t i = 0; i < 100; ++i) EXPECT_EQ(*rx.try_receive(), i);
    EXPECT_FALSE(rx.try_receive().has_value());
    EXPECT_EQ(rt.allocations(), 0u);
  }
  verra::testing::RealtimeScope rt;
  for (uint64_t i = 0; i < 100; ++i) tx.send(i);
  EXPECT_EQ(rt.allocations(), 0u);
}

// Four senders, one receiver: every value arrives once, each sender's in its order.
TEST(Channel, FourSenders) {
  auto [tx, rx] = make_channel<std::pair<int, int>>();
  constexpr int PER = 20000;
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    // Each thread sends through its own copy of tx.
    threads.emplace_back([t, tx = tx] {
      for (int i = 0; i < PER; ++i) tx.send({t, i});
    });
  }
  std::vector<int> next(4, 0);
  int got = 0;
  while (got < 4 * PER) {
    if (auto v = rx.try_receive()) {
      // Values carry (sender, index), so per-sender order is checked as they arrive.
      ASSERT_EQ(v->second, next[v->first]);
      ++next[v->first];
      ++got;
    }
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(rx.try_receive().has_value());
}

}  // namespace
}  // namespace fretverra::player
