// What the player's renderer costs per 128-frame piece beyond the engine it plays (a fake that
// does next to nothing): 64 pending events, one falling due per piece with its key report,
// the gain and the live limiter (idle or limiting), peaks and statistics. Also what dropping a
// retired string engine costs the sound thread.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "app/player/renderer.h"
#include "engine/params.h"
#include "engine/stream/strings/string_engine.h"
#include "testing/fake_engine.h"

using fretverra_core::midi::EventKind;
using fretverra_core::stream::BLOCK;
namespace player = fretverra::player;

namespace {

void BM_RendererPiece(benchmark::State& state) {
  const std::size_t piece = 128;
  const double rate = 48000.0;
  verra::testing::FakeEngine::Options o;
  o.log = false;
  o.level = 0.2f;
  auto [ts, tr] = player::make_channel<player::TimedEvent>();
  auto [cs, cr] = player::make_channel<player::Cmd>();
  auto [rs, rr] = player::make_channel<player::Rec>();
  auto stats = std::make_shared<player::Stats>();
  auto keys = std::make_shared<player::Keys>();
  player::Renderer r(std::make_unique<verra::testing::FakeEngine>(o), std::move(tr), std::move(cr),
                     rate, stats, keys, player::Recorder(rs, rate), true);
  // 0: no limiter; 1: the limiter runs but the notes stay under its ceiling; 2: every note
  // makes it limit.
  if (state.range(0) == 0) r.limiter.reset();
  const uint8_t velocity = state.range(0) == 2 ? 90 : 20;
  uint64_t n = 0;
  auto next_event = [&] {
    const uint64_t at = r.rendered() + 64 * piece;
    const auto key = static_cast<uint8_t>(40 + n % 40);
    r.schedule(at + 17, 0, n % 2 ? EventKind::NoteOff(key) : EventKind::NoteOn(key, velocity));
    ++n;
  };
  for (int i = 0; i < 64; ++i) next_event();
  for (auto _ : state) {
    next_event();
    r.take();
    r.render(piece);
    r.done(piece);
    benchmark::DoNotOptimize(r.left().data());
    if (n % 4096 == 0) {
      state.PauseTiming();
      benchmark::DoNotOptimize(keys->at(r.rendered()));
      state.ResumeTiming();
    }
  }
  state.counters["pending"] = static_cast<double>(r.pending());
}
BENCHMARK(BM_RendererPiece)->ArgName("limiter")->Arg(1)->Arg(2)->Arg(0);

// The fake engine alone, for subtracting.
void BM_FakeEnginePiece(benchmark::State& state) {
  verra::testing::FakeEngine::Options o;
  o.log = false;
  o.level = 0.2f;
  verra::testing::FakeEngine e(o);
  std::vector<float> l(128), r(128);
  for (auto _ : state) {
    e.process_piece(l, r);
    benchmark::DoNotOptimize(l.data());
  }
}
BENCHMARK(BM_FakeEnginePiece);

// Dropping a string engine that has played a few notes, as the renderer does when a retired
// engine has rung out.
void BM_DropStringEngine(benchmark::State& state) {
  const double rate = 48000.0;
  fretverra_core::params::Params p;
  std::vector<float> l(BLOCK), r(BLOCK);
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<fretverra_core::stream::strings::StringEngine>(p, rate, 3);
    for (uint8_t k : {40, 45, 50, 55, 59, 64}) e->event_on(0, 0, EventKind::NoteOn(k, 100));
    for (int b = 0; b < 8; ++b) e->process(l, r);
    state.ResumeTiming();
    e.reset();
  }
}
BENCHMARK(BM_DropStringEngine)->Unit(benchmark::kMicrosecond)->Iterations(8);

}  // namespace
