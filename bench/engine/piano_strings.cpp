// The piano's strings played by a pluck: the demo song rendered through the bridge (engine
// built beforehand, amplifier off) as a multiple of real time at each quality, and the time of
// one 128-frame piece that starts a six-note strum (it lasts 2.67 ms at 48 kHz).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <vector>

#include <sys/resource.h>

#include "app/engine_spec.h"
#include "app/render/render_steps.h"
#include "bench/percentile.h"
#include "bench/repository.h"
#include "engine/midi_events.h"
#include "engine/params.h"
#include "engine/render.h"

namespace {

using fretverra_core::midi::EventKind;
using fretverra_core::params::Params;
using ivorykit::render::QualityLevel;

constexpr double kRate = 48000.0;

Params piano_sound() {
  Params p;
  (void)p.set("engine", 1);
  (void)p.set("string_count", 4);
  (void)p.set("string_low", 28);
  return p;
}

void BM_DemoThroughTheBridge(benchmark::State& state) {
  const auto quality = static_cast<QualityLevel>(state.range(0));
  state.SetLabel(ivorykit::render::debug_name(quality));
  const auto demo = bench_support::demo_song();
  auto performance = fretverra::read_performance(demo);
  if (!performance) return state.SkipWithError(performance.error().c_str());
  auto parsed = fretverra::read_events(*performance, demo, std::nullopt);
  if (!parsed) return state.SkipWithError(parsed.error().c_str());
  const fretverra::EngineSpec spec{1, 0, quality};
  double audio_seconds = 0.0, wall_seconds = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = spec.build(piano_sound(), kRate);
    if (!engine) return state.SkipWithError(engine.error().c_str());
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    auto out =
        fretverra_core::stream::render_offline_watched(**engine, parsed->events, kRate, 2.0, {});
    wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    audio_seconds += static_cast<double>(out.left.size()) / kRate;
    benchmark::DoNotOptimize(out.left.data());
  }
  state.counters["audio_s"] = audio_seconds / static_cast<double>(state.iterations());
  state.counters["x_realtime"] = audio_seconds / wall_seconds;
}
BENCHMARK(BM_DemoThroughTheBridge)
    ->DenseRange(0, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// What the calling thread has met so far: page faults served from memory, and the times the
// system took the processor from it (involuntary switches).
struct Interruptions {
  long faults = 0;
  long switched = 0;
};
Interruptions interruptions() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return {ru.ru_minflt, ru.ru_nivcsw};
}

// One 128-frame piece that strikes six notes at once: the first strums on a freshly built engine,
// the later ones on one that has played before. The second argument is the number of pieces
// between strums: 8 (a strum every 24 ms, far faster than hands strum, so that the voices of
// earlier strums still fade and their attacks play beside the new ones) or 37 (every 0.1 s, a
// fast tremolo strum). Memory written for the first time costs a page fault per page: the most
// faults one such piece took is reported beside its worst time. Beside the worst and the 99th
// percentile stands the worst of the pieces during which the system never took the processor
// away: the piece's own cost, without a busy machine's share.
void BM_StrumPiece(benchmark::State& state) {
  const auto quality = static_cast<QualityLevel>(state.range(0));
  state.SetLabel(ivorykit::render::debug_name(quality));
  Params p = piano_sound();
  (void)p.set("string_count", 6);
  (void)p.set("string_low", 40);
  auto engine = fretverra::EngineSpec{1, 0, quality}.build(p, kRate);
  if (!engine) return state.SkipWithError(engine.error().c_str());
  fretverra_core::stream::Engine& e = **engine;
  (void)e.pieces();
  std::vector<float> l(128), r(128);
  static constexpr uint8_t kChord[] = {40, 45, 50, 55, 59, 64};
  double worst_whole_ms = 0.0;
  std::vector<double> took_ms;
  long most_faults = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (uint8_t k : kChord) e.event(0, EventKind::NoteOff(k));
    for (int64_t i = 0; i < state.range(1); ++i) e.process_piece(l, r);
    e.event(0, EventKind::Strum(0, 6, false));
    for (uint8_t k : kChord) e.event(0, EventKind::NoteOn(k, 100));
    state.ResumeTiming();
    const Interruptions before = interruptions();
    const auto start = std::chrono::steady_clock::now();
    e.process_piece(l, r);
    const auto end = std::chrono::steady_clock::now();
    const Interruptions after = interruptions();
    const double took = std::chrono::duration<double, std::milli>(end - start).count();
    took_ms.push_back(took);
    if (after.switched == before.switched) worst_whole_ms = std::max(worst_whole_ms, took);
    most_faults = std::max(most_faults, after.faults - before.faults);
    benchmark::DoNotOptimize(l.data());
  }
  state.counters["worst_ms"] = verra::bench::percentile(took_ms, 1.0);
  state.counters["p99_ms"] = verra::bench::percentile(took_ms, 0.99);
  state.counters["worst_unswitched_ms"] = worst_whole_ms;
  state.counters["faults_max"] = static_cast<double>(most_faults);
  state.counters["budget_ms"] = 128.0 / kRate * 1000.0;
}
BENCHMARK(BM_StrumPiece)
    ->ArgsProduct({{0, 1, 2}, {8, 37}})
    ->ArgNames({"quality", "gap"})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
