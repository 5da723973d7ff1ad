// The live player in Silent mode, paced in real time.
//
// BM_LiveEventToSchedule: from a live event's send to the moment the sound thread schedules it
// (a note-on is announced to the engine as it is scheduled); counters p50, p99 and max in ms.
//
// BM_SilentSoak: the default sound played live for FRETVERRA_SOAK_SECONDS seconds (600 for the
// ten-minute soak; skipped when unset), a chord every second: underruns after the start, late
// events, and the load (per mille of real time) from the player's statistics.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "app/engine_spec.h"
#include "app/player/player.h"
#include "bench/app/soak.h"
#include "bench/percentile.h"
#include "engine/params.h"
#include "testing/fake_engine.h"

using fretverra_core::midi::EventKind;
namespace player = fretverra::player;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Notes the moment each note-on is announced.
class Probe final : public verra::testing::FakeEngine {
 public:
  explicit Probe(Options o) : FakeEngine(o) {}
  void prefetch_on(uint8_t, uint8_t, uint8_t) override {
    at_ns.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    seen.fetch_add(1, std::memory_order_release);
  }
  std::atomic<int64_t> at_ns{0};
  std::atomic<uint64_t> seen{0};
};

using verra::bench::percentile;

void BM_LiveEventToSchedule(benchmark::State& state) {
  verra::testing::FakeEngine::Options o;
  o.log = false;
  auto engine = std::make_unique<Probe>(o);
  Probe* probe = engine.get();
  auto started = player::Player::start(std::move(engine), 0.045, player::OutputMode::Silent);
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  player::Player& p = **started;
  std::this_thread::sleep_for(100ms);
  std::vector<double> ms;
  uint8_t key = 21;
  for (auto _ : state) {
    const uint64_t before = probe->seen.load(std::memory_order_acquire);
    const auto sent = Clock::now();
    p.events.send({p.clock->heard() + p.delay_frames, 0, EventKind::NoteOn(key, 40)});
    while (probe->seen.load(std::memory_order_acquire) == before) {
    }
    const auto at =
        Clock::time_point(Clock::duration(probe->at_ns.load(std::memory_order_acquire)));
    const double seconds = std::chrono::duration<double>(at - sent).count();
    state.SetIterationTime(seconds);
    ms.push_back(seconds * 1e3);
    p.events.send({p.clock->heard() + p.delay_frames, 0, EventKind::NoteOff(key)});
    key = key == 108 ? 21 : key + 1;
    // Live events come apart from each other, at any moment of the sound thread's cycle.
    std::this_thread::sleep_for(std::chrono::microseconds(300 + 137 * (key % 11)));
  }
  state.counters["p50_ms"] = percentile(ms, 0.50);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["max_ms"] = percentile(ms, 1.0);
  state.counters["underruns"] = static_cast<double>(p.stats->underruns.load());
}
BENCHMARK(BM_LiveEventToSchedule)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

void BM_SilentSoak(benchmark::State& state) {
  const char* env = std::getenv("FRETVERRA_SOAK_SECONDS");
  const double seconds = env ? std::atof(env) : 0.0;
  if (!(seconds > 0.0)) {
    state.SkipWithError("set FRETVERRA_SOAK_SECONDS (600 for the ten-minute soak)");
    return;
  }
  fretverra_core::params::Params params;
  auto engine = fretverra::EngineSpec{}.build(params, 48000.0);
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  auto started = player::Player::start(std::move(*engine), 0.045, player::OutputMode::Silent);
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  player::Player& p = **started;
  const uint8_t chords[3][3] = {{40, 47, 52}, {45, 52, 57}, {43, 50, 55}};
  verra::bench::soak(state, p, seconds, [&](int s, uint64_t at) {
    for (int i = 0; i < 3; ++i) {
      p.events.send({at + 480 * static_cast<uint64_t>(i), 0,
                     EventKind::NoteOn(chords[s % 3][i], static_cast<uint8_t>(60 + 10 * i))});
    }
  });
}
BENCHMARK(BM_SilentSoak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
