// Name lookups, curves at a key, and recognising a selection.
#include <benchmark/benchmark.h>

#include "engine/params.h"
#include "engine/selections.h"

using fretverra_core::params::Params;

// Each iteration times one static lookup of the name "dynamics"; DoNotOptimize keeps the otherwise
// unused result from being dropped.
static void BM_IndexLastRow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(Params::index("dynamics"));
}
BENCHMARK(BM_IndexLastRow);

static void BM_Set(benchmark::State& state) {
  Params p;
  // The same name and value are set on every iteration, so this times repeated writes of one
  // parameter.
  for (auto _ : state) benchmark::DoNotOptimize(p.set("reverb_brightness", 0.4).ok());
}
BENCHMARK(BM_Set);

static void BM_AtKeyFourCurves(benchmark::State& state) {
  Params p;
  (void)p.apply_curve("string_sustain=1,2,3,4,5,6,7,8");
  (void)p.apply_curve("string_hf=10,20,30,40,50,60,70,80");
  (void)p.apply_curve("pluck_soft=0.1,0,0,0,0,0,0,-0.1");
  (void)p.apply_curve("pluck_point=0.01,0,0,0,0,0,0,-0.01");
  // Masking with 127 cycles the key through 0 to 127 and back (127 + 1 = 128, and 128 & 127 = 0),
  // so the time is spread over all 128 keys rather than one.
  int key = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(p.at_key(std::uint8_t(key)));
    key = (key + 1) & 127;
  }
}
BENCHMARK(BM_AtKeyFourCurves);

static void BM_SpaceCurrent(benchmark::State& state) {
  Params p;
  const auto& space = fretverra_core::selections::space();
  space.apply(*space.find("Cavern"), p);  // the last row: every row is tried
  for (auto _ : state) benchmark::DoNotOptimize(space.current(p));
}
BENCHMARK(BM_SpaceCurrent);

static void BM_FindByPlainName(benchmark::State& state) {
  const auto& space = fretverra_core::selections::space();
  // The uppercase spelling of the row applied above is looked up on every iteration.
  for (auto _ : state) benchmark::DoNotOptimize(space.find("CAVERN"));
}
BENCHMARK(BM_FindByPlainName);
