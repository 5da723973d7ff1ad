// Render speed of the demo song at 48 kHz as the render subcommand does it (engine build,
// offline render, packaging), as a multiple of real time: the bass's default sound, a sound
// through the valve amplifier, and a layered sound.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <filesystem>

#include "app/product.h"
#include "app/render/render_steps.h"
#include "bench/repository.h"

namespace {

// The benchmark's argument indexes this array through DenseRange, so each name here gets its own
// run.
constexpr std::array<const char*, 3> PRESETS{"default", "Freight Train", "Octave Double"};

void BM_RenderDemo(benchmark::State& state) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  const auto demo = bench_support::demo_song();
  // The demo song is read and parsed once, outside the timing; a failure at either step skips the
  // run with its message.
  auto performance = fretverra::read_performance(demo);
  if (!performance) return state.SkipWithError(performance.error().c_str());
  auto parsed = fretverra::read_events(*performance, demo, std::nullopt);
  if (!parsed) return state.SkipWithError(parsed.error().c_str());
  fretverra::SoundArgs sound;
  sound.preset = PRESETS[static_cast<std::size_t>(state.range(0))];
  state.SetLabel(sound.preset);
  const auto source = fretverra::sound_source();
  // The sound's params are resolved once; a build from them happens inside each timed pass.
  auto params = source.params(sound);
  if (!params) return state.SkipWithError(params.error().c_str());

  constexpr double rate = 48000.0;
  double audio_seconds = 0.0, wall_seconds = 0.0;
  for (auto _ : state) {
    // The clock starts before the engine build, so every pass pays for a fresh build as well as
    // the render and packaging.
    const auto start = std::chrono::steady_clock::now();
    auto engine = source.engine(sound, *params, rate);
    if (!engine) return state.SkipWithError(engine.error().c_str());
    auto channels = fretverra::render_offline_timed(**engine, parsed->events, rate, 15.0, nullptr);
    auto piece =
        fretverra_core::stream::package(std::move(channels), fretverra::last_time(parsed->events),
                                        fretverra::count_notes(parsed->events), 48000);
    wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The packaged piece's duration_seconds is what counts as audio time.
    audio_seconds += piece.duration_seconds;
    benchmark::DoNotOptimize(piece.left.data());
  }
  // audio_s is the mean audio length per pass. x_realtime divides summed audio by summed wall
  // time: 60 s of audio in 2 s of wall time reads 30.
  state.counters["audio_s"] = audio_seconds / static_cast<double>(state.iterations());
  state.counters["x_realtime"] = audio_seconds / wall_seconds;
}
BENCHMARK(BM_RenderDemo)
    ->DenseRange(0, PRESETS.size() - 1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
