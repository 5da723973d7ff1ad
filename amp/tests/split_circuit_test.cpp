#include "amp/circuit/split_circuit.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "amp/circuit/split.h"
#include "testing/alloc_hook.h"

namespace tubeverra::split {
namespace {

using circuit::Block;

const ParamGetter kNoKnobs = [](std::string_view) { return 0.0; };

Circuit build(const std::string& text, double dt, const std::vector<double>& inputs) {
  auto parts = Parts::parse(text, kNoKnobs);
  EXPECT_TRUE(parts.ok()) << (parts.ok() ? "" : parts.error());
  if (!parts.ok()) return {};
  auto c = parts->compile(dt, inputs);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  return c.ok() ? std::move(*c) : Circuit{};
}

void sample(Circuit& c) {
  c.begin();
  for (const circuit::Phase k : circuit::PHASES) c.phase(k);
  c.end();
}

// Two triode stages on one supply rail, cut between the second plate and the output network;
// inputs: sig, b4; outputs: spk, ib4 (the supply current of every part), vp.
constexpr const char* kAmp =
    "V vin in 0 in=sig\n"
    "V vb4 b4 0 in=b4\n"
    "C cin in g1 22n\nR rg1 g1 0 1meg\n"
    "X v1 p1 g1 k1 12AX7\nR rp1 b4 p1 100k\nR rk1 k1 0 1.5k\nC ck1 k1 0 22u\n"
    "C cc p1 g2 22n\nR rg2 g2 0 1meg\n"
    "X v2 p2 g2 k2 12AX7\nR rp2 b4 p2 100k\nR rk2 k2 0 1.5k\n"
    "T cut_o p2 po z=47k\n"
    "R rpo po tone 10k\nC co tone out 100n\nR rl out 0 470k\nR rbl b4 out 10meg\n"
    "O spk out 0\nO ib4 I(vb4)\nO vp p2\n";

constexpr double kDt = 1.0 / 96000;

TEST(SplitCircuit, CompileSeedsTheCutsFromTheWholeCircuit) {
  auto parts = Parts::parse(kAmp, kNoKnobs);
  ASSERT_TRUE(parts.ok());
  const Circuit c = build(kAmp, kDt, {0.0, 300.0});
  ASSERT_EQ(c.blocks.size(), 2u);
  ASSERT_EQ(c.cuts.size(), 1u);
  EXPECT_EQ(c.small4, (std::vector<std::size_t>{0}));
  EXPECT_TRUE(c.small2.empty());
  EXPECT_EQ(c.general, (std::vector<std::size_t>{1}));
  EXPECT_TRUE(c.phased);
  // The whole circuit's DC voltage at nfx, halved, on both sides.
  auto whole = circuit::Block::compile_with(parts->whole, 1e-5, true);
  ASSERT_TRUE(whole.ok());
  whole->search_operating_point({0.0, 300.0});
  const auto& nodes = parts->whole.nodes;
  const std::size_t p2 = std::find(nodes.begin(), nodes.end(), "p2") - nodes.begin();
  EXPECT_NEAR(c.cuts[0].a.wave, 0.5 * whole->y[p2], 1e-12);
  EXPECT_EQ(c.cuts[0].a.wave, c.cuts[0].b.wave);
  EXPECT_GT(c.cuts[0].a.wave, 50.0);
  const Block& a = c.blocks[c.cuts[0].a.block];
  EXPECT_DOUBLE_EQ(a.z[a.n_states + c.cuts[0].a.input], 2 * c.cuts[0].a.wave / 47e3);
  // Inputs: sig in block 0 only, b4 in both; the supply current is the sum of both parts.
  EXPECT_EQ(c.input_map.size(), 3u);
  EXPECT_EQ(c.output_map.size(), 4u);
}

// A cut is a one-sample wave link: at DC it is exact (up to the 1e-12 S leaks), and at low
// frequencies it acts like about one sample of delay, so the cut circuit follows the whole one
// within 2 w dt of the signal's peak (measured: 1.3 w dt) over 20 to 100 Hz at 96 kHz.
TEST(SplitCircuit, CutAndWholeAgreeAtDcAndLowFrequencies) {
  Circuit cut = build(kAmp, kDt, {0.0, 300.0});
  ASSERT_EQ(setenv("TUBEVERRA_NOCUTS", "", 1), 0);
  Circuit whole = build(kAmp, kDt, {0.0, 300.0});
  ASSERT_EQ(unsetenv("TUBEVERRA_NOCUTS"), 0);
  ASSERT_EQ(whole.blocks.size(), 1u);
  // Both start at the operating point (within what the parts' own 1e-12 S stand-ins move it).
  sample(cut);
  sample(whole);
  for (std::size_t o = 0; o < cut.outputs.size(); ++o) {
    EXPECT_NEAR(cut.outputs[o], whole.outputs[o], 1e-5 * (1 + std::fabs(whole.outputs[o]))) << o;
  }
  const std::vector<double> rest = whole.outputs;
  for (double f : {20.0, 100.0}) {
    Circuit a = cut, b = whole;
    double worst = 0, peak = 0;
    for (int n = 0; n < 20000; ++n) {
      a.inputs[0] = b.inputs[0] = 0.002 * std::sin(2 * M_PI * f * n * kDt);
      sample(a);
      sample(b);
      if (n < 10000) continue;  // let the coupling capacitors settle
      worst = std::max(worst, std::fabs(a.outputs[0] - b.outputs[0]));
      peak = std::max(peak, std::fabs(b.outputs[0] - rest[0]));
    }
    EXPECT_GT(peak, 1.0) << f;  // the stages amplify
    EXPECT_LT(worst, 2 * (2 * M_PI * f * kDt) * peak) << f;
    EXPECT_EQ(a.blocks[0].failed_solves + a.blocks[1].failed_solves, 0u);
  }
}

TEST(SplitCircuit, CopiesAndSavedStatesStepExactlyAlike) {
  Circuit a = build(kAmp, kDt, {0.0, 300.0});
  for (int n = 0; n < 300; ++n) {
    a.inputs[0] = std::sin(n * 0.03);
    sample(a);
  }
  Circuit b = a;
  Circuit c = a;
  std::vector<double> state(c.state_len() + 2, 42.0);
  c.state_into(state);
  EXPECT_EQ(state.back(), 42.0);  // entries past the state untouched
  c.state_set(state);
  for (int n = 0; n < 500; ++n) {
    a.inputs[0] = b.inputs[0] = c.inputs[0] = 3 * std::sin(n * 0.05);
    sample(a);
    sample(b);
    sample(c);
    ASSERT_EQ(a.outputs, b.outputs);
    ASSERT_EQ(a.outputs, c.outputs);
  }
  std::vector<double> scale(a.state_len()), sigma(a.state_len());
  a.state_scale_into(scale);
  a.state_sigma_into(sigma);
  EXPECT_EQ(scale[scale.size() - 1], 1.0);
  EXPECT_EQ(sigma[sigma.size() - 1], 0.0);
  EXPECT_EQ(sigma[0], -1.0);  // a capacitor
}

TEST(SplitCircuit, WaveExchangeAndScaling) {
  Circuit c = build("R ra a 0 1k\nT t a b z=100\nR rb b 0 1k\n", kDt, {});
  ASSERT_EQ(c.cuts.size(), 1u);
  Cut& cut = c.cuts[0];
  c.blocks[cut.a.block].y[cut.a.output] = 2.0;
  c.blocks[cut.b.block].y[cut.b.output] = 5.0;
  cut.a.wave = 1.0;
  cut.b.wave = 3.0;
  c.end();
  EXPECT_EQ(cut.a.wave, 2.0);
  EXPECT_EQ(cut.b.wave, 1.0);
  cut.a.wave = 1.0;
  c.begin();
  const Block& a = c.blocks[cut.a.block];
  EXPECT_DOUBLE_EQ(a.z[a.n_states + cut.a.input], 0.02);
  c.scale_waves(1.0);
  EXPECT_EQ(cut.a.wave, 1.0);
  c.scale_waves(0.0);
  EXPECT_EQ(cut.a.wave, 1.0);  // half of side a's voltage, 2
  EXPECT_EQ(cut.b.wave, 2.5);
}

TEST(SplitCircuit, UnphasedModeStepsEachBlockWholeAtPhaseThree) {
  ASSERT_EQ(setenv("TUBEVERRA_NOPHASE", "", 1), 0);
  Circuit u = build(kAmp, kDt, {0.0, 300.0});
  ASSERT_EQ(unsetenv("TUBEVERRA_NOPHASE"), 0);
  Circuit p = build(kAmp, kDt, {0.0, 300.0});
  EXPECT_FALSE(u.phased);
  EXPECT_TRUE(p.phased);  // read at every compile
  u.inputs[0] = p.inputs[0] = 0.3;
  u.begin();
  const std::vector<double> before = u.blocks[0].z;
  for (const circuit::Phase k :
       {circuit::Phase::Guess, circuit::Phase::Evaluate, circuit::Phase::Solve})
    u.phase(k);
  EXPECT_EQ(u.blocks[0].z, before);
  u.phase(circuit::Phase::Finish);
  u.end();
  sample(p);
  // Both orders solve the same equations; blocks never exchange data inside a sample.
  for (std::size_t o = 0; o < p.outputs.size(); ++o) EXPECT_NEAR(u.outputs[o], p.outputs[o], 1e-9);
}

TEST(SplitCircuit, SteppingAllocatesNothing) {
  Circuit c = build(kAmp, kDt, {0.0, 300.0});
  sample(c);
  verra::testing::RealtimeScope scope;
  for (int n = 0; n < 3000; ++n) {
    c.inputs[0] = 5 * std::sin(n * 0.02);
    sample(c);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace tubeverra::split
