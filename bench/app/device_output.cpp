// The live player through the shared output on a real sound server, paced by the server.
//
// BM_SharedSoak/0 (the desktop's sound server) and BM_SharedSoak/1 (JACK): the upright bass with
// the valve amplifier on, eight voices struck every second, for FRETVERRA_DEVICE_SOAK_SECONDS
// seconds (60 for the hour's minute; skipped when unset), with the render-ahead delay that
// gives 128-frame pieces: underruns after the start, late events, the load (per mille of real
// time) and the device's largest pull. Needs a running server (PulseAudio's null sink, or
// `jackd -d dummy -p 64` for 64-frame periods).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/devices/rtaudio_shared.h"
#include "app/engine_spec.h"
#include "app/player/player.h"
#include "app/preset_text.h"
#include "app/presets.h"
#include "app/product.h"
#include "bench/app/soak.h"

using fretverra_core::midi::EventKind;
namespace player = fretverra::player;
namespace shared_out = fretverra::shared_out;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

void BM_SharedSoak(benchmark::State& state) {
  const char* env = std::getenv("FRETVERRA_DEVICE_SOAK_SECONDS");
  const double seconds = env ? std::atof(env) : 0.0;
  if (!(seconds > 0.0)) {
    state.SkipWithError("set FRETVERRA_DEVICE_SOAK_SECONDS (60 for a minute)");
    return;
  }
  const auto host = state.range(0) == 0 ? shared_out::Host::Pulse : shared_out::Host::Jack;
  const player::Outputs outputs{shared_out::shared_output(host), {}};
  verra::Result<double> rate = player::output_rate(player::OutputMode::Shared, 0, outputs);
  if (!rate) {
    state.SkipWithError(rate.error().c_str());
    return;
  }
  (void)fretverra::product::CURRENT.set(fretverra::product::BASS);  // LowVerra: the bass
  std::optional<fretverra_core::params::Params> params;
  for (const fretverra::BuiltIn& b : fretverra::built_ins()) {
    if (b.name != "Upright Bass") continue;
    verra::Result<fretverra::PresetLayers> layers = fretverra::preset_layers(b.text, b.name, "default");
    if (layers) params = layers->layers.front().params;
  }
  if (!params) {
    std::string names;
    for (const fretverra::BuiltIn& b : fretverra::built_ins()) names += b.name + ";";
    state.SkipWithError(("no upright bass preset: " + names).c_str());
    return;
  }
  if (verra::Status on = params->set("amp_on", 1.0); !on) {
    state.SkipWithError(on.error().c_str());
    return;
  }
  auto engine = fretverra::EngineSpec{}.build(*params, *rate);
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  auto started = player::Player::start(std::move(*engine), 0.02, player::OutputMode::Shared, 0, outputs);
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  player::Player& p = **started;
  verra::bench::soak(state, p, seconds, [&p](int s, uint64_t at) {
    for (uint64_t i = 0; i < 8; ++i) {
      p.events.send({at + 240 * i, 0,
                     EventKind::NoteOn(static_cast<uint8_t>(28 + 5 * i + s % 5),
                                       static_cast<uint8_t>(70 + 5 * i))});
    }
  });
  state.SetLabel(p.output_name);
  state.counters["largest_pull"] = static_cast<double>(p.stats->largest_pull.load());
  state.counters["piece_mode"] = p.piece_mode ? 1.0 : 0.0;
}
BENCHMARK(BM_SharedSoak)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
