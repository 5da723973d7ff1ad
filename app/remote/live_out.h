// The composer's notes routed to a MIDI output: the state shared by the receiving thread and
// the application, and the route thread that sends each three-byte message at its due instant.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "app/player/midi_out.h"

namespace fretverra::osc {

using Clock = std::chrono::steady_clock;

// The channel between the receiving thread and one route thread. Closing it is how the
// sending side lets the thread go.
class RouteQueue {
 public:
  // Messages waiting in the thread's list and the queue together are held to this many; more
  // are dropped (a flood of far-ahead notes cannot grow without end).
  static constexpr std::size_t MAX_PENDING = 65536;

  struct Timed {
    Clock::time_point due;
    midiout::Message message;
  };
  // False when the queue is closed or full.
  bool send(Timed t);
  void close();
  // Waits at most `wait` for messages; moves those that came into `out`. False once closed.
  bool receive(Clock::duration wait, std::deque<Timed>& out);
  // The thread's own list shrank by `n` (sent).
  void sent(std::size_t n);

 private:
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<Timed> queue_;
  std::size_t held_ = 0;  // queued plus pending in the thread
  bool closed_ = false;
};

// The route thread: sends each message through the sink at its due instant; when the queue
// closes it lifts the sustain pedal and ends every note on all 16 channels, drops the sink
// and ends.
void route_thread(const std::shared_ptr<RouteQueue>& queue, std::unique_ptr<midiout::Sink> sink);

// What the receiving thread and the application share about routing.
class LiveOut {
 public:
  // The last value of controllers 64 (sustain), 66 (sostenuto) and 67 (soft) per channel.
  std::array<std::array<std::atomic<uint8_t>, 16>, 3> pedals{};
  // OSC notes go to the MIDI output.
  std::atomic<bool> routed{false};

  // Hands a message to the route thread, when one runs.
  void send(Clock::time_point due, midiout::Message message);

  // Makes `queue` the route thread's channel (none: no thread); gives the one before.
  std::shared_ptr<RouteQueue> swap(std::shared_ptr<RouteQueue> queue);

 private:
  std::mutex out_lock_;
  std::shared_ptr<RouteQueue> out_;  // under out_lock_
};

}  // namespace fretverra::osc
