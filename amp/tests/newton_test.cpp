// Edge cases of the per-sample solver: step limits, the fixed-size step's acceptance, the
// prediction's clamp, the grid guess, and the diagnostics on standard error.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>

#include "amp/circuit/block.h"

namespace tubeverra::circuit {
namespace {

const ParamGetter kNoKnobs = [](std::string_view) { return 0.0; };

Block build(const std::string& text, const std::vector<double>& inputs) {
  auto nl = Netlist::parse(text, kNoKnobs);
  EXPECT_TRUE(nl.ok());
  auto b = Block::compile(*nl, 1 / 96000.0, inputs);
  EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error());
  return std::move(*b);
}

constexpr const char* kTriode =
    "V vin in 0 in=x\nV vb b 0 in=b\nR rg in g 10k\nX v p g k 12AX7\nR rp b p 100k\n"
    "R rk k 0 1.5k\nO out p\n";
constexpr const char* kRectifier = "V vin in 0 in=x\nR r in a 1k\nD d a 0 k=0.001\nO out a\n";

TEST(NewtonStep, EntryAndExitRules) {
  // No ports: nothing to solve.
  Block none = build("V vin in 0 in=x\nR r in 0 1k\nO o in\n", {1.0});
  EXPECT_EQ(none.residual(), std::make_pair(0.0, 0.0));
  EXPECT_TRUE(none.newton(10));
  EXPECT_TRUE(none.newton_from(5.0, 25.0, 10));
  EXPECT_EQ(none.updates, 0u);
  // A residual already below 2e-6 counts one update and solves nothing; n = 0 counts nothing.
  Block b = build(kTriode, {0.0, 300.0});
  EXPECT_TRUE(b.newton_from(1e-6, 1e-12, 10));
  EXPECT_EQ(b.updates, 1u);
  EXPECT_EQ(b.jacobian_solves, 0u);
  EXPECT_FALSE(b.newton_from(1e-3, 1e-6, 0));
  EXPECT_TRUE(b.newton_from(1e-7, 1e-14, 0));
  EXPECT_EQ(b.updates, 1u);
  // A non-finite residual never passes for converged.
  EXPECT_FALSE(b.newton_from(std::nan(""), std::nan(""), 0));
  // The first prediction after compile leaves v at the operating point.
  Block c = build(kTriode, {0.0, 300.0});
  const std::vector<double> dc = c.v;
  c.phase(Phase::Guess);
  EXPECT_EQ(c.v, dc);
}

TEST(NewtonStep, LimitsAndGridCut) {
  Block b = build(kTriode, {0.0, 300.0});
  b.cfg.grid_step = b.cfg.step_max = 600.0;
  const double big[2] = {1200.0, 300.0};
  EXPECT_EQ(b.limit_step(big), 0.5);
  EXPECT_EQ(b.step, (std::vector<double>{600.0, 150.0}));
  const double small[2] = {0.5, -0.2};
  EXPECT_EQ(b.limit_step(small), 1.0);
  EXPECT_EQ(b.step, (std::vector<double>{0.5, -0.2}));
  // A grid at -2 V may rise at most to max(-2, 0) + 1 = 1 V in one update.
  b.cfg.grid_limit = 1.0;
  b.v = {-2.0, 200.0};
  const double up[2] = {5.0, 1.0};
  EXPECT_EQ(b.limit_step(up), 0.999999);
  EXPECT_EQ(b.step, (std::vector<double>{3.0, 1.0}));
}

// The one-step path takes a Newton step below step_done and turns down one of step_done or more.
TEST(NewtonStep, FixedSizeStepAcceptance) {
  for (double current : {1.8, 2.0}) {
    Block b = build(kRectifier, {0.0});
    ASSERT_EQ(b.small, 1u);
    b.phase(Phase::Guess);
    b.phase(Phase::Evaluate);
    // J = K G - 1 = 1*3 - 1 = 2, F = K i + p - v = current: the step is -current/2.
    b.port_from_current[0] = 1.0;
    b.dev_jac[0] = 3.0;
    b.p[0] = 0.0;
    b.v[0] = 0.0;
    b.currents()[0] = current;
    const std::uint64_t updates = b.updates;
    b.phase(Phase::Solve);
    if (current == 1.8) {
      EXPECT_EQ(b.v[0], -0.9);
      EXPECT_EQ(b.updates, updates);
      EXPECT_TRUE(b.factor_valid);
      EXPECT_EQ(b.lu[0], 0.5);
      EXPECT_DOUBLE_EQ(b.currents()[0], 1.8 + 3.0 * -0.9);  // the current follows the step
    } else {
      EXPECT_GT(b.updates, updates);  // turned down: the general solve ran
    }
  }
}

TEST(NewtonStep, PredictionIsClampedTo600Volts) {
  Block b = build(kTriode, {0.0, 300.0});
  for (int n = 0; n < 10; ++n) {
    b.set_inputs({0.01 * n, 300.0});
    b.step_once();
  }
  b.step_once();  // a sample at rest makes sure a factorisation is kept
  ASSERT_TRUE(b.factor_valid);
  const std::vector<double> before = b.v;
  b.set_inputs({1e6, 300.0});  // p jumps by far more than 600 V
  b.phase(Phase::Guess);
  double largest = 0;
  for (std::size_t q = 0; q < 2; ++q) largest = std::max(largest, std::fabs(b.v[q] - before[q]));
  EXPECT_EQ(largest, 600.0);
}

TEST(NewtonStep, GridGuess) {
  // A pentode takes the general path, where the grid guess applies.
  Block b = build("V vin in 0 in=x\nV vb b 0 in=b\nR rg in g 10k\nX o p b g 0 EL34\nR rp b p 1k\n",
                  {0.0, 300.0});
  ASSERT_EQ(b.small, 0u);
  b.cfg.grid_guess = true;
  b.factor_valid = false;
  // Let p(grid) read the first input slot alone.
  std::fill(b.predict_rows.begin(), b.predict_rows.begin() + b.pred_stride, 0.0);
  b.predict_rows[b.n_states] = 1.0;
  struct Case {
    double v, p, want;
  };
  for (const Case& c : {Case{2, -3, -3}, Case{-1, 4, 1}, Case{-1, 0.5, -1}, Case{1.2, 5, 1.2}}) {
    b.v[0] = b.v_prev[0] = c.v;  // extrapolation leaves v where it is
    b.z[b.n_states] = c.p;
    b.gen_guess();
    EXPECT_EQ(b.v[0], c.want) << c.v << " " << c.p;
  }
}

// Backtracking that never finds an improvement stops after ten halvings: the step kept is 1/1024 of
// the damped step, and the next update starts from there with that residual.
TEST(NewtonStep, BacktrackingStopsAfterTenHalvings) {
  Block b = build(kTriode, {0.0, 300.0});
  b.cfg.grid_step = b.cfg.step_max = 5.0;  // damped: the first trial stays far from the solution
  b.v[1] += 50.0;
  b.residual();
  Block probe = b;
  ASSERT_TRUE(probe.jacobian_solve());
  ASSERT_LT(probe.limit_step(probe.neg_residual.data()), 1.0);
  const std::vector<double> damped = probe.step;
  std::vector<double> step = damped, v = b.v;
  for (std::size_t q = 0; q < 2; ++q) v[q] += step[q];
  for (int h = 0; h < 10; ++h) {
    for (std::size_t q = 0; q < 2; ++q) {
      step[q] *= 0.5;
      v[q] -= step[q];
    }
  }
  // A residual of exactly the tolerance with a zero sum of squares: no trial can beat it.
  Block one = b;
  const std::uint64_t evals = one.device_evals;
  EXPECT_FALSE(one.newton_from(2e-6, 0.0, 1));
  EXPECT_EQ(one.device_evals - evals, 11u);  // the trial and ten halvings
  EXPECT_EQ(one.updates, 1u);
  for (std::size_t q = 0; q < 2; ++q) EXPECT_EQ(one.step[q], damped[q] / 1024.0) << q;
  EXPECT_EQ(one.v, v);
  // With a second update allowed, it continues from the point and residual the halvings left.
  Block two = b;
  two.newton_from(2e-6, 0.0, 2);
  EXPECT_EQ(two.updates, 2u);
  EXPECT_EQ(two.jacobian_solves, 2u);
  const auto [w, s] = one.residual();
  one.newton_from(w, s, 1);
  EXPECT_EQ(two.v, one.v);
}

// With a continuation budget of no steps, a failed restart ends the fallback at once: the starting
// voltages stay, no failure is counted and nothing is dumped. Any other budget runs its steps.
TEST(NewtonStep, ContinuationBudget) {
  struct Case {
    std::uint64_t steps, its;
  };
  for (const Case c : {Case{0, 8}, Case{2, 3}}) {
    // The switch is read when the block is compiled.
    ASSERT_EQ(setenv("TUBEVERRA_DEBUG", "1", 1), 0);
    Block b = build(kTriode, {0.0, 300.0});
    unsetenv("TUBEVERRA_DEBUG");
    ASSERT_EQ(b.small, 2u);
    b.cfg.continuation_budget = {c.steps, c.its};
    b.cfg.grid_step = b.cfg.step_max = 1e-3;  // no solve can follow a 100 V jump of the supply
    b.set_inputs({0.0, 400.0});
    b.phase(Phase::Guess);
    b.phase(Phase::Evaluate);
    const std::vector<double> start = b.v_prev, p = b.p;
    const std::uint64_t updates = b.updates;
    ::testing::internal::CaptureStderr();
    b.phase(Phase::Solve);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(b.fallbacks, 1u);
    EXPECT_EQ(b.continuations, 1u);
    // The one-step path turning down, the ten general updates, the twelve of the restart, then
    // the continuation's.
    EXPECT_EQ(b.updates - updates, 1 + 10 + 12 + c.steps * c.its);
    if (c.steps == 0) {
      EXPECT_EQ(b.failed_solves, 0u);
      EXPECT_EQ(err, "");
      EXPECT_EQ(b.v, start);
      EXPECT_EQ(b.p, p);
    } else {
      EXPECT_EQ(b.failed_solves, 1u);
      EXPECT_EQ(err.rfind("newton failed\n", 0), 0u) << err;
      for (std::size_t q = 0; q < 2; ++q) EXPECT_NEAR(b.p[q], p[q], 1e-9 * std::fabs(p[q]));
    }
  }
}

// Six stages with dividers: 12 ports on the general path.
Block twelve_ports() {
  std::string t = "V vin in 0 in=x\nV vb b 0 in=b\nR rs in g0 10k\nR rg g0 0 1meg\n";
  for (int s = 0; s < 6; ++s) {
    const std::string i = std::to_string(s), next = std::to_string(s + 1);
    t += "X v" + i + " p" + i + " g" + i + " k" + i + " 12AX7\nR rp" + i + " b p" + i +
         " 100k\nR rk" + i + " k" + i + " 0 1.5k\nC cc" + i + " p" + i + " x" + i + " 22n\nR rs" +
         i + " x" + i + " g" + next + " 470k\nR rd" + i + " g" + next + " 0 22k\n";
  }
  return build(t + "O out g6\n", {0.0, 300.0});
}

TEST(NewtonStep, ChordStepsOnLargeBlocks) {
  for (double chord : {0.3, 0.0}) {
    Block b = twelve_ports();
    ASSERT_EQ(b.n_ports, 12u);
    b.cfg.chord_limit = chord;
    for (int n = 0; n < 2000; ++n) {
      b.set_inputs({0.3 * std::sin(n * 0.01), 300.0});
      b.step_once();
    }
    EXPECT_EQ(b.failed_solves, 0u);
    if (chord > 0) {
      EXPECT_GT(b.linear_advances, 0u);
      EXPECT_LT(b.jacobian_solves, b.updates);
    } else {
      EXPECT_EQ(b.linear_advances, 0u);
    }
  }
}

TEST(NewtonDiagnostics, AtMostThreeDumpsAndTheTraceForm) {
  // The switches are read when the block is compiled.
  ASSERT_EQ(setenv("TUBEVERRA_DEBUG", "1", 1), 0);
  ASSERT_EQ(setenv("TUBEVERRA_TRACE", "1", 1), 0);
  Block b = twelve_ports();
  unsetenv("TUBEVERRA_DEBUG");
  unsetenv("TUBEVERRA_TRACE");
  ASSERT_EQ(b.n_ports, 12u);
  ::testing::internal::CaptureStderr();
  for (int n = 0; n < 5; ++n) {
    b.set_inputs({std::nan(""), 300.0});  // no solve can succeed
    b.step_once();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(b.failed_solves, 5u);
  std::size_t dumps = 0;
  for (std::size_t at = 0; (at = err.find("newton failed\n", at)) != std::string::npos; ++at)
    ++dumps;
  EXPECT_EQ(dumps, 3u);
  std::istringstream lines(err);
  std::string line;
  const std::regex list(R"(\[(-?(\d+\.\d+|\d(\.\d+)?e-?\d+|NaN|inf)(, |\]))+)");
  bool traced = false, worst = false, dumped_v = false;
  while (std::getline(lines, line)) {
    if (line.rfind(" newton from [", 0) == 0) traced = true;
    if (line.rfind("  worst ", 0) == 0) {
      worst = true;
      EXPECT_TRUE(std::regex_search(line, std::regex(R"(^  worst (\d\.\d{3}e-?\d+|inf|NaN) v \[)")))
          << line;
    }
    if (line.rfind(" v [", 0) == 0) {
      dumped_v = true;
      EXPECT_TRUE(std::regex_search(line.substr(3), list)) << line;
    }
  }
  EXPECT_TRUE(traced);
  EXPECT_TRUE(worst);
  EXPECT_TRUE(dumped_v);
}

// The switches belong to the compile: set afterwards, they leave a compiled block quiet.
TEST(NewtonDiagnostics, SwitchesAreReadWhenTheBlockIsCompiled) {
  Block b = twelve_ports();
  ASSERT_EQ(setenv("TUBEVERRA_DEBUG", "1", 1), 0);
  ASSERT_EQ(setenv("TUBEVERRA_TRACE", "1", 1), 0);
  ::testing::internal::CaptureStderr();
  for (int n = 0; n < 2; ++n) {
    b.set_inputs({std::nan(""), 300.0});
    b.step_once();
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("TUBEVERRA_DEBUG");
  unsetenv("TUBEVERRA_TRACE");
  EXPECT_EQ(b.failed_solves, 2u);
  EXPECT_EQ(err, "");
}

}  // namespace
}  // namespace tubeverra::circuit
