// The note model's costs at a strike and at construction: mode updates of the felt-hammer
// step (AVX2 and portable), one measured attack rendering at 48 kHz stereo, the feed shares and
// early energy of a 1,000-record note, building the model with its tables loaded, and a
// strike's recipe over the keyboard (piano with the strike cache warm and cold, plucked voicings),
// with its attack rendering and without (the note model's own share).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/cpu.h"
#include "base/random.h"
#include "piano/model/model.h"
#include "piano/model/note_model.h"
#include "piano/model/strike_step.h"
#include "piano/tables/attack.h"
#include "piano/tables/body_response.h"

namespace {

using ivorykit::hammer::strike::StrikeMode;
constexpr double TAU = 2.0 * std::numbers::pi;

// 160 string modes (the most the finest quality simulates), stepped at 4× 48 kHz: by the
// per-step form, or held as the hammer run holds them (`ModeLanes`) with the displacement at the
// hammer summed, the mode updates of a real strike.
void mode_steps(benchmark::State& state, bool portable, bool lanes) {
  verra::force_portable(portable);
  if (!portable && !verra::use_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  const std::size_t n = 160;
  std::vector<StrikeMode> modes;
  std::vector<double> w(n), x(n, 0.0), u(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    modes.push_back(
        StrikeMode::of(TAU * 65.4 * double(i + 1), 1.0 + 0.1 * double(i), 1.0 / 192000));
    w[i] = 1.0 / double(i + 1);
  }
  ivorykit::hammer::strike::ModeLanes held;
  held.assign(modes, w, 0.01);
  double F = 1.0;
  for (auto _ : state) {
    if (lanes) {
      benchmark::DoNotOptimize(ivorykit::hammer::strike::modes_advance(held, F));
    } else {
      ivorykit::hammer::strike::modes_step(modes, w, F, 0.01, x, u);
      benchmark::DoNotOptimize(x.data());
    }
    F = -F;
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(n));
  verra::force_portable(false);
}

void BM_ModeUpdatesAvx2(benchmark::State& s) { mode_steps(s, false, false); }
void BM_ModeUpdatesPortable(benchmark::State& s) { mode_steps(s, true, false); }
BENCHMARK(BM_ModeUpdatesAvx2);
BENCHMARK(BM_ModeUpdatesPortable);
void BM_ModeLanesAvx2(benchmark::State& s) { mode_steps(s, false, true); }
void BM_ModeLanesPortable(benchmark::State& s) { mode_steps(s, true, true); }
BENCHMARK(BM_ModeLanesAvx2);
BENCHMARK(BM_ModeLanesPortable);

// A treble piano strike's measured rendering (both channels) with the stored table.
void BM_MeasuredRendering48kStereo(benchmark::State& state) {
  const ivorykit::residual::Residual* t = ivorykit::residual::Residual::c5();
  if (!t) {
    state.SkipWithError("no residual table");
    return;
  }
  const auto envs = t->envelopes(84, 90);
  std::uint64_t seed = 1;
  for (auto _ : state) {
    auto r = ivorykit::residual::render_at(t->band_edges_hz, envs, 48000, 0.2, 1.0, 0.3, 1.2, 1.0,
                                           seed++);
    benchmark::DoNotOptimize(r.left.data());
  }
}
BENCHMARK(BM_MeasuredRendering48kStereo)->Unit(benchmark::kMicrosecond);

// A body response of 8192 bins at 48 kHz with a few resonances over a bypass.
ivorykit::regulate::BodyResponse body() {
  using ivorykit::regulate::cf32;
  const std::size_t bins = 8192;
  const double bin_hz = 24000.0 / double(bins);
  std::vector<cf32> l(bins), r(bins), b(bins, cf32(0.4f, 0.0f));
  verra::SplitMix64 g(3);
  std::vector<std::array<double, 3>> modes;
  modes.reserve(40);
  for (int i = 0; i < 40; ++i)
    modes.push_back({60 + 4000 * g.uniform(), 10 + 40 * g.uniform(), g.uniform()});
  for (std::size_t i = 0; i < bins; ++i) {
    const double f = std::max(double(i) * bin_hz, 1.0);
    std::complex<double> s = 0;
    for (const auto& m : modes) s += m[2] / std::complex<double>(1.0, m[1] * (f / m[0] - m[0] / f));
    l[i] = cf32(b[i] + cf32(s));
    r[i] = cf32(b[i] + cf32(s * std::polar(1.0, 0.4)));
  }
  return ivorykit::regulate::BodyResponse::with_send(std::move(l), std::move(r), std::move(b),
                                                     bin_hz);
}

// A low note of 1,000 records: 160 partials of three strings, prompt and aftersound each, and
// 40 phantoms; its feed shares and then its early energy.
void BM_FeedSharesAndEarlyEnergy1000(benchmark::State& state) {
  const auto br = body();
  const double f0 = 27.5, B = 2.5e-4;
  std::vector<ivorykit::regulate::EarlyPartial> ps;
  verra::SplitMix64 g(9);
  for (int n = 1; n <= 160; ++n)
    for (int s = 0; s < 3; ++s)
      for (int stage = 0; stage < 2; ++stage) {
        const double f = n * f0 * std::sqrt(1 + B * n * n) * std::pow(2.0, (s - 1) * 0.8 / 1200);
        const double a = 1.0 / n, ph = TAU * g.uniform();
        ps.push_back({a * std::cos(ph), a * std::sin(ph), f, stage ? 0.5 : 4.0, float(g.uniform()),
                      float(g.uniform() - 0.5), 1.0f, 1.0f});
      }
  for (int i = 0; i < 40; ++i)
    ps.push_back({0.01, 0.0, 200 + 3000 * g.uniform(), 3.0, 1.0f, 0.0f, 1.0f, 1.0f});
  for (auto _ : state) {
    for (auto& p : ps) p.share = br.feed_share(p.freq, p.wl, p.wr_re, p.wr_im, 1.1885022f);
    benchmark::DoNotOptimize(br.early_energy(ps));
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(ps.size()));
}
BENCHMARK(BM_FeedSharesAndEarlyEnergy1000)->Unit(benchmark::kMicrosecond);

// Building the note model once its tables are loaded (a first build loads them).
void BM_ModelMake(benchmark::State& state) {
  ivorykit::model::ModelParts parts;
  (void)parts.params.set("seed", 42);
  parts.unison_cents.assign(88, std::vector<double>{-0.5, 0.0, 0.5});
  parts.board_gain.assign(1200, {0.0, 1.0});
  for (std::size_t i = 0; i < 1200; ++i) parts.board_gain[i].first = 4.64 + 9.64 * double(i) / 1199;
  (void)ivorykit::model::Model::make(parts);
  for (auto _ : state) benchmark::DoNotOptimize(ivorykit::model::Model::make(parts));
}
BENCHMARK(BM_ModelMake)->Unit(benchmark::kMicrosecond);

// The note model of the benches: the stored tables, three detuned strings per key.
ivorykit::model::ModelParts note_parts(std::optional<std::string> voicing, bool plucked) {
  ivorykit::model::ModelParts parts;
  (void)parts.params.set("seed", 42);
  parts.unison_cents.assign(88, std::vector<double>{0.0, 0.6, -0.5});
  parts.board_gain.assign(256, {0.0, 1.0});
  for (std::size_t i = 0; i < 256; ++i) {
    parts.board_gain[i].first = 4.64 + 9.64 * double(i) / 255;
    parts.board_gain[i].second = 0.7 + 0.5 * std::fabs(std::sin(0.37 * double(i)));
  }
  if (plucked) {
    ivorykit::pluck::PluckSetup p;
    p.open_notes = {40, 45, 50, 55, 59, 64};
    p.stiffness = {1e-4, 8e-5, 6e-5, 5e-5, 3e-5, 2e-5};
    p.pluck_point = 0.2;
    p.softness = 0.004;
    p.voicing = std::move(voicing);
    parts.pluck = std::move(p);
  }
  return parts;
}

// One felt-hammer run of the worst strike: key index 0 at velocity 127 with the una corda, 160
// modes at 48 kHz (the run the strike cache saves).
void BM_HammerRunWorst(benchmark::State& state) {
  const auto m = ivorykit::model::Model::make(note_parts(std::nullopt, false));
  for (auto _ : state)
    benchmark::DoNotOptimize(ivorykit::model::run_hammer(*m, 0, 127, true, 160).modes.data());
}
BENCHMARK(BM_HammerRunWorst)->Unit(benchmark::kMicrosecond);

// Each of the 88 keys struck at Final once per iteration; the counters give the median and the
// worst key's best time in ms (a key's best over the iterations: the least disturbed by other
// work on the machine). `cold` makes a fresh model (empty strike cache) per iteration; without
// `attack` the measured attack is not rendered (the recipe's partials alone).
void keyboard(benchmark::State& state, std::optional<std::string> voicing, bool plucked, bool cold,
              bool attack = true) {
  using clock = std::chrono::steady_clock;
  const auto q = ivorykit::model::QualitySettings::of(ivorykit::render::QualityLevel::Final);
  const auto parts = note_parts(std::move(voicing), plucked);
  auto m = ivorykit::model::Model::make(parts);
  if (!cold)
    for (int key = 21; key <= 108; ++key)
      (void)m->note_touched(std::uint8_t(key), 100, false, q, 1, std::nullopt, 1);
  std::vector<double> best(88, 1e300);
  std::uint64_t seed = 1;
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      m = ivorykit::model::Model::make(parts);
      state.ResumeTiming();
    }
    for (int key = 21; key <= 108; ++key) {
      const auto t0 = clock::now();
      auto spec = attack
                      ? m->note_touched(std::uint8_t(key), 100, false, q, seed++, std::nullopt, 1)
                      : m->note_partials(std::uint8_t(key), 100, false, q, seed++, std::nullopt, 1);
      const double ms = std::chrono::duration<double, std::milli>(clock::now() - t0).count();
      best[std::size_t(key - 21)] = std::min(best[std::size_t(key - 21)], ms);
      benchmark::DoNotOptimize(spec.partials.data());
    }
  }
  std::vector<double> sorted = best;
  std::sort(sorted.begin(), sorted.end());
  state.counters["median_ms"] = sorted[sorted.size() / 2];
  state.counters["worst_ms"] = sorted.back();
  state.counters["worst_key"] =
      double(21 + (std::max_element(best.begin(), best.end()) - best.begin()));
}
void BM_NoteTouchedPianoWarm(benchmark::State& s) { keyboard(s, std::nullopt, false, false); }
void BM_NoteTouchedPianoCold(benchmark::State& s) { keyboard(s, std::nullopt, false, true); }
void BM_NoteTouchedPlucked(benchmark::State& s) { keyboard(s, std::nullopt, true, false); }
void BM_NoteTouchedElectric(benchmark::State& s) { keyboard(s, "electric", true, false); }
void BM_NoteTouchedSteel(benchmark::State& s) { keyboard(s, "steel", true, false); }
void BM_NoteTouchedNylon(benchmark::State& s) { keyboard(s, "nylon", true, false); }
void BM_NotePartialsPianoWarm(benchmark::State& s) {
  keyboard(s, std::nullopt, false, false, false);
}
void BM_NotePartialsPianoCold(benchmark::State& s) {
  keyboard(s, std::nullopt, false, true, false);
}
void BM_NotePartialsPlucked(benchmark::State& s) { keyboard(s, std::nullopt, true, false, false); }
void BM_NotePartialsSteel(benchmark::State& s) { keyboard(s, "steel", true, false, false); }
BENCHMARK(BM_NoteTouchedPianoWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteTouchedPianoCold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NoteTouchedPlucked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteTouchedElectric)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteTouchedSteel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoteTouchedNylon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotePartialsPianoWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotePartialsPianoCold)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_NotePartialsPlucked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NotePartialsSteel)->Unit(benchmark::kMillisecond);

}  // namespace
