// The string engine's render speed as a multiple of real time at 48 kHz on one core, for a
// single-voice bass line and for six-note guitar chords, the cost of one note start (one key,
// and every key of a sound) and the memory reserved so that note starts never allocate.
// The counter "x_realtime" is seconds of audio rendered per second of processor time;
// "strings_share" is the strings stage's share of the engine's own stage times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "app/engine_spec.h"
#include "app/preset_text.h"
#include "app/presets.h"
#include "app/product.h"
#include "app/sound_engine.h"
#include "engine/midi_events.h"
#include "engine/params.h"
#include "engine/selections.h"
#include "engine/stream/layers/layer_mix.h"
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
  const double all =
      static_cast<double>(parts.voices_ns + parts.body_ns + parts.eq_ns + parts.room_ns);
  state.counters["strings_share"] = all > 0.0 ? static_cast<double>(parts.voices_ns) / all : 0.0;
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(blocks * BLOCK) / kRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// Eighth notes at 120 bpm (every 12 blocks, about 0.256 s), each let go just before the next.
static void BM_BassLine(benchmark::State& state) {
  static constexpr uint8_t kLine[] = {28, 31, 33, 35, 36, 35, 33, 31,
                                      40, 38, 36, 33, 31, 28, 43, 45};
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
  render_pattern(state, base_sound(fretverra::product::GUITAR), 2.0,
                 [](std::size_t b, StringEngine& e) {
                   if (b % 47 != 0) return;
                   const std::size_t n = b / 47;
                   if (n > 0)
                     for (uint8_t k : kChords[(n - 1) % 2]) e.event(0, EventKind::NoteOff(k));
                   for (uint8_t k : kChords[n % 2]) e.event(0, EventKind::NoteOn(k, 100));
                 });
}
BENCHMARK(BM_GuitarChords)->Unit(benchmark::kMillisecond);

namespace {

// Ends every voice and noise of the engine between timed note starts.
template <typename E>
void end_all(E& e) {
  if constexpr (requires { e.end_voices(); }) {
    e.end_voices();
  } else {
    e.voices.clear();
    e.noise_cx.noises.clear();
  }
}

// Note starts on every key a sound plays (a plain pluck, a palm-muted one and a harmonic on
// each), 15 of each timed: "median_us" is the median over keys of each key's median, "worst_us"
// the slowest key's median.
void note_starts(benchmark::State& state, const Params& p, uint8_t low, uint8_t high) {
  StringEngine e(p, kRate, 1);
  std::vector<double> per_key, times;
  for (auto _ : state) {
    per_key.clear();
    for (int k = low; k <= high; ++k) {
      for (uint8_t art : {uint8_t{0}, uint8_t{1}, uint8_t{10}}) {
        times.clear();
        for (int rep = 0; rep < 15; ++rep) {
          const auto t0 = std::chrono::steady_clock::now();
          e.play_on(static_cast<uint8_t>(k), 100, art, 100, std::nullopt, 0);
          const auto t1 = std::chrono::steady_clock::now();
          times.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
          end_all(e);
        }
        std::nth_element(times.begin(), times.begin() + 7, times.end());
        per_key.push_back(times[7]);
      }
    }
  }
  std::vector<double> sorted = per_key;
  std::sort(sorted.begin(), sorted.end());
  state.counters["median_us"] = sorted[sorted.size() / 2];
  state.counters["worst_us"] = sorted.back();
}

}  // namespace

static void BM_NoteStartEveryKeyBass(benchmark::State& state) {
  note_starts(state, bass_default(), 28, 67);
}
BENCHMARK(BM_NoteStartEveryKeyBass)->Unit(benchmark::kMillisecond)->Iterations(1);
static void BM_NoteStartEveryKeyGuitar(benchmark::State& state) {
  note_starts(state, base_sound(fretverra::product::GUITAR), 40, 88);
}
BENCHMARK(BM_NoteStartEveryKeyGuitar)->Unit(benchmark::kMillisecond)->Iterations(1);

// One note start on the low E string of the guitar (about 350 oscillators), without rendering.
static void BM_NoteStart(benchmark::State& state) {
  StringEngine e(base_sound(fretverra::product::GUITAR), kRate, 1);
  for (auto _ : state) {
    e.play_on(40, 100, 0, 0, std::nullopt, 0);
    state.PauseTiming();
    end_all(e);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_NoteStart)->Unit(benchmark::kMicrosecond);

namespace {

// Bytes the string engines of an engine hold for note starts (every layer of a mixer).
std::size_t reserved_of(fretverra_core::stream::Engine& e) {
  if (auto* mix = e.layers()) {
    std::size_t b = 0;
    for (std::size_t s = 0; s < fretverra_core::stream::layers::SLOTS; ++s) {
      if (const auto* layer = mix->layer(s)) b += reserved_of(*layer->engine);
    }
    return b;
  }
  if (auto* s = dynamic_cast<StringEngine*>(&e)) return s->reserved_bytes();
  return 0;
}

}  // namespace

// Memory reserved for note starts, in MB: LowVerra's default sound, FretVerra's (six strings)
// and the largest built-in sound of either product (the label names it).
static void BM_ReservedBytes(benchmark::State& state) {
  constexpr double kMB = 1024.0 * 1024.0;
  double largest = 0.0;
  std::string largest_name;
  for (auto _ : state) {
    for (const char* product : {"LowVerra", "FretVerra"}) {
      for (const fretverra::BuiltIn& b : fretverra::detail::built_ins_of(product)) {
        auto sound = fretverra::preset_layers(b.text, b.name, "default");
        if (!sound) continue;
        fretverra::EngineSpec spec;
        spec.seed = 1;
        auto engine = fretverra::sound_engine(std::move(*sound), spec, kRate);
        if (!engine) continue;
        const double mb = static_cast<double>(reserved_of(**engine)) / kMB;
        if (mb > largest) {
          largest = mb;
          largest_name = std::string(product) + " " + b.name;
        }
      }
    }
  }
  state.counters["bass_default_MB"] =
      static_cast<double>(StringEngine(bass_default(), kRate, 1).reserved_bytes()) / kMB;
  state.counters["guitar_six_MB"] =
      static_cast<double>(
          StringEngine(base_sound(fretverra::product::GUITAR), kRate, 1).reserved_bytes()) /
      kMB;
  state.counters["largest_MB"] = largest;
  state.SetLabel(largest_name);
}
BENCHMARK(BM_ReservedBytes)->Unit(benchmark::kMillisecond)->Iterations(1);
