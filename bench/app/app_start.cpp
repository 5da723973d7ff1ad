// The window program's application object from its options to the first engine playing, in
// Silent mode with the default sound and a fresh settings file.
//
// BM_AppStart: App::create until the sound thread has rendered its first block; the counter
// first_ms is the first start of the process (its caches in memory still empty; the files of
// the disk caches warm from earlier runs), the time per iteration the mean of all.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "app/core/app.h"
#include "app/product.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_AppStart(benchmark::State& state) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  const auto folder =
      std::filesystem::temp_directory_path() / ("app_start_bench_" + std::to_string(::getpid()));
  double first_ms = -1.0;
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    fretverra::live::LiveArgs args;
    args.silent = true;
    args.osc_in = 0;
    args.settings = folder / "settings.json";
    args.home = folder;
    const auto began = Clock::now();
    auto app = fretverra::live::App::create(args, {});
    if (!app) {
      state.SkipWithError(app.error().c_str());
      break;
    }
    while ((*app)->player->stats->frames_rendered.load() == 0) {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - began).count();
    if (first_ms < 0.0) first_ms = ms;
    state.SetIterationTime(ms / 1000.0);
    state.PauseTiming();
    app->reset();
    state.ResumeTiming();
  }
  std::filesystem::remove_all(folder);
  state.counters["first_ms"] = first_ms;
}
BENCHMARK(BM_AppStart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
