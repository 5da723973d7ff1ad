/*
 * Tests the layer worker pool: how many threads it makes per processor count, and the full names
 * its threads keep next to the cut names the system shows. It also checks that every submitted
 * task runs in each round. Finally, workers and the short-lived threads of a layer mix must call
 * the sound-thread start hook once it is set. Each test gives its tasks one shared pending counter
 * set to the task count and calls LayerPool::wait on it.
 */
#include "engine/stream/layers/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/threads.h"
#include "engine/stream/layers/layer_mix.h"
#include "engine/tests/voice_engine.h"

namespace fretverra_core::stream::layers {
namespace {

TEST(LayerPool, ThreadCountFollowsTheProcessors) {
  struct Case {
    unsigned processors;
    std::size_t threads;
  };
  // The table expects processors minus one, at least one and at most three: 3 gives 2, and 8 gives
  // 3.
  for (const Case c :
       {Case{0, 1}, Case{1, 1}, Case{2, 1}, Case{3, 2}, Case{4, 3}, Case{8, 3}, Case{64, 3}}) {
    EXPECT_EQ(pool_threads(c.processors), c.threads) << c.processors;
  }
}

std::vector<std::string> os_names() {
  std::vector<std::string> out;
  // Reads each thread's name from /proc/self/task, which exists only on Linux.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(task.path() / "comm");
    std::string name;
    std::getline(f, name);
    out.push_back(name);
  }
  return out;
}

TEST(LayerPool, ThreadsKeepTheirFullNamesTheSystemACutOne) {
  LayerPool pool(3);
  ASSERT_EQ(pool.size(), 3u);
  EXPECT_EQ(pool.names(), (std::vector<std::string>{"fretverra layer 0", "fretverra layer 1",
                                                    "fretverra layer 2"}));
  // Linux keeps 15 characters of a thread name, so "fretverra layer 2" shows as "fretverra layer".
  EXPECT_EQ(verra::os_thread_name(pool.names()[2]), "fretverra layer");
  // Each thread has named itself once it has run a task.
  std::atomic<uint32_t> pending{3};
  std::vector<PoolTask> tasks(3, PoolTask{[](void*) {}, nullptr, &pending, nullptr});
  pool.submit(tasks);
  LayerPool::wait(pending);
  const auto names = os_names();
  // At least three, since all three workers show the same cut name.
  EXPECT_GE(std::count(names.begin(), names.end(), "fretverra layer"), 3);
}

TEST(LayerPool, RunsEveryTaskAndWaits) {
  LayerPool pool(2);
  std::vector<int> hits(50, 0);
  std::atomic<uint32_t> pending{50};
  std::vector<PoolTask> tasks(50);
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    // Each task increments only its own counter, so no two tasks touch the same int.
    tasks[i] = {[](void* p) { ++*static_cast<int*>(p); }, &hits[i], &pending, nullptr};
  }
  for (int round = 0; round < 20; ++round) {
    // pending is reset before each round, since the previous round drained it.
    pending.store(50);
    pool.submit(tasks);
    LayerPool::wait(pending);
  }
  for (int h : hits) EXPECT_EQ(h, 20);
}

std::atomic<int> hook_calls{0};
void count_start() { ++hook_calls; }

TEST(LayerPool, WorkersCallTheStartHookOnceItIsSet) {
  // The hook is process-wide and set once, so this test needs it unset when it starts.
  ASSERT_EQ(SOUND_THREAD_START.get(), nullptr) << "another test set the hook";
  {
    LayerPool early(2);  // before the player sets it: nothing is called
    std::atomic<uint32_t> pending{2};
    std::vector<PoolTask> tasks(2, PoolTask{[](void*) {}, nullptr, &pending, nullptr});
    early.submit(tasks);
    LayerPool::wait(pending);
  }
  EXPECT_EQ(hook_calls.load(), 0);
  ASSERT_TRUE(SOUND_THREAD_START.set(count_start));
  {
    LayerPool pool(2);
    std::atomic<uint32_t> pending{2};
    std::vector<PoolTask> tasks(2, PoolTask{[](void*) {}, nullptr, &pending, nullptr});
    pool.submit(tasks);
    LayerPool::wait(pending);
    EXPECT_EQ(hook_calls.load(), 2);
  }
  // Short-lived threads of whole blocks call it too, one per extra engine and block.
  hook_calls = 0;
  LayerMix mix(48000.0);
  for (std::size_t s = 0; s < 3; ++s) {
    mix.set(s, std::make_unique<testing::VoiceEngine>(), LayerSettings{});
  }
  std::vector<float> l(BLOCK), r(BLOCK);
  mix.process(l, r);
  mix.process(l, r);
  // Three engines give two extra ones, and two blocks make 2 × 2 = 4 calls.
  EXPECT_EQ(hook_calls.load(), 4);
}

}  // namespace
}  // namespace fretverra_core::stream::layers
