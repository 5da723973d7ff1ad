// Wall time of the velocity dynamics calibration: what building a sound with `dynamics` above 0
// costs the first time (three keys rendered and measured on three threads), at 48 kHz, for the
// default sound and for a four-string bass with a brighter pluck. The first run in a process
// also pays for the one-time tables the engines share.
#include <benchmark/benchmark.h>

#include "engine/params.h"
#include "engine/stream/strings/dynamics.h"

namespace dyn = fretverra_core::stream::dynamics;
using fretverra_core::params::Params;

namespace {

void BM_Calibration(benchmark::State& state) {
  Params p;
  (void)p.set("dynamics", 30);
  if (state.range(0) == 1) {
    (void)p.set("string_count", 4);
    (void)p.set("string_low", 28);
    (void)p.set("pluck_soft", 0.1);
  }
  const Params key_set = dyn::key_params(p);
  double level1 = 0.0;
  for (auto _ : state) {
    const dyn::Levels lv = dyn::measure(key_set, 48000.0, 0);
    level1 = lv[1];
  }
  state.counters["range_dB"] = -level1;  // velocity 1 below velocity 127
}
BENCHMARK(BM_Calibration)
    ->ArgName("sound")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
