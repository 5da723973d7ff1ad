// A simulated clock for the live sources' tests: time moves only when a thread sleeps on it
// (by the time asked plus an optional seeded jitter), and actions scheduled at a simulated
// instant run inside the sleep that passes it. With one sleeping thread every run is exact.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "app/player/midi_out.h"
#include "app/player/pace.h"
#include "base/random.h"

namespace fretverra::player::testing {

class SimPace final : public Pace {
 public:
  explicit SimPace(double rate = 48000.0) : rate_(rate) {}

  uint64_t heard() const override {
    const uint64_t ns = ns_.load(std::memory_order_acquire);
    std::lock_guard<std::mutex> g(lock_);
    return heard_of ? heard_of(ns) : frames_at(ns);
  }
  double rate() const override { return rate_; }
  uint64_t now_ns() const override { return ns_.load(std::memory_order_acquire); }
  void sleep(std::chrono::nanoseconds d) override {
    while (held_.load(std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    std::vector<std::function<void()>> due;
    {
      std::lock_guard<std::mutex> g(lock_);
      uint64_t step = static_cast<uint64_t>(d.count());
      if (jitter_ns) step += random_.next_u64() % (jitter_ns + 1);
      const uint64_t ns = ns_.load(std::memory_order_relaxed) + step;
      ns_.store(ns, std::memory_order_release);
      while (!actions_.empty() && actions_.begin()->first <= ns) {
        due.push_back(std::move(actions_.begin()->second));
        actions_.erase(actions_.begin());
      }
    }
    for (auto& f : due) f();
    passed_.store(now_ns(), std::memory_order_release);
  }

  // While held, a sleep waits (in real time) before it moves the clock: a test holds the clock
  // while it starts a thread and schedules its actions, then lets it go.
  void hold() { held_.store(true, std::memory_order_release); }
  void go() { held_.store(false, std::memory_order_release); }

  // Runs `f` in the sleep that passes `ns`.
  void at(uint64_t ns, std::function<void()> f) {
    std::lock_guard<std::mutex> g(lock_);
    actions_.emplace(ns, std::move(f));
  }
  // The heard frame at `ns` when nothing is put in place of the plain clock.
  uint64_t frames_at(uint64_t ns) const {
    return static_cast<uint64_t>(static_cast<double>(ns) * rate_ / 1e9);
  }
  // Waits (in real time, at most 30 s) until simulated time has passed `ns`, the actions due by
  // then run; a clock that never gets there is a failure of the test.
  void wait_for(uint64_t ns) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (passed_.load(std::memory_order_acquire) < ns) {
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "the simulated clock did not pass " << ns << " ns within 30 s";
        return;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  // Set before the clock is shared.
  void set_jitter(uint64_t most_ns, uint64_t seed) {
    jitter_ns = most_ns;
    random_ = verra::SplitMix64(seed);
  }
  // In place of the plain clock: the heard frame at a simulated time (set before sharing).
  std::function<uint64_t(uint64_t)> heard_of;

 private:
  const double rate_;
  mutable std::mutex lock_;
  std::atomic<uint64_t> ns_{0};
  std::atomic<uint64_t> passed_{0};
  std::atomic<bool> held_{false};  // reached with the actions due run
  std::multimap<uint64_t, std::function<void()>> actions_;
  uint64_t jitter_ns = 0;
  verra::SplitMix64 random_;
};

inline constexpr uint64_t MS = 1000000;

// A MIDI output that keeps what it was sent (and, when it is dropped, "closed" as an empty
// message), optionally stamped with a simulated clock's time.
class FakePort final : public midiout::Port {
 public:
  struct Log {
    std::mutex lock;
    std::vector<std::vector<uint8_t>> messages;
    std::vector<uint64_t> at;  // simulated ns of each message
    std::vector<std::vector<uint8_t>> all() {
      std::lock_guard<std::mutex> g(lock);
      return messages;
    }
    std::size_t size() {
      std::lock_guard<std::mutex> g(lock);
      return messages.size();
    }
  };
  explicit FakePort(std::shared_ptr<Log> log, const Pace* pace = nullptr)
      : log_(std::move(log)), pace_(pace) {}
  ~FakePort() override { add({}); }
  bool send_raw(std::span<const uint8_t> bytes) override {
    if (bytes.empty()) return false;
    add({bytes.begin(), bytes.end()});
    return true;
  }

 private:
  void add(std::vector<uint8_t> m) {
    std::lock_guard<std::mutex> g(log_->lock);
    log_->messages.push_back(std::move(m));
    log_->at.push_back(pace_ ? pace_->now_ns() : 0);
  }
  std::shared_ptr<Log> log_;
  const Pace* pace_;
};

// Everything waiting on a receiver.
template <typename T>
std::vector<T> drain(Receiver<T>& r) {
  std::vector<T> out;
  while (auto v = r.try_receive()) out.push_back(std::move(*v));
  return out;
}

}  // namespace fretverra::player::testing
