// The amplifier's cabinet path: convolver per sample, oversampler per sample, and the cost of
// computing a cabinet response (spectrum, calibration) from scratch.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <vector>

#include "amp/cab/cab.h"
#include "amp/cab/conv.h"
#include "amp/sampled/oversampler.h"
#include "base/random.h"

namespace {

// The fixed seed gives every run the same input.
std::vector<double> noise(std::size_t n) {
  verra::SplitMix64 rng(7);
  std::vector<double> v(n);
  for (double& x : v) x = rng.uniform() - 0.5;
  return v;
}

void ConvolverRun(benchmark::State& state) {
  // The range argument sets the impulse length: 2048 or 4096 values.
  tubeverra::conv::Convolver c(noise(static_cast<std::size_t>(state.range(0))));
  const auto x = noise(4096);
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.run(x[i]));
    // The mask wraps i within the 4096 input samples, which works only because 4096 is a power of
    // two.
    i = (i + 1) & 4095;
  }
  // Each iteration is one sample through the convolver.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ConvolverRun)->Arg(2048)->Arg(4096);

void OversamplerUpDown(benchmark::State& state) {
  const auto f = static_cast<std::size_t>(state.range(0));
  tubeverra::sampled::Oversampler os(f);
  const auto x = noise(4096);
  // The array is sized for the largest factor; only its first f values go to down.
  std::array<double, tubeverra::sampled::Oversampler::MAX_FACTOR> fine{};
  std::size_t i = 0;
  for (auto _ : state) {
    os.up(x[i], fine);
    benchmark::DoNotOptimize(os.down(std::span<const double>(fine.data(), f)));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(OversamplerUpDown)->Arg(2)->Arg(4)->Arg(8);

void CabinetSpectrum(benchmark::State& state) {
  // Unsetting TUBEVERRA_CAB keeps the measurement from depending on the caller's environment.
  unsetenv("TUBEVERRA_CAB");
  tubeverra::cab::Cabinet cab =
      tubeverra::cab::Cabinet::of_row(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(cab.spectrum(48000, 4096, true));
}
BENCHMARK(CabinetSpectrum)->Arg(2)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

void CabinetCalibration(benchmark::State& state) {
  unsetenv("TUBEVERRA_CAB");
  double rate = 48000;
  // Raising the rate each pass means no two calls ask for the same rate.
  for (auto _ : state) benchmark::DoNotOptimize(tubeverra::cab::calibration(rate += 1, 4096));
}
BENCHMARK(CabinetCalibration)->Unit(benchmark::kMillisecond);

}  // namespace
