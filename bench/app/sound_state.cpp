// The window's side of shaping the sound, in Silent mode.
//
// BM_KnobMoveAndBuildStart: one knob move (set_knob_to) and the start of its build thread
// (start_build_slot), as the window's thread pays for them; the build itself runs elsewhere
// and is collected outside the timing. Goal: well under 0.2 ms.
// BM_BuildAfterKnob/<sound>: the engine build that follows a knob change, caches warm: the
// default sound, "Freight Train" and the layered "Octave Double" (every layer). Goal: 150 ms.
// BM_PresetOrder: preset_order over a presets folder of 1000 files. Goal: under 5 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/core/app.h"
#include "app/presets.h"
#include "app/product.h"

namespace {

using fretverra::live::App;

std::filesystem::path bench_folder(const char* name) {
  return std::filesystem::temp_directory_path() / (std::string(name) + std::to_string(::getpid()));
}

std::unique_ptr<App> silent_app(const std::filesystem::path& folder) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  fretverra::live::LiveArgs args;
  args.silent = true;
  args.osc_in = 0;
  args.settings = folder / "settings.json";
  args.home = folder;
  auto app = App::create(args, {});
  if (!app) return nullptr;
  return std::move(*app);
}

void wait_builds(App& app) {
  while (!app.sound.builds.empty()) {
    app.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void BM_KnobMoveAndBuildStart(benchmark::State& state) {
  const auto folder = bench_folder("knob_bench_");
  auto app = silent_app(folder);
  if (!app) {
    state.SkipWithError("no application");
    return;
  }
  double v = 0.15;
  for (auto _ : state) {
    v = v > 0.3 ? 0.15 : v + 0.01;
    app->set_knob_to("pluck_point", v, false);
    app->start_build_slot(app->sound.edited);
    state.PauseTiming();
    wait_builds(*app);
    state.ResumeTiming();
  }
  app.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_KnobMoveAndBuildStart)->Iterations(30)->Unit(benchmark::kMicrosecond);

void BM_BuildAfterKnob(benchmark::State& state) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  const char* names[] = {"default", "Freight Train", "Octave Double"};
  const std::string name = names[state.range(0)];
  state.SetLabel(name);
  std::vector<fretverra_core::params::Params> sounds;
  if (name == "default") {
    sounds.push_back(*fretverra::player_preset("default"));
  } else {
    for (const auto& b : fretverra::built_ins()) {
      if (b.name != name) continue;
      auto read = fretverra::preset_layers(b.text, b.name, "default");
      if (!read) break;
      for (auto& l : read->layers) sounds.push_back(l.params);
    }
  }
  if (sounds.empty()) {
    state.SkipWithError("no such preset");
    return;
  }
  fretverra::EngineSpec spec;
  double v = 0.15;
  for (const auto& s : sounds) (void)spec.build(s, 48000.0);  // warm the caches
  for (auto _ : state) {
    v = v > 0.3 ? 0.15 : v + 0.01;
    for (auto s : sounds) {
      (void)s.set("pluck_point", v);
      auto engine = spec.build(s, 48000.0);
      benchmark::DoNotOptimize(engine);
    }
  }
}
BENCHMARK(BM_BuildAfterKnob)->DenseRange(0, 2)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_PresetOrder(benchmark::State& state) {
  const auto folder = bench_folder("order_bench_");
  auto app = silent_app(folder);
  if (!app) {
    state.SkipWithError("no application");
    return;
  }
  std::filesystem::create_directories(folder / "presets");
  for (int i = 0; i < 1000; ++i) {
    std::ofstream(folder / "presets" / ("Preset " + std::to_string(i) + ".json")) << "{}";
  }
  for (auto _ : state) {
    auto order = app->preset_order();
    benchmark::DoNotOptimize(order);
  }
  app.reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_PresetOrder)->Unit(benchmark::kMillisecond);

}  // namespace
