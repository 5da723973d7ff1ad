/*
 * Computes the frame time of each MIDI file event and runs a feeder thread that watches the output
 * clock and sends each event through the player's channel ahead of its frame. `feed_events` fixes
 * the start and end frames before the thread starts. The thread owns the events, the sender and
 * the clock, and reports its end through the shared `done` flag.
 */
#include "app/player/file_feeder.h"

#include <chrono>

#include "base/convert.h"
#include "base/threads.h"

namespace fretverra::player {

namespace {
constexpr auto STEP = std::chrono::milliseconds(2);

// UINT64_MAX - a is the room left above a; a = UINT64_MAX - 1 and b = 5 give UINT64_MAX instead of
// wrapping.
uint64_t add_saturated(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }
}  // namespace

// Assigning over a joinable std::thread terminates the program, so this object's own thread is
// joined first.
FileFeed& FileFeed::operator=(FileFeed&& other) noexcept {
  if (this != &other) {
    if (thread_.joinable()) thread_.join();
    thread_ = std::move(other.thread_);
    start_frame = other.start_frame;
    end_frame = other.end_frame;
  }
  return *this;
}

FileFeed::~FileFeed() {
  if (thread_.joinable()) thread_.join();
}

uint64_t event_frame(uint64_t start, double seconds, double rate) {
  const double at = seconds * rate;
  if (at < 0.0) return start;  // the reader gives no negative times
  return add_saturated(start, verra::round_sat<uint64_t>(at));
}

FileFeed feed_events(Sender<TimedEvent> sender, std::shared_ptr<const OutputClock> clock,
                     uint64_t delay, std::vector<fretverra_core::midi::Event> events,
                     std::shared_ptr<std::atomic<bool>> stop,
                     std::shared_ptr<std::atomic<bool>> done) {
  FileFeed feed;
  feed.start_frame = add_saturated(clock->heard(), delay);
  // The events must be in time order, so that the back element is the latest.
  const double last = events.empty() ? 0.0 : events.back().time;
  // The end frame is truncated while event frames are rounded, so the end can sit one frame below
  // the last event: last × rate = 100.6 gives an end of S+100 and an event at S+101.
  feed.end_frame = add_saturated(feed.start_frame, verra::sat_cast<uint64_t>(last * clock->rate));
  feed.thread_ = std::thread([events = std::move(events), sender = std::move(sender),
                              clock = std::move(clock), delay, start = feed.start_frame,
                              stop = std::move(stop), done = std::move(done)] {
    verra::name_thread("file feeder");
    verra::raise_thread_priority();
    for (const auto& e : events) {
      const uint64_t frame = event_frame(start, e.time, clock->rate);
      bool stopped = false;
      // Adding `delay` to the heard frame sends each event that many frames before it is due. The
      // stop flag is checked only while waiting.
      while (add_saturated(clock->heard(), delay) < frame) {
        if (stop->load(std::memory_order_acquire)) {
          stopped = true;
          break;
        }
        std::this_thread::sleep_for(STEP);
      }
      // A failed send, meaning the channel has closed, ends the loop; `done` is still raised after
      // it.
      if (stopped || !sender.send({frame, e.channel, e.kind})) break;
    }
    done->store(true, std::memory_order_release);
  });
  return feed;
}

FileFeed play_file(Player& player, std::vector<fretverra_core::midi::Event> events,
                   std::shared_ptr<std::atomic<bool>> stop,
                   std::shared_ptr<std::atomic<bool>> done) {
  return feed_events(player.events, player.clock, player.delay_frames, std::move(events),
                     std::move(stop), std::move(done));
}

}  // namespace fretverra::player
