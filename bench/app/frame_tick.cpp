// The window's per-frame update in Silent mode, when no worker delivers anything.
//
// BM_FrameTick/idle: one slot, nothing open.
// BM_FrameTick/busy: four slots on, a MIDI file playing, the OSC service listening and the
// recorder and the keyboard take recording.
// Each frame is timed on its own; the p50 and p99 counters are in microseconds. Goal: p99
// under 0.2 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "app/core/app.h"
#include "app/core/composer/osc_start.h"
#include "app/product.h"
#include "bench/percentile.h"
#include "testing/smf_builder.h"

namespace {

using fretverra::live::App;

std::filesystem::path bench_folder() {
  return std::filesystem::temp_directory_path() / ("frame_bench_" + std::to_string(::getpid()));
}

// A song of a note every quarter second on two channels, ten minutes long.
std::filesystem::path long_song(const std::filesystem::path& folder) {
  verra::testing::TrackBuilder track;
  for (int i = 0; i < 2400; ++i) {
    track.note_on(i == 0 ? 0 : 120, std::uint8_t(i % 2), std::uint8_t(40 + i % 24), 90)
        .note_off(120, std::uint8_t(i % 2), std::uint8_t(40 + i % 24));
  }
  track.end();
  verra::testing::SmfBuilder f(0, 1, 480);
  f.track(track);
  auto path = folder / "long.mid";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(f.bytes().data()), std::streamsize(f.bytes().size()));
  return path;
}

void settle(App& app) {
  while (!app.sound.builds.empty()) {
    app.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  app.tick();
}

void BM_FrameTick(benchmark::State& state) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  const bool busy = state.range(0) == 1;
  state.SetLabel(busy ? "busy" : "idle");
  const auto folder = bench_folder();
  std::filesystem::create_directories(folder);
  fretverra::live::LiveArgs args;
  args.silent = true;
  args.osc_in = busy ? std::uint16_t(20000 + ::getpid() % 20000) : 0;
  args.settings = folder / "settings.json";
  args.home = folder;
  fretverra::live::Platform platform;
  platform.osc_listen = fretverra::live::osc_listen();
  auto created = App::create(args, std::move(platform));
  if (!created) {
    state.SkipWithError(created.error().c_str());
    return;
  }
  App& app = **created;
  settle(app);
  if (busy) {
    for (std::size_t s = 1; s < 4; ++s) app.toggle_layer(s);
    settle(app);
    app.load_file(long_song(folder), true);
    app.record();
    app.take_record();
  }
  // Past the first second, so that the once-a-second duties run at their pace.
  for (int i = 0; i < 100; ++i) {
    app.tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::vector<double> micros;
  micros.reserve(100000);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    app.tick();
    const auto t1 = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  state.counters["p50_us"] = verra::bench::percentile(micros, 0.5);
  state.counters["p99_us"] = verra::bench::percentile(micros, 0.99);
  // What the frame had to look after.
  state.counters["osc"] = app.composer.osc ? 1 : 0;
  state.counters["playing"] = app.files.file_play && app.files.file_play->transport ? 1 : 0;
  state.counters["slots"] = double(std::count_if(app.sound.slots.begin(), app.sound.slots.end(),
                                                 [](const auto& s) { return s.in_use; }));
  created->reset();
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_FrameTick)->Arg(0)->Arg(1)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
