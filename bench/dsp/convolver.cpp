// Cost of the partitioned convolver and the room: the worst single 128-frame piece of a
// true-stereo room of about 14 s (the spreading of partition products and the staggered late
// transforms exist to bound it), and the mean cost of pieces and blocks. Piece costs are the
// thread's processor time.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "base/fpmode.h"
#include "base/random.h"
#include "bench/percentile.h"
#include "dsp/conv.h"
#include "dsp/reverb_irs.h"
#include "dsp/room.h"

using fretverra_core::stream::conv::BLOCK;
using fretverra_core::stream::conv::Convolver;
using fretverra_core::stream::room::Room;

namespace {

constexpr double RATE = 48000.0;

// The longest room there is: a cathedral at the longest decay, 14 s per response.
fretverra_core::dsp::ReverbSpec largest_room() {
  fretverra_core::dsp::ReverbSpec s;
  s.amount = 0.5;
  s.decay = 10.0;
  s.size = 1.0;
  s.predelay = 0.02;
  s.brightness = 0.5;
  s.character = 22;
  return s;
}

std::vector<float> noise(std::size_t n, uint64_t seed) {
  verra::SplitMix64 r(seed);
  std::vector<float> x(n);
  for (auto& v : x) v = static_cast<float>(0.2 * (2.0 * r.uniform() - 1.0));
  return x;
}

// Runs `frames` of noise through the room in steps of `step` frames (pieces when piece is set).
template <typename F>
void feed(Room& room, std::size_t frames, std::size_t step, bool piece, F&& each) {
  static const auto src_l = noise(1 << 16, 1), src_r = noise(1 << 16, 2);
  std::vector<float> l(BLOCK), r(BLOCK);
  for (std::size_t at = 0; at < frames; at += step) {
    const std::size_t o = at % (src_l.size() - BLOCK);
    std::copy(src_l.begin() + o, src_l.begin() + o + step, l.begin());
    std::copy(src_r.begin() + o, src_r.begin() + o + step, r.begin());
    const double t0 = verra::bench::thread_cpu_us();
    room.run(std::span<float>(l.data(), step), std::span<float>(r.data(), step), piece);
    each(verra::bench::thread_cpu_us() - t0);
  }
}

void room_steps(benchmark::State& state, std::size_t step, bool piece) {
  verra::FlushGuard flush;
  const auto spec = largest_room();
  const auto irs = fretverra_core::reverb::irs(spec, RATE, 7);
  Room room(*irs, spec, RATE);
  // Fill every slot of the delay lines first: the products are then all live.
  const std::size_t primed = 15 * 48000;
  feed(room, primed, step, piece, [](double) {});
  // The work of a piece repeats with the late stage's 8192-frame cycle: the median cost at each
  // position of the cycle, and its largest value, is the worst piece without the machine's noise.
  const std::size_t positions = 8192 / step;
  std::vector<std::vector<double>> at_position(positions);
  std::vector<double> costs;
  std::size_t index = (primed + step - 1) / step;
  for (auto _ : state) {
    feed(room, 2 * 48000, step, piece, [&](double us) {
      costs.push_back(us);
      at_position[index++ % positions].push_back(us);
    });
  }
  double worst_median = 0.0;
  for (auto& v : at_position) {
    std::sort(v.begin(), v.end());
    worst_median = std::max(worst_median, v[v.size() / 2]);
  }
  std::sort(costs.begin(), costs.end());
  double sum = 0.0;
  for (double c : costs) sum += c;
  state.counters["worst_us"] = costs.back();
  state.counters["worst_median_us"] = worst_median;
  state.counters["p999_us"] = costs[costs.size() * 999 / 1000];
  state.counters["mean_us"] = sum / double(costs.size());
  state.counters["response_s"] = double(irs->responses[0].size()) / RATE;
}

void BM_RoomTrueStereo14s_Pieces128(benchmark::State& state) { room_steps(state, 128, true); }
void BM_RoomTrueStereo14s_Blocks1024(benchmark::State& state) { room_steps(state, BLOCK, false); }

// One convolver over a 2 s response: 128-frame pieces (direct-form head) and 1024-frame blocks.
void BM_ConvolverPiece128(benchmark::State& state) {
  verra::FlushGuard flush;
  Convolver c(noise(96000, 3));
  const auto x = noise(1 << 16, 4);
  std::vector<float> y(128);
  std::size_t at = 0;
  for (auto _ : state) {
    c.process_chunk(std::span<const float>(x.data() + at, 128), y);
    at = (at + 128) % (x.size() - 128);
    benchmark::DoNotOptimize(y.data());
  }
}
void BM_ConvolverBlock1024(benchmark::State& state) {
  verra::FlushGuard flush;
  Convolver c(noise(96000, 3));
  const auto x = noise(1 << 16, 4);
  std::vector<float> y(BLOCK);
  std::size_t at = 0;
  for (auto _ : state) {
    c.process(std::span<const float>(x.data() + at, BLOCK), y);
    at = (at + BLOCK) % (x.size() - BLOCK);
    benchmark::DoNotOptimize(y.data());
  }
}

}  // namespace

BENCHMARK(BM_RoomTrueStereo14s_Pieces128)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_RoomTrueStereo14s_Blocks1024)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ConvolverPiece128)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConvolverBlock1024)->Unit(benchmark::kMicrosecond);
