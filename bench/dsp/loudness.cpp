// Loudness measurement, true peak and file levelling over long stereo files; the counter
// "x_realtime" is how many seconds of audio go through in one second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "dsp/file_level.h"
#include "dsp/loudness.h"
#include "testing/music_noise.h"

namespace {

constexpr double RATE = 48000.0;

using Audio = verra::testing::StereoNoise;

Audio make_audio(double seconds) {
  return verra::testing::music_noise(static_cast<std::size_t>(seconds * RATE), RATE, 2026);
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
    benchmark::DoNotOptimize(
        fretverra_core::loudness::FileLevel::Lufs(-14.0).apply(a.left, a.right, RATE));
  }
  set_realtime(state, 180.0);
}
BENCHMARK(BM_FileLevelLufs3Min)->Unit(benchmark::kMillisecond);

}  // namespace
