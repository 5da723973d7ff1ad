#include "amp/circuit/block.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <complex>
#include <string>

#include "testing/alloc_hook.h"

namespace tubeverra::circuit {
namespace {

const ParamGetter kNoKnobs = [](std::string_view) { return 0.0; };

Netlist read(const std::string& text) {
  auto nl = Netlist::parse(text, kNoKnobs);
  EXPECT_TRUE(nl.ok()) << (nl.ok() ? "" : nl.error());
  return nl.ok() ? std::move(*nl) : Netlist{};
}

Block build(const std::string& text, double dt, const std::vector<double>& inputs) {
  auto b = Block::compile(read(text), dt, inputs);
  EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error());
  return b.ok() ? std::move(*b) : Block{};
}

double sample(Block& b, double in) {
  b.set_inputs({in});
  b.step_once();
  return b.y[0];
}

// An RC low-pass steps exactly like the trapezoidal recursion
// y[n] = a y[n-1] + c (x[n] + x[n-1]), a = (1 - k)/(1 + k), c = k/(1 + k), k = dt/(2RC).
TEST(Block, RcStepsLikeTheTrapezoidalRecursion) {
  const double dt = 1.0 / 48000, R = 10e3, C = 10e-9;
  Block b = build("V vin in 0 in=x\nR r in out 10k\nC c out 0 10n\nO y out\n", dt, {0.0});
  EXPECT_EQ(b.n_states, 1u);
  EXPECT_EQ(b.n_ports, 0u);
  EXPECT_EQ(b.small, 0u);
  const double k = dt / (2 * R * C), a = (1 - k) / (1 + k), c = k / (1 + k);
  double y = 0, x_prev = 0;
  for (int n = 0; n < 2000; ++n) {
    const double x = std::sin(2 * M_PI * 700 * n * dt) + (n > 300 ? 0.5 : 0.0);
    y = a * y + c * (x + x_prev);
    x_prev = x;
    // The 1e-12 S node leaks make the model differ from the ideal circuit by about 1e-8.
    ASSERT_NEAR(sample(b, x), y, 1e-7) << n;
  }
}

// A series RLC driven by a voltage, read across the capacitor: the bilinear transform of
// 1/(LC s^2 + RC s + 1) with s = (2/dt)(z - 1)/(z + 1).
TEST(Block, RlcStepsLikeTheTrapezoidalRecursion) {
  const double dt = 1.0 / 48000, R = 50, L = 10e-3, C = 1e-6;
  Block b =
      build("V vin in 0 in=x\nR r in a 50\nL l a out 10m\nC c out 0 1u\nO y out\n", dt, {0.0});
  EXPECT_EQ(b.n_states, 2u);
  const double K = 2 / dt;
  const double a0 = L * C * K * K + R * C * K + 1, a1 = 2 - 2 * L * C * K * K,
               a2 = L * C * K * K - R * C * K + 1;
  double y1 = 0, y2 = 0, x1 = 0, x2 = 0;
  for (int n = 0; n < 3000; ++n) {
    const double x = n < 10 ? 1.0 : std::sin(2 * M_PI * 1500 * n * dt);
    const double y = (x + 2 * x1 + x2 - a1 * y1 - a2 * y2) / a0;
    x2 = x1, x1 = x, y2 = y1, y1 = y;
    ASSERT_NEAR(sample(b, x), y, 1e-6) << n;
  }
}

TEST(Block, StartsAtTheOperatingPoint) {
  // A capacitor charged to 5 V through a divider: its current is zero and its voltage stays.
  Block b = build("V vb b 0 in=b\nR r1 b m 1k\nR r2 m 0 1k\nC c m 0 1u\nO vm m\n", 1e-5, {10.0});
  EXPECT_NEAR(b.z[0], 2 * 1e-6 / 1e-5 * 5.0, 1e-6);
  for (int n = 0; n < 100; ++n) ASSERT_NEAR(sample(b, 10.0), 5.0, 1e-6);
}

TEST(Block, ErrorTexts) {
  auto parallel = Block::compile(read("V a x 0 in=u\nV b x 0 in=w\nR r x 0 1k"), 1e-5, {1.0, 1.0});
  ASSERT_FALSE(parallel.ok());
  EXPECT_EQ(parallel.error(), "a singular circuit (a node with no path?)");
  auto coupled = Block::compile(read("K t a 0 4 b 0 4 k=1\nR r a b 1k"), 1e-5, {});
  ASSERT_FALSE(coupled.ok());
  EXPECT_EQ(coupled.error(), "a singular transformer");
  // A floating node joined only through a capacitor still compiles.
  EXPECT_TRUE(Block::compile(read("R r a 0 1k\nC c a f 1n"), 1e-5, {}).ok());
  EXPECT_TRUE(Block::compile(read("R r a 0 1k"), 1e-5, {}).ok());
}

TEST(Block, FixedSizePathChoice) {
  const std::string stage = "V vb b 0 in=b\nR rp b p 100k\nR rk k 0 1k\nR rg g 0 1meg\n";
  struct Case {
    std::string devices;
    std::size_t small;
  };
  for (const Case& c :
       {Case{"X v1 p g k 12AX7\n", 2}, Case{"X v1 p g k 12AX7\nX v2 p g k 12AT7\n", 4},
        Case{"X v1 p g k 12AX7\nD d p 0 k=0.01\n", 0}, Case{"D d p 0 k=0.01\n", 1},
        Case{"X v1 p g k 12AX7\nX v2 p g k 12AX7\nX v3 p g k 12AX7\n", 0},
        Case{"X o p b g k EL34\n", 0}}) {
    EXPECT_EQ(build(stage + c.devices, 1e-5, {300.0}).small, c.small) << c.devices;
  }
  ASSERT_EQ(setenv("TUBEVERRA_NOSMALL", "0", 1), 0);
  EXPECT_EQ(build(stage + "X v1 p g k 12AX7\n", 1e-5, {300.0}).small, 0u);
  ASSERT_EQ(unsetenv("TUBEVERRA_NOSMALL"), 0);
  EXPECT_EQ(build(stage + "X v1 p g k 12AX7\n", 1e-5, {300.0}).small, 2u);  // read at every compile
}

constexpr const char* kStage =
    "V vin in 0 in=x\nV vb b 0 in=b\nC cin in g 22n\nR rg g 0 1meg\nX v p g k 12AX7\n"
    "R rp b p 100k\nR rk k 0 1.5k\nC ck k 0 22u\nC co p o 22n\nR rl o 0 470k\nO out o\n";

std::vector<double> run(Block& b, int n, double level) {
  std::vector<double> out;
  for (int i = 0; i < n; ++i) {
    b.set_inputs({level * std::sin(2 * M_PI * 220 * i / 96000.0), 300.0});
    b.step_once();
    out.push_back(b.y[0]);
  }
  return out;
}

TEST(Block, CopyStepsExactlyLikeItsOriginal) {
  Block a = build(kStage, 1 / 96000.0, {0.0, 300.0});
  run(a, 500, 2.0);
  Block b = a;
  EXPECT_EQ(run(a, 1000, 4.0), run(b, 1000, 4.0));
  EXPECT_EQ(a.updates, b.updates);
  EXPECT_EQ(a.failed_solves, 0u);
}

TEST(Block, SteppingAllocatesNothing) {
  Block b = build(kStage, 1 / 96000.0, {0.0, 300.0});
  std::vector<double> in{0.0, 300.0};
  run(b, 10, 1.0);
  verra::testing::RealtimeScope scope;
  for (int i = 0; i < 2000; ++i) {
    b.z[b.n_states] = 8.0 * std::sin(i * 0.01);  // loud enough to need the general solve at times
    b.step_once();
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_GT(b.device_evals, 2000u);
}

TEST(Block, NonFiniteSolvesFallBackToTheLastGoodSample) {
  Block b = build(kStage, 1 / 96000.0, {0.0, 300.0});
  run(b, 50, 1.0);
  const std::uint64_t failed = b.failed_solves;
  // An input so large that the device currents overflow: no solve can succeed.
  b.set_inputs({1e300, 300.0});
  b.step_once();
  EXPECT_GT(b.failed_solves, failed);
  for (double x : b.v) EXPECT_TRUE(std::isfinite(x));
  for (std::size_t q = 0; q < b.n_ports; ++q) EXPECT_TRUE(std::isfinite(b.currents()[q]));
  for (double x : b.p) EXPECT_TRUE(std::isfinite(x));

  // A NaN input makes every attempt non-finite: the ports go back to the last sample's values.
  Block c = build(kStage, 1 / 96000.0, {0.0, 300.0});
  run(c, 50, 1.0);
  const std::vector<double> v_before = c.v, p_before = c.p;
  const std::vector<double> i_before(c.currents(), c.currents() + c.n_ports);
  c.set_inputs({std::nan(""), 300.0});
  c.step_once();
  EXPECT_EQ(c.failed_solves, 1u);
  EXPECT_EQ(c.v, v_before);
  EXPECT_EQ(c.p, p_before);
  EXPECT_EQ(std::vector<double>(c.currents(), c.currents() + c.n_ports), i_before);
}

}  // namespace
}  // namespace tubeverra::circuit
