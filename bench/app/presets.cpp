// Reading preset texts: a plain built-in, a layered one, and the touch text.
#include <benchmark/benchmark.h>

#include "app/preset_text.h"
#include "app/presets.h"
#include "app/touch.h"

static void read_stored(benchmark::State& state, std::size_t index) {
  std::string_view text = fretverra::detail::stored_preset_texts()[index];
  for (auto _ : state) benchmark::DoNotOptimize(fretverra::preset_layers(text, "bench", "default"));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(text.size()));
}

static void BM_ReadPlainPreset(benchmark::State& state) { read_stored(state, 0); }
BENCHMARK(BM_ReadPlainPreset);

static void BM_ReadLayeredPreset(benchmark::State& state) { read_stored(state, 5); }
BENCHMARK(BM_ReadLayeredPreset);

static void BM_BuiltInListOfOneProduct(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fretverra::detail::built_ins_of("FretVerra"));
}
BENCHMARK(BM_BuiltInListOfOneProduct);

static void BM_TouchFromText(benchmark::State& state) {
  const std::string text = fretverra::touch::Touch{}.text();
  for (auto _ : state) benchmark::DoNotOptimize(fretverra::touch::Touch::from_text(text));
}
BENCHMARK(BM_TouchFromText);
