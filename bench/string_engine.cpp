// The string engine's render speed as a multiple of real time at 48 kHz on one core, for a
// single-voice bass line and for six-note guitar chords, and the cost of one note start.
// The counter "x_realtime" is seconds of audio rendered per second of processor time;
// "strings_share" is the strings stage's share of the engine's own stage times.
#include <benchmark/benchmark.h>

#include <vector>

#include "engine/midi_events.h"
#include "app/product.h"
#include "engine/params.h"
#include "engine/selections.h"
#include "engine/stream/strings/string_engine.h"

using fretverra_core::midi::EventKind;
using fretverra_core::params::Params;
using fretverra_core::stream::BLOCK;
using fretverra_core::stream::strings::StringEngine;

namespace {

constexpr double kRate = 48000.0;

// A product's base sound: the table's defaults with the product's overrides.
Params base_sound(const fretverra::product::Product& product) {
  Params p;
  for (const auto& [name, value] : product.base_overrides) (void)p.set(name, value);
  return p;
}

// LowVerra's default sound: its base sound in the Space "Studio", as the player starts.
Params bass_default() {
  Params p = base_sound(fretverra::product::BASS);
  const auto& space = fretverra_core::selections::space();
  space.apply(*space.find("Studio"), p);
  return p;
}

// Renders a pattern in pieces of `seconds`, one engine playing on from piece to piece:
// `notes(block_index, engine)` queues the block's events.
template <typename Notes>
void render_pattern(benchmark::State& state, const Params& p, double seconds, Notes notes) {
  const std::size_t blocks = static_cast<std::size_t>(seconds * kRate / BLOCK);
  std::vector<float> l(BLOCK), r(BLOCK);
  StringEngine e(p, kRate, 1);
  std::size_t b = 0;
  fretverra_core::stream::MEASURING.store(true);
  (void)e.take_parts();
  for (auto _ : state) {
    for (std::size_t k = 0; k < blocks; ++k, ++b) {
      notes(b, e);
      e.process(l, r);
    }
    benchmark::DoNotOptimize(l.data());
  }
  fretverra_core::stream::MEASURING.store(false);
  // The strings stage (note starts, voice control and the oscillator kernels) in the whole run.
  const auto parts = e.take_parts();
  const double all = static_cast<double>(parts.voices_ns + parts.body_ns + parts.eq_ns + parts.room_ns);
  state.counters["strings_share"] = all > 0.0 ? static_cast<double>(parts.voices_ns) / all : 0.0;
  state.counters["x_realtime"] = benchmark::Counter(
      static_cast<double>(blocks * BLOCK) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Eighth notes at 120 bpm (every 12 blocks, about 0.256 s), each let go just before the next.
static void BM_BassLine(benchmark::State& state) {
  static constexpr uint8_t kLine[] = {28, 31, 33, 35, 36, 35, 33, 31, 40, 38, 36, 33, 31, 28, 43, 45};
  render_pattern(state, bass_default(), 2.0, [](std::size_t b, StringEngine& e) {
    const std::size_t n = b / 12;
    const uint8_t key = kLine[n % 16];
    if (b % 12 == 0) {
      if (n > 0) e.event(0, EventKind::NoteOff(kLine[(n - 1) % 16]));
      e.event(1, EventKind::NoteOn(key, 100));
    }
  });
}
BENCHMARK(BM_BassLine)->Unit(benchmark::kMillisecond);

// Six-note chords every second (47 blocks), the last one let go as the next one starts.
static void BM_GuitarChords(benchmark::State& state) {
  static constexpr uint8_t kChords[2][6] = {{40, 47, 52, 56, 59, 64}, {45, 52, 57, 61, 64, 69}};
  render_pattern(state, base_sound(fretverra::product::GUITAR), 2.0, [](std::size_t b, StringEngine& e) {
    if (b % 47 != 0) return;
    const std::size_t n = b / 47;
    if (n > 0)
      for (uint8_t k : kChords[(n - 1) % 2]) e.event(0, EventKind::NoteOff(k));
    for (uint8_t k : kChords[n % 2]) e.event(0, EventKind::NoteOn(k, 100));
  });
}
BENCHMARK(BM_GuitarChords)->Unit(benchmark::kMillisecond);

// One note start on the low E string of the guitar (about 350 oscillators), without rendering.
static void BM_NoteStart(benchmark::State& state) {
  StringEngine e(base_sound(fretverra::product::GUITAR), kRate, 1);
  for (auto _ : state) {
    e.play_on(40, 100, 0, 0, std::nullopt, 0);
    state.PauseTiming();
    e.voices.clear();
    e.noise_cx.noises.clear();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NoteStart)->Unit(benchmark::kMicrosecond);
