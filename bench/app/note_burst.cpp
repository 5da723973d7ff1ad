// A burst of 100,000 note-ons on one tick rendered as the render subcommand does it (engine
// build with the draft quality, offline render, packaging): the work stays bounded however many
// notes arrive at once.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "app/product.h"
#include "app/render/render_steps.h"

namespace {

void BM_NoteBurst(benchmark::State& state) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  const auto notes = static_cast<std::size_t>(state.range(0));
  std::vector<fretverra_core::midi::Event> events;
  events.reserve(notes);
  for (std::size_t i = 0; i < notes; ++i) {
    const auto key = static_cast<std::uint8_t>(28 + i % 60);
    events.push_back({fretverra_core::midi::EventKind::NoteOn(key, 100), 0.0, 0});
  }
  fretverra::SoundArgs sound;
  sound.quality = fretverra::Quality::Draft;
  const auto source = fretverra::sound_source();
  auto params = source.params(sound);
  if (!params) return state.SkipWithError(params.error().c_str());
  for (auto _ : state) {
    auto engine = source.engine(sound, *params, 48000.0);
    if (!engine) return state.SkipWithError(engine.error().c_str());
    auto channels = fretverra::render_offline_timed(**engine, events, 48000.0, 15.0, nullptr);
    auto piece = fretverra_core::stream::package(std::move(channels), 0.0, notes, 48000);
    benchmark::DoNotOptimize(piece.left.data());
  }
}
BENCHMARK(BM_NoteBurst)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
