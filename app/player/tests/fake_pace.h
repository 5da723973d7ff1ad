// A clock of the test's own for the output threads: it runs five times faster than real
// time (every sleep moves it on at once and pauses for a fifth of that), and a fake device
// may move it too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "app/player/output.h"
#include "app/player/device_pace.h"

namespace fretverra::player::testing {

struct FakeTime {
  std::atomic<int64_t> ns{0};
  const DevicePace::Instant epoch = std::chrono::steady_clock::now();

  DevicePace::Instant now() const { return epoch + std::chrono::nanoseconds(ns.load()); }
  void advance(std::chrono::nanoseconds d) { ns.fetch_add(d.count()); }
  int64_t ms() const { return ns.load() / 1000000; }
};

inline DevicePace fake_pace(const std::shared_ptr<FakeTime>& t) {
  return DevicePace{[t] { return t->now(); },
              [t](std::chrono::nanoseconds d) {
                t->advance(d);
                std::this_thread::sleep_for(d / 5);
              }};
}

// Waits (in real time, at most 30 s) until `done` holds.
inline bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// A feed at `rate` over a ring that holds `frames` frames of the level `level` (started, so
// that short pulls count as underruns).
struct FedRing {
  std::shared_ptr<Stats> stats = std::make_shared<Stats>();
  std::shared_ptr<SampleRing> ring;
  std::shared_ptr<OutputClock> clock;
  std::unique_ptr<OutputFeed> feed;

  explicit FedRing(double rate = 48000.0, std::size_t frames = 0, float level = 0.5f) {
    ring = std::make_shared<SampleRing>(2 * frames + 2);
    clock = std::make_shared<OutputClock>(rate, false);
    for (std::size_t i = 0; i < 2 * frames; ++i) (void)ring->push(level);
    feed = std::make_unique<OutputFeed>(stats, ring, clock, std::make_shared<RoomSignal>(),
                                        nullptr, rate);
    stats->started.store(true);
  }
};

}  // namespace fretverra::player::testing
