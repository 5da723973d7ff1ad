// Time to generate reverb responses: the largest room (a cathedral at the longest decay, four
// responses of 14 s) and the first generator's longest pair.
#include <benchmark/benchmark.h>

#include "dsp/reverb_irs.h"

namespace {

// Every field is fixed except `character`, so the benchmarks differ only in character and in
// whatever fields they set afterwards.
fretverra_core::dsp::ReverbSpec spec(std::size_t character) {
  fretverra_core::dsp::ReverbSpec s;
  s.amount = 0.5;
  s.decay = 10.0;
  s.size = 1.0;
  s.predelay = 0.02;
  s.brightness = 0.5;
  s.character = character;
  return s;
}

void BM_RoomModelLargest(benchmark::State& state) {
  const auto s = spec(22);
  for (auto _ : state) {
    // The same rate and seed on every pass make each iteration produce the same response.
    auto irs = fretverra_core::reverb::room_model(s, 48000.0, 11);
    benchmark::DoNotOptimize(irs.responses.data());
  }
}

void BM_RoomModelStudio(benchmark::State& state) {
  // Overrides the decay and size with smaller values, giving a much shorter room than the largest
  // one for comparison.
  auto s = spec(6);
  s.decay = 0.9;
  s.size = 0.3;
  for (auto _ : state) {
    auto irs = fretverra_core::reverb::room_model(s, 48000.0, 11);
    benchmark::DoNotOptimize(irs.responses.data());
  }
}

void BM_FirstGeneratorLongestPair(benchmark::State& state) {
  const auto s = spec(0);
  for (auto _ : state) {
    // Left and right are generated by two separate calls that differ only in their salt, so the
    // pair costs two full generations.
    auto l = fretverra_core::reverb::first_generator(s, 48000.0, 11,
                                                     fretverra_core::reverb::FIRST_SALT_LEFT);
    auto r = fretverra_core::reverb::first_generator(s, 48000.0, 11,
                                                     fretverra_core::reverb::FIRST_SALT_RIGHT);
    benchmark::DoNotOptimize(l.data());
    benchmark::DoNotOptimize(r.data());
  }
}

}  // namespace

// The largest room runs exactly three iterations instead of letting the library choose how many.
BENCHMARK(BM_RoomModelLargest)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RoomModelStudio)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstGeneratorLongestPair)->Unit(benchmark::kMillisecond);
