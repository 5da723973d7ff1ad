// Recordings: Render to audio of the demo song (engine builds, offline render, levelling, FLAC
// file) as a multiple of real time for the default sound and a layered preset; writing a
// 10-minute take as its FLAC and MIDI files.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>

#include "app/audio/take_files.h"
#include "app/core/renders.h"
#include "app/product.h"
#include "app/sound_args.h"
#include "base/random.h"
#include "base/result.h"
#include "bench/repository.h"

namespace {

namespace fs = std::filesystem;

constexpr std::array<const char*, 2> PRESETS{"default", "Octave Double"};

fs::path scratch(const char* name) {
  fs::path p = fs::temp_directory_path() / ("verra-bench-" + std::string(name) + "-" +
                                                   std::to_string(::getpid()));
  fs::remove_all(p);
  return p;
}

void BM_RenderDemoToFlac(benchmark::State& state) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  fretverra::live::RenderJob job;
  job.midi_file = bench_support::demo_song();
  job.recordings = scratch("render");
  job.name_word = "demo";
  fretverra::SoundArgs sound;
  sound.preset = PRESETS[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(sound.preset);
  auto chosen = sound.chosen();
  if (!chosen) return state.SkipWithError(chosen.error().c_str());
  if (*chosen) {
    for (const auto& layer : (*chosen)->layers) {
      job.layers.push_back({layer.slot, layer.params, layer.settings, false});
    }
  } else {
    auto params = sound.player_params();
    if (!params) return state.SkipWithError(params.error().c_str());
    job.layers.push_back({0, *params, {}, false});
  }
  // One render before the timing, as the window program renders: its live engine has built the
  // sound once already, so the tables and plans the build makes are there. The cold render's
  // speed is kept as a counter of its own.
  const auto render = [&job](double& audio, double& wall) -> verra::Status {
    const auto start = std::chrono::steady_clock::now();
    auto done = fretverra::live::render_to_flac(job);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!done) return verra::err(done.error());
    const auto at = done->message.find("folder (");
    const std::string len = done->message.substr(at + 8, done->message.find_first_of(",)", at) - at - 8);
    audio += std::stod(len.substr(0, len.find(':'))) * 60.0 + std::stod(len.substr(len.find(':') + 1));
    return {};
  };
  double cold_audio = 0.0, cold_wall = 0.0;
  if (auto s = render(cold_audio, cold_wall); !s) return state.SkipWithError(s.error().c_str());
  double audio_seconds = 0.0, wall_seconds = 0.0;
  for (auto _ : state) {
    if (auto s = render(audio_seconds, wall_seconds); !s) return state.SkipWithError(s.error().c_str());
  }
  fs::remove_all(job.recordings);
  state.counters["x_realtime"] = audio_seconds / wall_seconds;
  state.counters["x_realtime_cold"] = cold_audio / cold_wall;
}
BENCHMARK(BM_RenderDemoToFlac)
    ->DenseRange(0, PRESETS.size() - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

void BM_WriteTenMinuteTake(benchmark::State& state) {
  constexpr double rate = 48000.0;
  fretverra::live::Take take;
  verra::SplitMix64 random(7);
  const std::size_t frames = std::size_t(600.0 * rate);
  // A played-like signal: decaying tones, a new one every half second, with a little noise.
  for (std::size_t at = 0; at < frames; at += 512) {
    std::vector<float> chunk(1024);
    for (std::size_t i = 0; i < 512; ++i) {
      const double t = double(at + i) / rate;
      const double since = std::fmod(t, 0.5);
      const double x = 0.4 * std::sin(2.0 * M_PI * (110.0 + 55.0 * std::floor(t * 2.0)) * t) *
                           std::exp(-4.0 * since) +
                       1e-4 * (double(random.next_u64() >> 11) * 0x1p-53 - 0.5);
      chunk[2 * i] = float(x);
      chunk[2 * i + 1] = float(0.9 * x);
    }
    take.sound.push_back(std::move(chunk));
  }
  for (std::uint64_t n = 0; n < 1200; ++n) {
    take.events.push_back({n * 24000, 0, fretverra_core::midi::EventKind::NoteOn(uint8_t(40 + n % 40), 90)});
    take.events.push_back({n * 24000 + 20000, 0, fretverra_core::midi::EventKind::NoteOff(uint8_t(40 + n % 40))});
  }
  const fs::path folder = scratch("take");
  for (auto _ : state) {
    auto saved = fretverra::live::save_take(take, 0, rate, folder, state.range(0) ? fretverra_core::loudness::FileLevel::Engine() : fretverra_core::loudness::FileLevel{});
    if (!saved) return state.SkipWithError(saved.error().c_str());
    state.PauseTiming();
    fs::remove_all(folder);
    state.ResumeTiming();
  }
  fs::remove_all(folder);
}
BENCHMARK(BM_WriteTenMinuteTake)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
