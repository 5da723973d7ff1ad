// Loudness measurement, true peak and file levelling over long stereo files; the counter
// "x_realtime" is how many seconds of audio go through in one second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/random.h"
#include "dsp/file_level.h"
#include "dsp/loudness.h"

namespace {

constexpr double RATE = 48000.0;

struct Audio {
  std::vector<float> left, right;
};

// Notes as decaying bursts of coloured noise at varying levels, with rests: peaks come and go
// like played music, so the true-peak scan's skipping rule meets realistic material.
Audio make_audio(double seconds) {
  verra::SplitMix64 rng(2026);
  const std::size_t n = static_cast<std::size_t>(seconds * RATE);
  Audio a{std::vector<float>(n), std::vector<float>(n)};
  double env = 0.0, decay = 0.9999, lp_l = 0.0, lp_r = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 12000 == 0) {
      env = rng.uniform() < 0.15 ? 0.0 : 0.05 + 0.6 * rng.uniform();
      decay = 1.0 - 1.0 / (RATE * (0.1 + 0.5 * rng.uniform()));
    }
    env *= decay;
    lp_l += 0.2 * (2.0 * rng.uniform() - 1.0 - lp_l);
    lp_r += 0.2 * (2.0 * rng.uniform() - 1.0 - lp_r);
    a.left[i] = static_cast<float>(3.0 * env * lp_l);
    a.right[i] = static_cast<float>(3.0 * env * lp_r);
  }
  return a;
}

const Audio& ten_minutes() {
  static const Audio a = make_audio(600.0);
  return a;
}

void set_realtime(benchmark::State& state, double seconds) {
  state.counters["x_realtime"] =
      benchmark::Counter(seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Integrated10Min(benchmark::State& state) {
  const Audio& a = ten_minutes();
  for (auto _ : state)
    benchmark::DoNotOptimize(fretverra_core::loudness::integrated(a.left, a.right, RATE));
  set_realtime(state, 600.0);
}
BENCHMARK(BM_Integrated10Min)->Unit(benchmark::kMillisecond);

void BM_TruePeak10Min(benchmark::State& state) {
  const Audio& a = ten_minutes();
  for (auto _ : state)
    benchmark::DoNotOptimize(fretverra_core::loudness::true_peak_db(a.left, a.right));
  set_realtime(state, 600.0);
}
BENCHMARK(BM_TruePeak10Min)->Unit(benchmark::kMillisecond);

// Both measurements, as the command-line tool's loudness measurement makes them.
void BM_Measure10Min(benchmark::State& state) {
  const Audio& a = ten_minutes();
  for (auto _ : state) {
    benchmark::DoNotOptimize(fretverra_core::loudness::integrated(a.left, a.right, RATE));
    benchmark::DoNotOptimize(fretverra_core::loudness::true_peak_db(a.left, a.right));
  }
  set_realtime(state, 600.0);
}
BENCHMARK(BM_Measure10Min)->Unit(benchmark::kMillisecond);

// Levelling a three-minute file to -14 LUFS (copies, limiter passes and measurements).
void BM_FileLevelLufs3Min(benchmark::State& state) {
  const Audio src = make_audio(180.0);
  for (auto _ : state) {
    state.PauseTiming();
    Audio a = src;
    state.ResumeTiming();
    benchmark::DoNotOptimize(fretverra_core::loudness::FileLevel::Lufs(-14.0).apply(a.left, a.right, RATE));
  }
  set_realtime(state, 180.0);
}
BENCHMARK(BM_FileLevelLufs3Min)->Unit(benchmark::kMillisecond);

}  // namespace
