#include "app/player/file_feeder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

#include "app/player/tests/fake_pace.h"
#include "testing/fake_engine.h"
#include "testing/stall_watch.h"

namespace fretverra::player {
namespace {

using fretverra_core::midi::Event;
using fretverra_core::midi::EventKind;
using testing::eventually;
using verra::testing::FakeEngine;
using namespace std::chrono_literals;

// A fake engine that hands its log over when the player releases it.
class Logging final : public FakeEngine {
 public:
  explicit Logging(std::shared_ptr<std::vector<Logged>> out) : out_(std::move(out)) {}
  ~Logging() override { *out_ = log; }

 private:
  std::shared_ptr<std::vector<Logged>> out_;
};

TEST(FileFeeder, EventFrames) {
  EXPECT_EQ(event_frame(1000, 0.0, 48000.0), 1000u);
  EXPECT_EQ(event_frame(1000, 0.5, 48000.0), 25000u);
  EXPECT_EQ(event_frame(0, 1.5 / 48000.0, 48000.0), 2u);  // halves away from zero
  EXPECT_EQ(event_frame(0, 1e300, 48000.0), UINT64_MAX);
  EXPECT_EQ(event_frame(UINT64_MAX - 1, 1.0, 48000.0), UINT64_MAX);
}

// In Silent mode every note-on sounds exactly at S + round(t × rate), the events at time 0 all
// at once at S, and the feeder raises its done flag after the last event. The feeder sends an
// event when it falls due on the heard clock; the sound thread renders no more than 512 frames
// short of that, so an event is on time when the feeder's thread is not kept from a processor
// for about 10 ms.
TEST(FileFeeder, EveryEventSoundsAtItsFrame) {
  auto log = std::make_shared<std::vector<FakeEngine::Logged>>();
  auto p = Player::start(std::make_unique<Logging>(log), 0.2, OutputMode::Silent);
  ASSERT_TRUE(p) << p.error();
  const std::vector<double> times{0.0, 0.0, 0.0123456, 0.0301, 0.25, 0.5};
  std::vector<Event> events;
  for (std::size_t i = 0; i < times.size(); ++i) {
    events.push_back({EventKind::NoteOn(static_cast<uint8_t>(40 + i), 100), times[i],
                      static_cast<uint8_t>(i % 16)});
  }
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  verra::testing::StallWatch watch({0}, {"file feeder"});
  FileFeed feed = play_file(**p, events, stop, done);
  const uint64_t s = feed.start_frame;
  EXPECT_EQ(feed.end_frame, s + 24000);  // 0.5 s × 48000, truncated
  ASSERT_TRUE(eventually([&] { return done->load(); }));
  // Two blocks after the feeder is done the sound thread has taken its last event; past the
  // event's frame it has played it.
  const uint64_t sent_by = (*p)->stats->frames_rendered.load();
  ASSERT_TRUE(eventually([&] {
    const uint64_t rendered = (*p)->stats->frames_rendered.load();
    return rendered > feed.end_frame && rendered >= sent_by + 2 * fretverra_core::stream::BLOCK;
  }));
  const bool on_time = watch.calm(std::chrono::milliseconds(5), "the events' frames");
  if (on_time) {
    EXPECT_EQ((*p)->stats->late_events.load(), 0u);
  }
  p->reset();
  ASSERT_EQ(log->size(), times.size());
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (on_time) {
      EXPECT_EQ((*log)[i].frame, s + static_cast<uint64_t>(std::llround(times[i] * 48000.0)))
          << times[i];
    }
    EXPECT_EQ((*log)[i].channel, i % 16);
  }
}

// A raised stop flag ends the wait for a far event at once; an empty list ends at once, its end
// frame the start frame.
TEST(FileFeeder, StopsOnTheFlagAndOnAClosedChannel) {
  auto p = Player::start(std::make_unique<FakeEngine>(), 0.02, OutputMode::Silent);
  ASSERT_TRUE(p) << p.error();
  // An armed recorder starts a take at the first note: the sign that the feeder is at work.
  ASSERT_TRUE((*p)->commands.send(Cmd{Cmd::Record{std::nullopt, true}}));
  std::vector<Event> events{{EventKind::NoteOn(60, 90), 0.0, 0},
                            {EventKind::NoteOff(60), 600.0, 0}};
  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto done = std::make_shared<std::atomic<bool>>(false);
  {
    FileFeed feed = play_file(**p, events, stop, done);
    EXPECT_EQ(feed.end_frame, feed.start_frame + 600u * 48000u);
    EXPECT_TRUE(eventually(
        [&] { return (*p)->stats->recorder_state.load() == RECORDER_RECORDING; }));
    // Waiting for the far event, the feeder is not done.
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(done->load());
    stop->store(true);
  }  // joined here
  EXPECT_TRUE(done->load());

  auto empty_done = std::make_shared<std::atomic<bool>>(false);
  FileFeed empty = play_file(**p, {}, std::make_shared<std::atomic<bool>>(false), empty_done);
  EXPECT_EQ(empty.end_frame, empty.start_frame);
  EXPECT_TRUE(eventually([&] { return empty_done->load(); }));
}

}  // namespace
}  // namespace fretverra::player
