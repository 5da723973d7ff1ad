// A 10 s two-hand passage played as piano voices (strikes, voice construction and rendering of
// every voice; no body, room or microphones), at Draft and Regular: times real time, and the
// share of the time spent striking.
#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "base/cpu.h"
#include "base/fpmode.h"
#include "piano/model/model.h"
#include "piano/stream/synth/segment.h"
#include "piano/stream/synth/strike.h"
#include "piano/stream/synth/voice_make.h"

namespace {

using namespace ivorykit;
using namespace ivorykit::stream::synth;

// Ten seconds at this rate is 480,000 frames, which the block loop covers in 469 blocks of 1024.
constexpr double kRate = 48000.0;
constexpr std::size_t kSeconds = 10;

struct NoteEvent {
  std::uint64_t frame;
  std::uint8_t key;
  // The array indexes below take key − 21, so keys must lie in 21–108.
  std::uint8_t velocity;  // 0 = key up
};

// Left hand every 250 ms over two octaves, right hand every 125 ms over three, each note held
// 400 ms; the sustain pedal down in the second half of every two seconds.
std::vector<NoteEvent> passage() {
  std::vector<NoteEvent> ev;
  const auto add = [&](double at, std::uint8_t key, std::uint8_t vel) {
    // Frames are truncated from seconds: the right hand's second note at 0.125 s lands on frame
    // 6000, and each release follows 0.4 × 48000 = 19,200 frames later.
    const auto f = static_cast<std::uint64_t>(at * kRate);
    ev.push_back({f, key, vel});
    ev.push_back({f + static_cast<std::uint64_t>(0.4 * kRate), key, 0});
  };
  // The left hand plays keys 36–59 and the right hand keys 60–95 at velocities 50–109, so the two
  // hands never share a key; 120 notes make 240 events.
  for (int i = 0; i < 40; ++i) add(0.25 * i, static_cast<std::uint8_t>(36 + (i * 5) % 24), 70);
  for (int i = 0; i < 80; ++i)
    add(0.125 * i, static_cast<std::uint8_t>(60 + (i * 7) % 36), static_cast<std::uint8_t>(50 + i % 60));
  // The stable sort keeps insertion order within a frame, so at shared frames such as 0.25 s the
  // left hand's event comes first.
  std::stable_sort(ev.begin(), ev.end(),
                   [](const NoteEvent& a, const NoteEvent& b) { return a.frame < b.frame; });
  return ev;
}

void run(benchmark::State& state, render::QualityLevel quality, bool portable) {
  verra::FlushGuard ftz;
  verra::force_portable(portable);
  model::ModelParts parts;
  parts.unison_cents.assign(model::KEYS, std::vector<double>{0.0, 0.6, -0.5});
  parts.board_gain = {{4.6, 1.0}, {14.3, 1.0}};
  parts.rate = kRate;
  (void)parts.params.set("seed", 31337);
  // The model is built once, before the timed loop, so its construction cost falls outside every
  // timing.
  const auto m = model::Model::make(std::move(parts));
  VoiceHost vh;
  vh.model = m.get();
  vh.quality = model::QualitySettings::of(quality);
  vh.rate = kRate;
  vh.stereo = true;
  // Every partial gets the same triple and a gain of 1.0.
  vh.place = [](std::size_t, const model::NoteSpec& n) {
    return Placement{std::vector<Triple>(n.partials.size(), Triple{1.2f, 0.6f, 0.5291503f}),
                     std::vector<float>(n.partials.size(), 1.0f)};
  };
  const std::vector<NoteEvent> events = passage();
  double strike_seconds = 0.0, total_seconds = 0.0;
  std::size_t peak_voices = 0;
  double osc_samples = 0.0;
  // Each iteration starts silent, with fresh voices, held counts and segment state, and the clock
  // starts before this setup.
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    // Counts rather than flags let a key struck again while still held be released twice before it
    // reads as up.
    std::array<std::uint32_t, 88> down{};
    std::array<bool, 88> sostenuto{};
    SegmentHost sh;
    sh.rate = kRate;
    sh.down = down;
    sh.sostenuto = sostenuto;
    // 10^−0.6 is about 0.251.
    sh.damper_base = std::pow(10.0f, -0.6f);
    // These are one-pole coefficients for 70 ms and 8 ms: 1 − e^(−1/3360) ≈ 2.98e−4 and 1 −
    // e^(−1/384) ≈ 2.6e−3.
    sh.glide = static_cast<float>(1.0 - std::exp(-1.0 / (0.07 * kRate)));
    sh.fast_glide = static_cast<float>(1.0 - std::exp(-1.0 / (0.008 * kRate)));
    sh.release_floor = 1e-4f;
    SegmentWork work;
    std::vector<float> dl(1024), dr(1024), feed(1024), strike(1024), less(1024);
    std::vector<Voice> voices;
    std::size_t next = 0;
    std::uint64_t strikes = 0;
    for (std::uint64_t block = 0; block * 1024 < kSeconds * 48000; ++block) {
      for (auto* b : {&dl, &dr, &feed, &strike, &less}) std::fill(b->begin(), b->end(), 0.0f);
      // The pedal is down in odd whole seconds and changes only at block starts: block 47 begins
      // at frame 48,128, which is second 1, so the pedal is down there.
      sh.sustain_depth = (block * 1024 / 48000) % 2 == 1 ? 127 : 0;
      std::size_t first = 0;
      const std::uint64_t base = block * 1024;
      while (true) {
        // The block is split at each event, so the voices are rendered up to its frame before it
        // takes effect: an event at frame 6000 in block 5 (base 5120) gives upto = 880.
        const std::size_t upto =
            next < events.size() && events[next].frame < base + 1024 ? events[next].frame - base : 1024;
        render_voices(voices, sh, work, {dl, dr, feed, strike, less}, first, upto);
        first = upto;
        // Events on the same frame give first == upto, which is an empty render.
        if (upto == 1024) break;
        const NoteEvent& e = events[next++];
        const std::size_t k = e.key - 21u;
        if (e.velocity == 0) {
          // A key up only lowers the held count, and the guard keeps it from wrapping below zero.
          if (down[k] > 0) --down[k];
          continue;
        }
        ++down[k];
        // The strike time covers the recipe, the yield of the key's earlier voices and the new
        // voice's construction.
        const auto s0 = std::chrono::steady_clock::now();
        // Seeds depend only on the strike's position in the passage, so every iteration replays
        // the same seeds.
        const std::uint64_t seed = note_seed(1, strikes++);
        StrikeNote sn = strike_note(*m, vh.quality, e.key, e.velocity, false, seed, std::nullopt,
                                    std::nullopt, {});
        yield_voices(voices, std::nullopt, k, 0.0f);
        // The new voice starts at the event's frame within this block.
        voices.push_back(make_voice(vh, sn.note,
                                    {.key = k, .frame = upto, .velocity = e.velocity,
                                     .note_seed = seed, .damper_amount = damper_amount(sh.sustain_depth)}));
        strike_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - s0).count();
      }
      // After its first block a voice renders from frame 0 of every later block.
      for (Voice& v : voices) v.start = 0;
      peak_voices = std::max(peak_voices, voices.size());
      // Every voice present at the block's end is counted for the whole block, at one oscillator
      // per partial.
      for (const Voice& v : voices) osc_samples += 1024.0 * static_cast<double>(v.partials.size());
      benchmark::DoNotOptimize(dl.data());
    }
    total_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // The counter is iterations × 10 s over total wall time, so 2.0 means twice real time.
  state.counters["x_realtime"] =
      static_cast<double>(state.iterations()) * static_cast<double>(kSeconds) / total_seconds;
  state.counters["strike_share"] = strike_seconds / total_seconds;
  state.counters["osc_samples/s"] = osc_samples / total_seconds;
  state.counters["peak_voices"] = static_cast<double>(peak_voices);
  verra::force_portable(false);
}

void BM_PassageDraft(benchmark::State& s) { run(s, render::QualityLevel::Draft, false); }
void BM_PassageRegular(benchmark::State& s) { run(s, render::QualityLevel::Regular, false); }
void BM_PassageDraftPortable(benchmark::State& s) { run(s, render::QualityLevel::Draft, true); }

// Each iteration replays all 469 blocks, so three iterations are enough.
BENCHMARK(BM_PassageDraft)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PassageRegular)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PassageDraftPortable)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
