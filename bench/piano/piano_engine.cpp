// The piano engine's construction: a whole build at Draft and at Final with the body cache warm,
// the body cache cold and warm, and the modal renderer over 320 modes and 6 s at 48 kHz on one
// core and on the process-wide pool.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <vector>

#include "piano/dsp/body.h"
#include "piano/dsp/modal.h"
#include "piano/pool/work_pool.h"
#include "piano/stream/synth/engine.h"

namespace {

using ivorykit::render::QualityLevel;
using ivorykit::stream::synth::SynthEngine;

void construction(benchmark::State& state, QualityLevel q) {
  const ivorykit::params::Params p;
  (void)SynthEngine::new_with(p, 48000.0, q, 1, std::nullopt);  // warms the caches
  for (auto _ : state) {
    SynthEngine e = SynthEngine::new_with(p, 48000.0, q, 1, std::nullopt);
    benchmark::DoNotOptimize(e.output_gain);
  }
}
BENCHMARK_CAPTURE(construction, draft, QualityLevel::Draft)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(construction, final, QualityLevel::Final)->Unit(benchmark::kMillisecond);

// The soundboard's set at Final (1.2 s at 48 kHz) through the cache.
std::vector<ivorykit::model::Partial> board_set() {
  std::vector<ivorykit::model::Partial> modes;
  for (const auto& b : ivorykit::dsp::soundboard_modes(1, 1.0))
    modes.push_back({b.freq, b.amp, 6.9078 / b.t60, 0.0, 0.5});
  return modes;
}

void body_cache(benchmark::State& state, bool warm) {
  const auto modes = board_set();
  const std::size_t n = 57600;
  const auto folder = ivorykit::dsp::ir_cache_folder();
  if (!folder) {
    state.SkipWithError("no cache folder");
    return;
  }
  const auto file = *folder / ivorykit::dsp::ir_cache_name(modes, n, 48000.0);
  (void)ivorykit::dsp::modal_ir_cached(modes, n, 48000.0);
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      std::filesystem::remove(file);
      state.ResumeTiming();
    }
    auto x = ivorykit::dsp::modal_ir_cached(modes, n, 48000.0);
    benchmark::DoNotOptimize(x.data());
  }
}
BENCHMARK_CAPTURE(body_cache, cold, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(body_cache, warm, true)->Unit(benchmark::kMillisecond);

void modal_ir_320(benchmark::State& state, bool all_cores) {
  const auto modes = ivorykit::dsp::body_modes(320, 1.0, 3.0, 1.0, 7);
  ivorykit::pool::WorkPool one(0);
  ivorykit::pool::WorkPool& pool = all_cores ? ivorykit::pool::WorkPool::shared() : one;
  for (auto _ : state) {
    auto x = ivorykit::dsp::modal_ir(modes, 6 * 48000, 48000.0, pool);
    benchmark::DoNotOptimize(x.data());
  }
  state.counters["threads"] = double(pool.threads() + 1);
}
BENCHMARK_CAPTURE(modal_ir_320, one_core, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(modal_ir_320, all_cores, true)->Unit(benchmark::kMillisecond);

}  // namespace
