// A restart's silence: from the delay box's change (set_delay) until the new player has
// rendered the default sound's first block, in Silent mode.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/core/app.h"

namespace {

namespace fs = std::filesystem;

void BM_RestartSilence(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("verra-bench-restart-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fretverra::live::LiveArgs args;
  args.silent = true;
  args.osc_in = 0;
  args.home = home / "data";
  args.settings = home / "settings.json";
  auto app = fretverra::live::App::create(args, {});
  if (!app) return state.SkipWithError(app.error().c_str());
  fretverra::live::App& a = **app;
  bool longer = false;
  for (auto _ : state) {
    a.set_delay(longer ? 0.04 : 0.03);
    longer = !longer;
    const auto& stats = *a.player->stats;
    while (stats.frames_rendered.load() == 0) std::this_thread::yield();
  }
  app->reset();
  fs::remove_all(home);
}
BENCHMARK(BM_RestartSilence)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
