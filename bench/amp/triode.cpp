// Triode evaluations per second through the lookup tables and through the closed forms.
#include <benchmark/benchmark.h>

#include <vector>

#include "amp/tube/tube.h"

namespace {

// A sweep of operating points like those a preamp stage visits.
std::vector<std::pair<double, double>> operating_points() {
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 1024; ++i) {
    // Multiplying by 37 and 91, both odd, permutes 0..1023, so consecutive points jump across the
    // grid. vg runs from -4 to just under 0.5, and vp from 60 to just under 360.
    const double vg = -4.0 + 4.5 * ((i * 37) % 1024) / 1024.0;
    const double vp = 60.0 + 300.0 * ((i * 91) % 1024) / 1024.0;
    pts.emplace_back(vg, vp);
  }
  return pts;
}

void run(benchmark::State& state, bool tables) {
  tubeverra::tube::Triode t = *tubeverra::tube::triode_named("12AX7");
  // With tab cleared, the same triode is measured without its lookup tables.
  if (!tables) t.tab = nullptr;
  const auto pts = operating_points();
  double sum = 0.0;
  for (auto _ : state) {
    for (const auto& [vg, vp] : pts) {
      const auto e = t.eval(vg, vp);
      // Accumulating the results, which are then passed to DoNotOptimize, keeps the evaluations
      // from being removed.
      sum += e.ip + e.dip_dvp;
    }
    benchmark::DoNotOptimize(sum);
  }
  // Items count single evaluations, 1024 per iteration.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
}

void BM_TriodeTable(benchmark::State& state) { run(state, true); }
void BM_TriodeAnalytic(benchmark::State& state) { run(state, false); }

void BM_Pentode(benchmark::State& state) {
  const auto p = *tubeverra::tube::pentode_named("EL34");
  const auto pts = operating_points();
  double sum = 0.0;
  for (auto _ : state) {
    for (const auto& [vg, vp] : pts) {
      // The grid voltages are scaled by 5, and the third argument is 1.2 times vp.
      const auto o = p.eval(vg * 5.0, vp, vp * 1.2);
      sum += o.ip + o.dip_dvp;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(pts.size()));
}

BENCHMARK(BM_TriodeTable);
BENCHMARK(BM_TriodeAnalytic);
BENCHMARK(BM_Pentode);

}  // namespace
