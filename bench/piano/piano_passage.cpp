// A 10 s two-hand passage through the whole piano engine (strikes, voices, body, equaliser-free
// plain sum, no room) in whole 1024-frame blocks, at Draft and Regular: times real time,
// and the share of the time spent in the blocks that strike.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "base/cpu.h"
#include "piano/stream/synth/engine.h"

namespace {

using namespace ivorykit;
using namespace ivorykit::stream::synth;
using midi::EventKind;

constexpr double kRate = 48000.0;
constexpr std::size_t kSeconds = 10;

struct Cue {
  std::size_t frame;
  EventKind e;
};

// Left hand every 250 ms over two octaves, right hand every 125 ms over three, each note held
// 400 ms; the sustain pedal down in the second half of every two seconds.
std::vector<Cue> passage() {
  std::vector<Cue> ev;
  const auto at = [](double s) { return static_cast<std::size_t>(s * kRate); };
  const auto add = [&](double s, int key, int vel) {
    ev.push_back({at(s), EventKind::key_down(std::uint8_t(key), std::uint8_t(vel))});
    ev.push_back({at(s + 0.4), EventKind::key_up(std::uint8_t(key))});
  };
  for (int i = 0; i < 40; ++i) add(0.25 * i, 36 + (i * 5) % 24, 70);
  for (int i = 0; i < 80; ++i) add(0.125 * i, 60 + (i * 7) % 36, 50 + i % 60);
  for (int s = 0; s < int(kSeconds); s += 2) {
    ev.push_back({at(s + 1.0), EventKind::pedal(EventKind::Sustain, 127)});
    ev.push_back({at(s + 1.95), EventKind::pedal(EventKind::Sustain, 0)});
  }
  std::stable_sort(ev.begin(), ev.end(), [](const Cue& a, const Cue& b) { return a.frame < b.frame; });
  return ev;
}

// With `ahead`, every key down is announced a block before it is queued, so the look-ahead
// workers prepare its recipe off the sound thread.
void run(benchmark::State& state, render::QualityLevel quality, bool portable, bool ahead = false) {
  verra::force_portable(portable);
  const std::vector<Cue> cues = passage();
  const std::size_t frames = kSeconds * std::size_t(kRate);
  std::vector<float> left(BLOCK), right(BLOCK);
  double strike_seconds = 0.0, total_seconds = 0.0;
  std::size_t most_voices = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SynthEngine e = SynthEngine::new_with(params::Params{}, kRate, quality, 31337, std::nullopt);
    state.ResumeTiming();
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t next = 0, announced = 0;
    for (std::size_t at = 0; at < frames; at += BLOCK) {
      for (; ahead && announced < cues.size() && cues[announced].frame < at + 2 * BLOCK; ++announced)
        if (cues[announced].e.tag() == EventKind::KeyDown)
          e.prefetch(cues[announced].e.key(), cues[announced].e.velocity());
      const bool strikes = next < cues.size() && cues[next].frame < at + BLOCK;
      for (; next < cues.size() && cues[next].frame < at + BLOCK; ++next)
        e.event(cues[next].frame - at, cues[next].e);
      const auto b0 = std::chrono::steady_clock::now();
      e.run(left, right, BLOCK, false);
      if (strikes)
        strike_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - b0).count();
      most_voices = std::max(most_voices, e.voices.size());
      benchmark::DoNotOptimize(left.data());
    }
    total_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  verra::force_portable(false);
  const double per_run = total_seconds / double(state.iterations());
  state.counters["x_real_time"] = double(kSeconds) / per_run;
  state.counters["event_block_share"] = strike_seconds / total_seconds;
  state.counters["most_voices"] = double(most_voices);
}

void BM_PassageDraft(benchmark::State& s) { run(s, render::QualityLevel::Draft, false); }
void BM_PassageRegular(benchmark::State& s) { run(s, render::QualityLevel::Regular, false); }
void BM_PassageDraftPortable(benchmark::State& s) { run(s, render::QualityLevel::Draft, true); }
void BM_PassageRegularPortable(benchmark::State& s) { run(s, render::QualityLevel::Regular, true); }
void BM_PassageDraftAhead(benchmark::State& s) { run(s, render::QualityLevel::Draft, false, true); }
void BM_PassageRegularAhead(benchmark::State& s) { run(s, render::QualityLevel::Regular, false, true); }
BENCHMARK(BM_PassageDraftAhead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PassageRegularAhead)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PassageDraft)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PassageRegular)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PassageDraftPortable)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PassageRegularPortable)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
