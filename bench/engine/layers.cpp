// What the layer mixer itself costs per 128-frame piece: engines that do next to nothing, so
// the time is routing, gain ramps, mixing, halls without rooms and, with two or more sounding
// layers, handing engines to the pool and waiting for it. Also whole blocks with short-lived
// threads for comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "base/threads.h"
#include "engine/stream/layers/layer_mix.h"
#include "engine/tests/test_engines.h"

using fretverra_core::midi::EventKind;
using fretverra_core::stream::BLOCK;
using fretverra_core::stream::layers::LayerMix;
using fretverra_core::stream::layers::LayerSettings;
using fretverra_core::stream::testing::SteadyEngine;

namespace {

// Arguments: layers, halls (0/1), frames per call (128 pieces or 1024 blocks), and whether
// every engine renders on the calling thread (the mixing alone, without handing out work).
void BM_MixerPerCall(benchmark::State& state) {
  // As the player does: the sound thread and every layer thread at raised priority (best
  // effort; FRETVERRA_NO_RT=1 leaves them as they are).
  fretverra_core::stream::SOUND_THREAD_START.set(verra::raise_thread_priority);
  verra::raise_thread_priority();
  const auto layers = static_cast<std::size_t>(state.range(0));
  const bool halls = state.range(1) != 0;
  const auto frames = static_cast<std::size_t>(state.range(2));
  LayerMix mix(48000.0);
  mix.render_on_calling_thread(state.range(3) != 0);
  for (std::size_t s = 0; s < layers; ++s) {
    LayerSettings set;
    set.level_db = s == 0 ? 0.0f : -3.0f;
    mix.set(s, std::make_unique<SteadyEngine>(halls), set);
  }
  if (halls) mix.shared_room = {0b11111, 0};
  if (frames < BLOCK) (void)mix.pieces();
  std::vector<float> l(BLOCK), r(BLOCK);
  for (auto _ : state) {
    if (frames < BLOCK) {
      mix.process_piece(std::span<float>(l.data(), frames), std::span<float>(r.data(), frames));
    } else {
      mix.process(l, r);
    }
    benchmark::DoNotOptimize(l.data());
  }
  state.SetLabel(frames < BLOCK ? "pieces" : "blocks");
}
BENCHMARK(BM_MixerPerCall)
    ->ArgNames({"layers", "halls", "frames", "one_thread"})
    ->Args({1, 0, 128, 0})
    ->Args({1, 1, 128, 0})
    ->Args({5, 0, 128, 1})
    ->Args({5, 1, 128, 1})
    ->Args({2, 0, 128, 0})
    ->Args({3, 1, 128, 0})
    ->Args({5, 1, 128, 0})
    ->Args({2, 0, 1024, 0})
    ->Args({5, 1, 1024, 0})
    ->UseRealTime();

}  // namespace
