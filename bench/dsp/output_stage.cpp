// The per-block cost of the real-time output stage: the equaliser and the limiter on one
// 1024-frame stereo block at 48 kHz.
#include <benchmark/benchmark.h>

#include <vector>

#include "base/random.h"
#include "dsp/eq.h"
#include "dsp/limiter.h"

namespace {

// 1024 frames at 48 kHz come to about 21.3 ms of audio per block.
constexpr double RATE = 48000.0;
constexpr std::size_t BLOCK = 1024;

// Fills one block with uniform noise in [-amplitude, amplitude]; a fixed seed gives the same block
// every time.
std::vector<float> noise(double amplitude, std::uint64_t seed) {
  verra::SplitMix64 rng(seed);
  std::vector<float> x(BLOCK);
  for (float& v : x) v = static_cast<float>(amplitude * (2.0 * rng.uniform() - 1.0));
  return x;
}

void BM_EqBlock(benchmark::State& state) {
  fretverra_core::eq::EqGains g;
  // Eight band gains in dB, mixing cuts and boosts so that every band does work.
  g.db = {3.0, -2.0, 1.0, -4.0, 2.0, 0.5, -1.0, 4.0};
  auto eq = fretverra_core::eq::Eq::make(g, RATE);
  const auto l0 = noise(0.3, 1), r0 = noise(0.3, 2);
  std::vector<float> l(BLOCK), r(BLOCK);
  for (auto _ : state) {
    // The untouched input is copied back before each pass, so the equaliser never runs on its own
    // output; the copies are inside the timed loop.
    l = l0;
    r = r0;
    eq->process(l, r);
    benchmark::DoNotOptimize(l.data());
  }
  state.counters["x_realtime"] =
      benchmark::Counter(BLOCK / RATE, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EqBlock);

void BM_LimiterBlock(benchmark::State& state) {
  auto lim = fretverra_core::loudness::Limiter::smoothed(RATE, 0.891f);
  const auto l0 = noise(1.5, 3), r0 = noise(1.5, 4);  // limiting all the time
  std::vector<float> l(BLOCK), r(BLOCK);
  for (auto _ : state) {
    // Fresh loud input on each pass keeps the limiter under the same load instead of working on
    // already limited samples.
    l = l0;
    r = r0;
    benchmark::DoNotOptimize(lim.run(l, r, 1.0f, 1.0f));
  }
  state.counters["x_realtime"] =
      benchmark::Counter(BLOCK / RATE, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LimiterBlock);

}  // namespace
