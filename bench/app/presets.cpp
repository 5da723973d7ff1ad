// Reading preset texts: a plain built-in, a layered one, long arrays, and the touch text.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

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

// 200,000 empty objects in one array: under an unknown key the text reads (the array is
// ignored), as "layers" it is refused for its length. Both take time linear in the text.
static std::string long_array(std::string_view key) {
  std::string text = "{\"" + std::string(key) + "\": [";
  for (int i = 0; i < 200000; ++i) text += i == 0 ? "{}" : ",{}";
  return text + "]}";
}

static void BM_ReadLongArrayUnderUnknownKey(benchmark::State& state) {
  const std::string text = long_array("unknown");
  for (auto _ : state) benchmark::DoNotOptimize(fretverra::preset_layers(text, "bench", "default"));
}
BENCHMARK(BM_ReadLongArrayUnderUnknownKey)->Unit(benchmark::kMillisecond);

static void BM_RefuseLongLayerList(benchmark::State& state) {
  const std::string text = long_array("layers");
  for (auto _ : state) benchmark::DoNotOptimize(fretverra::preset_layers(text, "bench", "default"));
}
BENCHMARK(BM_RefuseLongLayerList)->Unit(benchmark::kMillisecond);

// 63 MB of preset text: refused from its length (in memory) or its file's size, unparsed and,
// for the file (sparse here), unread.
static void BM_RefuseLargePresetText(benchmark::State& state) {
  const std::string text(std::size_t(63) << 20, '[');
  for (auto _ : state) benchmark::DoNotOptimize(fretverra::preset_layers(text, "bench", "default"));
}
BENCHMARK(BM_RefuseLargePresetText);

static void BM_RefuseLargePresetFile(benchmark::State& state) {
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("bench-large-preset." + std::to_string(::getpid()) + ".json");
  std::ofstream(path).flush();
  std::filesystem::resize_file(path, std::uintmax_t(63) << 20);
  for (auto _ : state) benchmark::DoNotOptimize(fretverra::load_preset_layers(path, "default"));
  std::filesystem::remove(path);
}
BENCHMARK(BM_RefuseLargePresetFile);
