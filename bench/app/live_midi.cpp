// The timing of the tool's two real-time MIDI feeds, in real time.
//
// BM_FeederWakeUp: the play subcommand's file feeder over a real-time output clock, a note
// every 5 ms for FRETVERRA_BENCH_SECONDS seconds (default 20): how late each event is sent after
// the clock has reached its frame less the delay; counters p50, p99 and max in ms, and the
// events sent after their frame (late, which the player would count as late events).
//
// BM_SendLateness: the send subcommand's sender over a dense song (a message every 2 ms on
// sixteen channels' worth of keys) of FRETVERRA_BENCH_SECONDS seconds (default 60) on a port
// that notes each message's arrival: its lateness against its due time; p50, p99 and max in ms.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app/cli/send.h"
#include "app/player/file_feeder.h"
#include "bench/percentile.h"

using fretverra_core::midi::Event;
using fretverra_core::midi::EventKind;
namespace player = fretverra::player;
namespace midiout = fretverra::midiout;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_of(double fallback) {
  if (const char* s = std::getenv("FRETVERRA_BENCH_SECONDS")) return std::max(1.0, std::atof(s));
  return fallback;
}

using verra::bench::percentile;

void report(benchmark::State& state, const std::vector<double>& ms) {
  state.counters["p50_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["max_ms"] = ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end());
  state.counters["messages"] = static_cast<double>(ms.size());
}

void BM_FeederWakeUp(benchmark::State& state) {
  const double rate = 48000.0;
  const uint64_t delay = 960;  // 20 ms
  const double length = seconds_of(20.0);
  for (auto _ : state) {
    // No pulls: the clock runs from its start at the rate, as a device's would.
    auto clock = std::make_shared<player::OutputClock>(rate, false);
    auto [tx, rx] = player::make_channel<player::TimedEvent>();
    std::vector<Event> events;
    for (double t = 0.0; t < length; t += 0.005) {
      events.push_back({EventKind::NoteOn(60, 64), t, 0});
    }
    const std::size_t count = events.size();
    auto done = std::make_shared<std::atomic<bool>>(false);
    player::FileFeed feed = player::feed_events(tx, clock, delay, std::move(events),
                                                std::make_shared<std::atomic<bool>>(false), done);
    std::vector<double> ms;
    ms.reserve(count);
    uint64_t late = 0;
    while (ms.size() < count) {
      if (auto e = rx.try_receive()) {
        const uint64_t heard = clock->heard();
        const double ahead = static_cast<double>(e->time) - static_cast<double>(heard + delay);
        ms.push_back(std::max(0.0, -ahead) / rate * 1e3);
        if (heard > e->time) ++late;
      } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    }
    report(state, ms);
    state.counters["late"] = static_cast<double>(late);
  }
}
BENCHMARK(BM_FeederWakeUp)->Iterations(1)->Unit(benchmark::kSecond);

class Timestamps final : public midiout::Port {
 public:
  explicit Timestamps(std::shared_ptr<std::vector<Clock::time_point>> at) : at_(std::move(at)) {}
  bool send_raw(std::span<const uint8_t> bytes) override {
    if (bytes.size() == 3 && (bytes[0] & 0xF0) != 0xB0) at_->push_back(Clock::now());
    return true;
  }

 private:
  std::shared_ptr<std::vector<Clock::time_point>> at_;  // only the sending thread writes
};

void BM_SendLateness(benchmark::State& state) {
  const double length = seconds_of(60.0);
  for (auto _ : state) {
    midiout::Song song;
    for (double t = 0.0; t < length; t += 0.002) {
      const auto key = static_cast<uint8_t>(21 + song.messages.size() % 88);
      song.messages.push_back({t, {0x90, key, 64}});
    }
    auto at = std::make_shared<std::vector<Clock::time_point>>();
    at->reserve(song.messages.size() + 1024);
    std::vector<double> due;
    for (const auto& m : song.messages) due.push_back(m.time);
    const auto began = Clock::now();
    const auto position = [began] {
      return std::chrono::duration<double>(Clock::now() - began).count() - 0.2;
    };
    {
      auto sending =
          midiout::start_following(std::move(song), std::make_unique<Timestamps>(at), position);
      std::this_thread::sleep_for(std::chrono::duration<double>(length + 0.5));
    }
    std::vector<double> ms;
    for (std::size_t i = 0; i < due.size() && i < at->size(); ++i) {
      const double sent = std::chrono::duration<double>((*at)[i] - began).count() - 0.2;
      ms.push_back(std::max(0.0, sent - due[i]) * 1e3);
    }
    report(state, ms);
  }
}
BENCHMARK(BM_SendLateness)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
