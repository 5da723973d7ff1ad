// Oscillator-samples per second of the piano oscillator kernels on one core, AVX2 and portable:
// one oscillator at a time (mono, stereo), two at a time (mono, stereo) and with a gain glide.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "base/cpu.h"
#include "base/fpmode.h"
#include "piano/stream/synth/osc.h"

namespace {

using namespace ivorykit::stream::synth;

constexpr std::size_t kOscs = 64;
constexpr std::size_t kLen = 1024;

enum class Form { Single, Stereo, Pair, PairStereo, Gliding };

// The early return below happens only when portable is false, so the forced mode is already off
// and the reset at the end is not needed on that path.
void run(benchmark::State& state, Form form, bool portable) {
  verra::FlushGuard ftz;
  verra::force_portable(portable);
  if (!portable && !verra::use_avx2()) {
    state.SkipWithError("no AVX2");
    return;
  }
  // Each Voiced carries its rotation z, its current phasor p, a cache of powers of z, a triple for
  // the stereo kernels and, for the gliding form only, a per-sample gain vector.
  std::vector<Voiced> oscs(kOscs);
  std::vector<float> gains(kLen, 0.5f);
  for (std::size_t i = 0; i < kOscs; ++i) {
    // The rotation is w radians per sample: oscillator 0 turns by 0.01 and oscillator 63 by 0.01 +
    // 0.013 × 63 = 0.829.
    const double w = 0.01 + 0.013 * static_cast<double>(i);
    oscs[i].z = {std::cos(w) * 0.99999, std::sin(w) * 0.99999};
    // The starting amplitude falls as 1/(i+1), from 1 for the first oscillator to 1/64 for the
    // last.
    oscs[i].p = {0.0, 1.0 / static_cast<double>(i + 1)};
    // The powers of z at 8 and at the block length are computed once here, so the kernels can read
    // them instead of deriving them on each call.
    oscs[i].cache = {power(oscs[i].z, 8), power(oscs[i].z, kLen)};
    oscs[i].triple = {1.1f, 0.8f, 0.3f};
    // All gains are 0.5, so the level stays flat but the kernel still takes its per-sample gain
    // path.
    if (form == Form::Gliding) oscs[i].gains = gains;
  }
  std::vector<float> left(kLen), right(kLen);
  for (auto _ : state) {
    // Oscillators go in pairs (i, i + 1), so kOscs must stay even; the single forms make two calls
    // per pair so every form renders the same 64 oscillators.
    for (std::size_t i = 0; i < kOscs; i += 2) {
      Voiced& a = oscs[i];
      Voiced& b = oscs[i + 1];
      switch (form) {
        case Form::Single:
          // Each kernel returns the phasor after the block, and writing it back lets the next
          // iteration carry on from there.
          a.p = add_osc(a.p, a.z, a.cache, left);
          b.p = add_osc(b.p, b.z, b.cache, left);
          break;
        case Form::Stereo:
          a.p = add_osc_stereo(a.p, a.z, a.cache, a.triple, left, right);
          b.p = add_osc_stereo(b.p, b.z, b.cache, b.triple, left, right);
          break;
        // The empty right span makes this the mono pair.
        case Form::Pair: std::tie(a.p, b.p) = add_osc_pair(a, b, left, {}); break;
        case Form::PairStereo:
        // PairStereo and Gliding share this call; only the gains set up above tell them apart.
        case Form::Gliding: std::tie(a.p, b.p) = add_osc_pair(a, b, left, right); break;
      }
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
    // With |z| = 0.99999 a block of 1024 samples scales the phasor by about 0.9898.
    for (Voiced& o : oscs) o.p *= 1.0 / std::abs(o.p);  // keeps the level away from denormals
  }
  // kIsRate divides by elapsed time; each iteration counts 64 × 1024 = 65,536 oscillator-samples.
  state.counters["osc_samples/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(kOscs * kLen),
      benchmark::Counter::kIsRate);
  verra::force_portable(false);
}

void BM_SingleAvx2(benchmark::State& s) { run(s, Form::Single, false); }
void BM_SinglePortable(benchmark::State& s) { run(s, Form::Single, true); }
void BM_StereoAvx2(benchmark::State& s) { run(s, Form::Stereo, false); }
void BM_StereoPortable(benchmark::State& s) { run(s, Form::Stereo, true); }
void BM_PairAvx2(benchmark::State& s) { run(s, Form::Pair, false); }
void BM_PairPortable(benchmark::State& s) { run(s, Form::Pair, true); }
void BM_PairStereoAvx2(benchmark::State& s) { run(s, Form::PairStereo, false); }
void BM_PairStereoPortable(benchmark::State& s) { run(s, Form::PairStereo, true); }
void BM_GlidingPairStereoAvx2(benchmark::State& s) { run(s, Form::Gliding, false); }
void BM_GlidingPairStereoPortable(benchmark::State& s) { run(s, Form::Gliding, true); }

BENCHMARK(BM_SingleAvx2);
BENCHMARK(BM_SinglePortable);
BENCHMARK(BM_StereoAvx2);
BENCHMARK(BM_StereoPortable);
BENCHMARK(BM_PairAvx2);
BENCHMARK(BM_PairPortable);
BENCHMARK(BM_PairStereoAvx2);
BENCHMARK(BM_PairStereoPortable);
BENCHMARK(BM_GlidingPairStereoAvx2);
BENCHMARK(BM_GlidingPairStereoPortable);

}  // namespace
