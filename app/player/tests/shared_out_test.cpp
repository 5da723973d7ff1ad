#include "app/player/shared_out.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/player/tests/fake_pace.h"
#include "testing/stall_watch.h"

namespace fretverra::shared_out {
namespace {

using player::testing::eventually;
using player::testing::FakeTime;
using player::testing::FedRing;

// A builder whose answers follow a script (the last one repeats); it notes the fake time of
// every build and every drop of a stream, and keeps the last callbacks.
struct FakeBuilder {
  struct Seen {
    std::mutex lock;
    std::vector<int64_t> builds;  // ms
    std::vector<int64_t> drops;   // ms
    Callbacks callbacks;
    std::atomic<int> alive{0};
  };
  std::shared_ptr<FakeTime> time = std::make_shared<FakeTime>();
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
  std::vector<std::string> script;  // "" opens a stream, anything else is the error text

  class FakeStream final : public Stream {
   public:
    FakeStream(std::shared_ptr<Seen> seen, std::shared_ptr<FakeTime> time)
        : seen_(std::move(seen)), time_(std::move(time)) {
      ++seen_->alive;
    }
    ~FakeStream() override {
      std::lock_guard<std::mutex> lock(seen_->lock);
      seen_->drops.push_back(time_->ms());
      --seen_->alive;
    }

   private:
    std::shared_ptr<Seen> seen_;
    std::shared_ptr<FakeTime> time_;
  };

  Builder builder() const {
    return [seen = seen, time = time, script = script](const Callbacks& c) -> verra::Result<Built> {
      std::lock_guard<std::mutex> lock(seen->lock);
      const std::size_t n = seen->builds.size();
      seen->builds.push_back(time->ms());
      seen->callbacks = c;
      const std::string& s = script[std::min(n, script.size() - 1)];
      if (!s.empty()) return verra::err(s);
      return Built{std::make_unique<FakeStream>(seen, time), "Null Output"};
    };
  }
  std::size_t builds() const {
    std::lock_guard<std::mutex> lock(seen->lock);
    return seen->builds.size();
  }
  std::vector<int64_t> drops() const {
    std::lock_guard<std::mutex> lock(seen->lock);
    return seen->drops;
  }
  Callbacks callbacks() const {
    std::lock_guard<std::mutex> lock(seen->lock);
    return seen->callbacks;
  }
};

TEST(SharedKeeper, FirstBuildFailureIsTheAnswerAndTheKeeperEnds) {
  for (const char* text : {"Null Output plays at 44100 Hz, not 48000",
                           "unsupported output sample format I16",
                           "Null Output: in use by another program in exclusive mode"}) {
    FakeBuilder b;
    b.script = {text};
    FedRing fed;
    auto r = keep(48000.0, b.builder(), std::move(fed.feed), player::testing::fake_pace(b.time));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), text);
    EXPECT_EQ(b.builds(), 1u);
  }
}

// The fake clock runs five times faster than real time, so the checks that involve a thread
// other than the keeper's (this one, or a stream's closer) hold when that thread is not kept
// from a processor for more than a few real milliseconds.
TEST(SharedKeeper, PlaysThroughTheCallbackThenRebuildsEveryHalfSecondAfterAFailure) {
  verra::testing::StallWatch watch({0}, {verra::testing::this_thread_name(), "stream closer"});
  FakeBuilder b;
  b.script = {"", "gone", "gone", ""};
  FedRing fed(48000.0, 100000, 0.25f);
  auto stats = fed.stats;
  auto r = keep(48000.0, b.builder(), std::move(fed.feed), player::testing::fake_pace(b.time));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->second, "Null Output");

  // The device's callback pulls the feed.
  std::vector<float> buffer(2 * 256, 0.0f);
  b.callbacks().pull(buffer, 2);
  EXPECT_EQ(buffer[0], 0.25f);
  EXPECT_EQ(stats->pulls.load(), 1u);

  const int64_t failed_at = b.time->ms();
  b.callbacks().failed->store(true);
  ASSERT_TRUE(eventually([&] { return b.builds() >= 4; }));
  std::vector<int64_t> builds;
  {
    std::lock_guard<std::mutex> lock(b.seen->lock);
    builds = b.seen->builds;
  }
  // Dropped within one 50 ms look, rebuilt 500 ms later, then a build every 500 ms (to the
  // 10 ms pass).
  EXPECT_GE(builds[1] - failed_at, 500);
  for (std::size_t i = 2; i < 4; ++i) {
    EXPECT_GE(builds[i] - builds[i - 1], 500) << i;
    EXPECT_LE(builds[i] - builds[i - 1], 520) << i;
  }
  // While lost the ring drained in 10 ms pulls, two channels.
  EXPECT_GE(stats->pulls.load(), 100u);
  EXPECT_EQ(stats->largest_pull.load(), 480u);

  // The rebuilt stream's callback never comes: dropped after more than one silent second.
  ASSERT_TRUE(eventually([&] { return b.drops().size() >= 2; }));
  const int64_t silent = b.drops()[1] - builds[3];
  EXPECT_GT(silent, 1000);
  if (watch.calm(std::chrono::milliseconds(5), "when the failure and the silence are seen")) {
    EXPECT_LE(builds[1] - failed_at, 570);  // the failure was raised on this thread
    EXPECT_LE(silent, 1150);  // the drop is seen where the stream closes, on its own thread
  }
}

// This thread plays the device's callback: it comes at least every 200 ms of real time (one
// silent second on the fake clock) unless the thread is kept from a processor that long.
TEST(SharedKeeper, AStreamWhoseCallbackKeepsComingStays) {
  verra::testing::StallWatch watch;
  FakeBuilder b;
  b.script = {""};
  FedRing fed;
  auto r = keep(48000.0, b.builder(), std::move(fed.feed), player::testing::fake_pace(b.time));
  ASSERT_TRUE(r);
  std::vector<float> buffer(2 * 480, 0.0f);
  const int64_t until = b.time->ms() + 3000;
  while (b.time->ms() < until) {
    b.callbacks().pull(buffer, 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (watch.calm(std::chrono::milliseconds(100), "that the stream stays")) {
    EXPECT_EQ(b.builds(), 1u);
    EXPECT_TRUE(b.drops().empty());
  }
}

TEST(SharedKeeper, StoppingWhileLostEndsTheKeeper) {
  FakeBuilder b;
  b.script = {"", "gone"};
  FedRing fed;
  auto r = keep(48000.0, b.builder(), std::move(fed.feed), player::testing::fake_pace(b.time));
  ASSERT_TRUE(r);
  b.callbacks().failed->store(true);
  ASSERT_TRUE(eventually([&] { return b.builds() >= 2; }));
  r->first.reset();
  const std::size_t builds = b.builds();
  EXPECT_EQ(b.seen->alive.load(), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(b.builds(), builds);
}

}  // namespace
}  // namespace fretverra::shared_out
