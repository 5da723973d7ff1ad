// Samples per second of compiled blocks (one triode: 2 ports; six triodes: 12 ports) and Newton
// updates per sample on a loud, guitar-like input.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "amp/circuit/block.h"

namespace {

using tubeverra::circuit::Block;
using tubeverra::circuit::Netlist;

constexpr double kRate = 96000.0;

// n cascaded common-cathode 12AX7 stages, each followed by a coupling capacitor and a 470k/22k
// divider (as a volume or tone network would), driven from "x".
std::string stages(int n) {
  std::string t = "V vin in 0 in=x\nV vb b 0 in=b\nR rs in g0 10k\nR rg g0 0 1meg\n";
  for (int s = 0; s < n; ++s) {
    const std::string i = std::to_string(s), next = std::to_string(s + 1);
    t += "X v" + i + " p" + i + " g" + i + " k" + i + " 12AX7\n";
    t += "R rp" + i + " b p" + i + " 100k\nR rk" + i + " k" + i + " 0 1.5k\nC ck" + i + " k" + i +
         " 0 22u\n";
    t += "C cc" + i + " p" + i + " x" + i + " 22n\nR rs" + i + " x" + i + " g" + next + " 470k\n";
    t += "R rd" + i + " g" + next + " 0 22k\n";
  }
  t += "R rl g" + std::to_string(n) + " 0 470k\nO out g" + std::to_string(n) + "\n";
  return t;
}

// A plucked note: a few decaying harmonics of 110 Hz, replucked every half second.
double guitar(long n) {
  const double t = static_cast<double>(n % 48000) / kRate;
  double s = 0.0;
  for (int h = 1; h <= 6; ++h)
    s += std::sin(2 * M_PI * 110.0 * h * t) * std::exp(-t * (2.0 + h)) / h;
  return s;
}

void run(benchmark::State& state, int n_stages, double level) {
  auto nl = Netlist::parse(stages(n_stages), [](std::string_view) { return 0.0; });
  auto block = Block::compile(*nl, 1.0 / kRate, {0.0, 300.0});
  Block b = std::move(*block);
  long n = 0;
  for (auto _ : state) {
    b.z[b.n_states] = level * guitar(n++);
    b.step_once();
    benchmark::DoNotOptimize(b.y[0]);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["ports"] = static_cast<double>(b.n_ports);
  state.counters["newton_updates_per_sample"] = static_cast<double>(b.updates) / n;
  state.counters["device_evals_per_sample"] = static_cast<double>(b.device_evals) / n;
  state.counters["failed_solves"] = static_cast<double>(b.failed_solves);
}

void BM_Block2Ports(benchmark::State& state) { run(state, 1, 0.5); }
void BM_Block12Ports(benchmark::State& state) { run(state, 6, 0.5); }
void BM_Block2PortsLoud(benchmark::State& state) { run(state, 1, 8.0); }
void BM_Block12PortsLoud(benchmark::State& state) { run(state, 6, 8.0); }

BENCHMARK(BM_Block2Ports);
BENCHMARK(BM_Block12Ports);
BENCHMARK(BM_Block2PortsLoud);
BENCHMARK(BM_Block12PortsLoud);

}  // namespace
