// The piano engine at Final quality: the oscillator bank pass per item and sample, a pedalled
// ten-note chord against real time with its worst 128-frame piece, and the worst strike (key
// 21 at velocity 127 with the una corda, a cold strike cache and a full bank).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <vector>

#include "base/cpu.h"
#include "base/fpmode.h"
#include "base/random.h"
#include "piano/stream/dynamics/dynamics.h"
#include "piano/stream/synth/bank.h"
#include "piano/stream/synth/engine.h"

namespace {

using namespace ivorykit;
using namespace ivorykit::stream::synth;
using midi::EventKind;
using Clock = std::chrono::steady_clock;

constexpr double kRate = 48000.0;

void fill(Bank& bank, std::size_t count) {
  verra::SplitMix64 r(9);
  for (std::size_t i = 0; i < count; ++i) {
    const Triple t{float(0.5 + r.uniform()), float(0.5 + r.uniform()), float(r.uniform() - 0.5)};
    const Hold hold = i % 3 == 0 ? Hold::free() : i % 3 == 1 ? Hold::pedal() : Hold::of_key(i % 68);
    bank.add({30.0 + 8000.0 * r.uniform(), 0.01, 0.01, 5.0, 6.28 * r.uniform()}, hold, t, 0.0f, kRate);
  }
}

void bank_pass(benchmark::State& state) {
  verra::FlushGuard ftz;
  const std::size_t count = std::size_t(state.range(0));
  std::array<float, KEY_COUNT> dampers{};
  dampers.fill(0.8f);
  Bank bank(StringTable{}, {}, dampers, count);
  fill(bank, count);
  std::array<std::uint32_t, KEY_COUNT> down{};
  std::array<bool, KEY_COUNT> sost{};
  const BankPass pass{127, down, sost, true, 1.0, 0.3f, float(1.0 - std::exp(-1.0 / (0.07 * kRate)))};
  std::vector<float> l(BLOCK), r(BLOCK);
  for (auto _ : state) {
    bank.render_lanes(pass, l, r);
    benchmark::DoNotOptimize(l.data());
  }
  state.counters["items"] = double(bank.size());
  state.counters["ns_per_item_sample"] = benchmark::Counter(
      double(bank.size()) * double(BLOCK), benchmark::Counter::kIsIterationInvariantRate |
                                               benchmark::Counter::kInvert);
}
BENCHMARK(bank_pass)->Arg(500)->Arg(2000)->Arg(5000)->Unit(benchmark::kMicrosecond);

// Ten notes with the pedal down, rendered for 4 s in 128-frame pieces on one thread.
void pedalled_chord(benchmark::State& state) {
  verra::FlushGuard ftz;
  constexpr std::size_t kFrames = 4 * 48000;
  double worst = 0.0, total = 0.0;
  std::size_t bank_items = 0;
  for (auto _ : state) {
    state.PauseTiming();
    SynthEngine e = SynthEngine::new_with(params::Params{}, kRate, QualityLevel::Final, 3, std::nullopt);
    state.ResumeTiming();
    std::vector<float> l(BLOCK), r(BLOCK);
    e.event(0, EventKind::pedal(EventKind::Sustain, 127));
    for (std::uint8_t k : {36, 43, 48, 52, 55, 60, 64, 67, 72, 76}) e.event(1, EventKind::key_down(k, 90));
    const auto t0 = Clock::now();
    for (std::size_t at = 0; at < kFrames; at += 128) {
      const auto a = Clock::now();
      e.run(l, r, 128, true);
      worst = std::max(worst, std::chrono::duration<double>(Clock::now() - a).count());
    }
    total += std::chrono::duration<double>(Clock::now() - t0).count();
    bank_items = std::max(bank_items, e.bank ? e.bank->size() : 0);
  }
  state.counters["x_real_time"] = 4.0 * double(state.iterations()) / total;
  state.counters["worst_piece_ms"] = worst * 1e3;
  state.counters["bank_items"] = double(bank_items);
}
BENCHMARK(pedalled_chord)->Unit(benchmark::kMillisecond)->Iterations(2);

// The piece that strikes the pedalled chord alone, on a new engine each time: its median and
// best time over the runs, which a busy machine disturbs less than the worst piece of a render.
void chord_strike_piece(benchmark::State& state) {
  verra::FlushGuard ftz;
  std::vector<double> took_ms;
  for (auto _ : state) {
    state.PauseTiming();
    SynthEngine e = SynthEngine::new_with(params::Params{}, kRate, QualityLevel::Final, 3, std::nullopt);
    std::vector<float> l(BLOCK), r(BLOCK);
    e.event(0, EventKind::pedal(EventKind::Sustain, 127));
    for (std::uint8_t k : {36, 43, 48, 52, 55, 60, 64, 67, 72, 76}) e.event(1, EventKind::key_down(k, 90));
    state.ResumeTiming();
    const auto a = Clock::now();
    e.run(l, r, 128, true);
    took_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - a).count());
  }
  std::sort(took_ms.begin(), took_ms.end());
  state.counters["median_ms"] = took_ms[took_ms.size() / 2];
  state.counters["best_ms"] = took_ms.front();
}
BENCHMARK(chord_strike_piece)->Unit(benchmark::kMillisecond)->Iterations(15);

// The piece that holds the strike, kept out of line so a profiler can count it alone.
[[gnu::noinline]] void strike_piece(SynthEngine& e, std::vector<float>& l, std::vector<float>& r) {
  e.run(l, r, 128, true);
}

// The worst strike: key 21 at velocity 127 with the una corda, the strike cache cold (a new
// engine each time) and the bank full of a pedalled chord; the 128-frame piece that holds it.
void worst_strike(benchmark::State& state) {
  verra::FlushGuard ftz;
  double worst = 0.0;
  for (auto _ : state) {
    state.PauseTiming();
    SynthEngine e = SynthEngine::new_with(params::Params{}, kRate, QualityLevel::Final,
                                          std::uint64_t(state.iterations()), std::nullopt);
    std::vector<float> l(BLOCK), r(BLOCK);
    e.event(0, EventKind::pedal(EventKind::Sustain, 127));
    for (std::uint8_t k = 40; k < 100; k += 3) e.event(1, EventKind::key_down(k, 110));
    for (int b = 0; b < 40; ++b) e.run(l, r, 128, true);
    e.event(0, EventKind::pedal(EventKind::UnaCorda, 127));
    e.event(0, EventKind::key_down(21, 127));
    state.ResumeTiming();
    const auto a = Clock::now();
    strike_piece(e, l, r);
    worst = std::max(worst, std::chrono::duration<double>(Clock::now() - a).count());
    state.counters["bank_items"] = double(e.bank ? e.bank->size() : 0);
  }
  state.counters["worst_piece_ms"] = worst * 1e3;
}
BENCHMARK(worst_strike)->Unit(benchmark::kMillisecond)->Iterations(5);

// Construction at Final with the level law (the default), and with `dynamics` 40: cold (the
// memory and the level file emptied first: a measurement) and warm (from the memory).
void construction_final(benchmark::State& state, bool with_dynamics, bool cold) {
  params::Params p;
  if (with_dynamics) (void)p.set("dynamics", 40.0);
  if (with_dynamics && !cold)
    (void)SynthEngine::new_with(p, kRate, QualityLevel::Final, 3, std::nullopt);
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      ivorykit::stream::dynamics::levels::KEPT.clear();
      const params::Params m = ivorykit::stream::dynamics::measurement_params(p);
      if (const auto f = ivorykit::stream::dynamics::kept_file(
              ivorykit::stream::dynamics::dynamics_key(m, kRate, QualityLevel::Final, 3)))
        std::filesystem::remove(*f);
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(SynthEngine::new_with(p, kRate, QualityLevel::Final, 3, std::nullopt));
  }
}
BENCHMARK_CAPTURE(construction_final, law, false, false)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(construction_final, dynamics_cold, true, true)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK_CAPTURE(construction_final, dynamics_warm, true, false)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
