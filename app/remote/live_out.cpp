/*
 * A bounded, closable queue carries timed MIDI messages from the receiving thread to a route
 * thread, which holds them in a map ordered by due instant and sends each when due. LiveOut guards
 * the current queue with a lock, so send and swap can run on different threads; a null queue means
 * nothing is routed.
 */
#include "app/remote/live_out.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "base/threads.h"

namespace fretverra::osc {

bool RouteQueue::send(Timed t) {
  {
    std::lock_guard lock(lock_);
    // held_ counts each message from send until the route thread reports it sent, so messages
    // already moved out by receive still count against MAX_PENDING.
    if (closed_ || held_ >= MAX_PENDING) return false;
    queue_.push_back(t);
    ++held_;
  }
  cv_.notify_one();
  return true;
}

void RouteQueue::close() {
  {
    std::lock_guard lock(lock_);
    closed_ = true;
  }
  cv_.notify_one();
}

bool RouteQueue::receive(Clock::duration wait, std::deque<Timed>& out) {
  std::unique_lock lock(lock_);
  cv_.wait_for(lock, wait, [&] { return closed_ || !queue_.empty(); });
  while (!queue_.empty()) {
    out.push_back(queue_.front());
    queue_.pop_front();
  }
  return !closed_;
}

void RouteQueue::sent(std::size_t n) {
  std::lock_guard lock(lock_);
  held_ -= std::min(held_, n);
}

void route_thread(const std::shared_ptr<RouteQueue>& queue, std::unique_ptr<midiout::Sink> sink) {
  verra::raise_thread_priority();
  // Waiting messages by due instant, then arrival number.
  std::map<std::pair<Clock::time_point, uint64_t>, midiout::Message> pending;
  uint64_t arrivals = 0;
  std::deque<RouteQueue::Timed> came;
  std::vector<std::pair<uint64_t, midiout::Message>> due;
  for (;;) {
    Clock::duration wait = std::chrono::milliseconds(200);
    if (!pending.empty()) {
      // Waits only until the earliest pending message is due, or zero if it is already late; with
      // nothing pending it wakes every 200 ms.
      wait = std::max(Clock::duration::zero(), pending.begin()->first.first - Clock::now());
    }
    if (!queue->receive(wait, came)) break;
    for (const auto& t : came) pending.emplace(std::pair(t.due, arrivals++), t.message);
    came.clear();
    // Every message due now, in the order it arrived.
    const auto now = Clock::now();
    due.clear();
    while (!pending.empty() && pending.begin()->first.first <= now) {
      due.emplace_back(pending.begin()->first.second, pending.begin()->second);
      pending.erase(pending.begin());
    }
    // Sorting by arrival number undoes the map's due-instant order among messages due together,
    // e.g. two stamps both already past go out in the order received.
    std::sort(due.begin(), due.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& d : due) sink->send(d.second);
    if (!due.empty()) queue->sent(due.size());
  }
  for (uint8_t ch = 0; ch < 16; ++ch) {
    sink->send({static_cast<uint8_t>(0xB0 | ch), 64, 0});
    sink->send({static_cast<uint8_t>(0xB0 | ch), 123, 0});
  }
  sink.reset();
}

void LiveOut::send(Clock::time_point due, midiout::Message message) {
  std::lock_guard lock(out_lock_);
  if (out_) out_->send({due, message});
}

std::shared_ptr<RouteQueue> LiveOut::swap(std::shared_ptr<RouteQueue> queue) {
  std::lock_guard lock(out_lock_);
  std::swap(out_, queue);
  return queue;
}

}  // namespace fretverra::osc
