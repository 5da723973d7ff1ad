// Cost of a note start's pluck (on the sound thread) and of building the body response (at
// engine construction).
#include <benchmark/benchmark.h>

#include "engine/params.h"
#include "engine/stream/strings/body.h"
#include "engine/stream/strings/noises.h"
#include "engine/stream/strings/pluck.h"

namespace {

using fretverra_core::params::Params;
using fretverra_core::pluck::Setup;
using fretverra_core::pluck::Stroke;

void BM_PluckWith(benchmark::State& state) {
  Params p;
  (void)p.set("pick_attack", 1.0);
  (void)p.set("low_fast", 0.3);
  (void)p.set("body_mix", 0.5);
  (void)p.set("body_modes", 2.0);
  // The Setup is built once, outside the timed loop, so only pluck_with itself is measured.
  const Setup s(p.values);
  uint8_t key = 40;
  for (auto _ : state) {
    auto pl = s.pluck_with(key, 100, 0, 48000.0, Stroke{});
    benchmark::DoNotOptimize(pl.partials.data());
    // The key steps 40, 41, …, 52 and then wraps to 40, so 13 keys share the time.
    key = key == 52 ? 40 : key + 1;
  }
}
BENCHMARK(BM_PluckWith)->Unit(benchmark::kMicrosecond);

void BM_BodyResponse(benchmark::State& state) {
  Params p;
  (void)p.set("body_modes", static_cast<double>(state.range(0)));
  (void)p.set("body_ring", 0.6);
  for (auto _ : state) {
    auto ir = fretverra_core::body::response_at(p.values, 48000.0, 1, false);
    benchmark::DoNotOptimize(ir.data());
  }
}
BENCHMARK(BM_BodyResponse)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Squeak(benchmark::State& state) {
  const Setup s(Params().values);
  // The squeaks are prepared once before the loop, so their preparation cost stays out of the
  // timing.
  fretverra_core::stream::strings::prepare_squeaks(48000.0, 0.5);
  fretverra_core::stream::strings::NoiseContext cx;
  cx.finger_noise = 0.5;
  // The context points at s, which outlives the loop.
  cx.setup = &s;
  for (auto _ : state) {
    fretverra_core::stream::strings::squeak(cx, 0, 0.0, 5.0, 0.15, true);
    // Emptying the noise list after each call returns the context to the same state, so every
    // iteration times one squeak added to an empty list.
    cx.noises.clear();
  }
}
BENCHMARK(BM_Squeak)->Unit(benchmark::kMicrosecond);

}  // namespace
