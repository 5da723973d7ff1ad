// Oscillator-samples per second of string voices, on the AVX2 and the portable kernels, for a
// steady voice (steps cached) and a gliding one (every tick recomputes every step).
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/cpu.h"
#include "base/fpmode.h"
#include "engine/stream/strings/voice.h"

namespace {

using fretverra_core::pluck::Partial;
using fretverra_core::pluck::Pluck;
using fretverra_core::stream::strings::Voice;

constexpr double kRate = 48000.0;

// 48 partials (96 oscillators) that barely decay, so nothing is pruned while measuring.
Pluck bench_pluck(double glide) {
  Pluck p;
  for (int k = 1; k <= 48; ++k) p.partials.push_back(Partial{55.0 * k, 1.0 / k, 1e-3});
  p.double_share = 0.4;
  p.polar_ratio = 1.0003;
  p.double_ratio = 1.5;
  p.glide = glide;
  p.release = 0.2;
  return p;
}

void run(benchmark::State& state, bool portable, bool gliding) {
  verra::FlushGuard ftz;
  verra::force_portable(portable);
  if (!portable && !verra::use_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  Voice v(33, 0, bench_pluck(gliding ? 0.01 : 0.0));
  v.glide.rate = gliding ? 1e-6 : 0.0;  // keeps gliding (and so recomputing) all the time
  std::vector<double> buf(1024);
  v.render_whole(buf, kRate);
  for (auto _ : state) {
    v.render_whole(buf, kRate);
    benchmark::DoNotOptimize(buf.data());
    if (gliding) v.glide.amount = 0.01 * (1.0 + 1e-9 * static_cast<double>(v.age % 7));
  }
  state.counters["osc_samples/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(v.oscs.size() * buf.size()),
      benchmark::Counter::kIsRate);
  verra::force_portable(false);
}

void BM_VoiceSteadyAvx2(benchmark::State& s) { run(s, false, false); }
void BM_VoiceSteadyPortable(benchmark::State& s) { run(s, true, false); }
void BM_VoiceGlidingAvx2(benchmark::State& s) { run(s, false, true); }
void BM_VoiceGlidingPortable(benchmark::State& s) { run(s, true, true); }

BENCHMARK(BM_VoiceSteadyAvx2);
BENCHMARK(BM_VoiceSteadyPortable);
BENCHMARK(BM_VoiceGlidingAvx2);
BENCHMARK(BM_VoiceGlidingPortable);

}  // namespace
