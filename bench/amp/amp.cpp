// The valve amplifier: processing speed per voice as a multiple of real time at 48 kHz (one
// core, default oversampling), the build's time, and the loudness trim's measurement time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <string>
#include <vector>

#include "amp/amp.h"
#include "amp/amp_params.h"
#include "amp/trim.h"

namespace {

using tubeverra::Amp;

constexpr double kRate = 48000.0;

tubeverra::ParamGetter getter(double voice, double di = 0.0, double bass = 5.0) {
  return [=](std::string_view name) -> double {
    if (name == "amp_on") return 1.0;
    if (name == "amp_voice") return voice;
    if (name == "amp_di") return di;
    if (name == "amp_bass") return bass;
    for (const auto& p : tubeverra::AMP_PARAMS)
      if (p.name == name) return p.default_;
    return 0.0;
  };
}

// One second of plucked bass notes at the string engine's drive: decaying harmonics of 55 Hz,
// replucked every half second.
std::vector<double> notes() {
  std::vector<double> x(static_cast<std::size_t>(kRate));
  for (std::size_t n = 0; n < x.size(); ++n) {
    const double t = static_cast<double>(n % 24000) / kRate;
    double s = 0.0;
    for (int h = 1; h <= 8; ++h)
      s += std::sin(2 * std::numbers::pi * 55.0 * h * t) * std::exp(-t * (2.0 + h)) / h;
    x[n] = 0.42 * 0.5 * s;
  }
  return x;
}

void BM_AmpProcess(benchmark::State& state) {
  auto built = Amp::build(getter(static_cast<double>(state.range(0))), kRate);
  if (!built) {
    state.SkipWithError("build failed");
    return;
  }
  Amp a = std::move(*built);
  const std::vector<double> input = notes();
  std::vector<double> buf(1024);
  std::size_t at = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    for (std::size_t j = 0; j < buf.size(); ++j) buf[j] = input[(at + j) % input.size()];
    at += buf.size();
    const auto t0 = std::chrono::steady_clock::now();
    a.process(buf);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    benchmark::DoNotOptimize(buf.data());
  }
  const double audio = static_cast<double>(state.iterations()) * 1024.0 / kRate;
  state.counters["x_real_time"] = audio / seconds;
}
BENCHMARK(BM_AmpProcess)->DenseRange(0, 5)->Unit(benchmark::kMicrosecond);

void BM_AmpBuild(benchmark::State& state) {
  for (auto _ : state) {
    auto a = Amp::build(getter(static_cast<double>(state.range(0))), kRate);
    benchmark::DoNotOptimize(a.ok());
  }
}
BENCHMARK(BM_AmpBuild)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

// The trim's measurement: the reference phrase through a copy of the amplifier (twice with the
// direct blend). Each iteration asks for a sound not measured before and not on disk.
void BM_AmpTrim(benchmark::State& state) {
  // The trim files go to a private folder, removed afterwards.
  char folder[] = "/tmp/amp_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  setenv("XDG_CACHE_HOME", folder, 1);
  (void)tubeverra::reference_phrase::get(kRate);
  double bass = 1.0;
  for (auto _ : state) {
    bass += 1e-9;
    auto a = Amp::make(getter(0, static_cast<double>(state.range(0)) * 0.5, bass), kRate);
    benchmark::DoNotOptimize(a.has_value());
  }
  unsetenv("XDG_CACHE_HOME");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_AmpTrim)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
