// A live soak shared by the player's benchmarks: once the player has started, `strike` sends a
// second's notes (given the second's number and the frame they are heard from) every second for
// `seconds` seconds; the counters are the underruns after the start, the late events and the
// load (per mille of real time) from the player's statistics.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>

#include "app/player/player.h"

namespace verra::bench {

inline void soak(benchmark::State& state, fretverra::player::Player& p, double seconds,
                 const std::function<void(int, uint64_t)>& strike) {
  using Clock = std::chrono::steady_clock;
  while (!p.stats->started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const uint64_t underruns_at_start = p.stats->underruns.load();
  uint64_t most_load = 0;
  double load_sum = 0.0;
  uint64_t load_reads = 0;
  for (auto _ : state) {
    const auto began = Clock::now();
    for (int s = 0; std::chrono::duration<double>(Clock::now() - began).count() < seconds; ++s) {
      strike(s, p.clock->heard() + p.delay_frames);
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const uint64_t load = p.stats->load.load();
      most_load = std::max(most_load, load);
      load_sum += static_cast<double>(load);
      ++load_reads;
    }
  }
  state.counters["underruns_after_start"] =
      static_cast<double>(p.stats->underruns.load() - underruns_at_start);
  state.counters["late_events"] = static_cast<double>(p.stats->late_events.load());
  state.counters["load_mean_permille"] =
      load_reads ? load_sum / static_cast<double>(load_reads) : 0.0;
  state.counters["load_max_permille"] = static_cast<double>(most_load);
}

}  // namespace verra::bench
