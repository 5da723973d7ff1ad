/*
 * Tests the solver settings taken from TUBEVERRA_* environment variables: the text rules of the
 * two parsers, the defaults, each variable being read, malformed values falling back to defaults,
 * and each value being fixed at its first read. The first read caches a value for the rest of the
 * process, so every check on the environment runs its body in a re-run of the test binary through
 * EXPECT_EXIT and passes on exit code 0.
 */
#include "amp/circuit/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

namespace tubeverra::circuit {
namespace {

// Settings are read once per process: each check runs in a fresh process (the test binary
// started again for this one test) and passes when body returns true there.
#define EXPECT_IN_FRESH_PROCESS(body)                                       \
  do {                                                                      \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                         \
    EXPECT_EXIT(_exit((body)() ? 0 : 1), ::testing::ExitedWithCode(0), ""); \
  } while (0)

// Unsets every variable the settings read, so that a test sees only what it sets itself.
void clear_all() {
  for (const char* v : {"TUBEVERRA_CONT", "TUBEVERRA_STEPDONE", "TUBEVERRA_STEPMAX",
                        "TUBEVERRA_GRIDSTEP", "TUBEVERRA_GRIDLIM", "TUBEVERRA_CHORD",
                        "TUBEVERRA_PREDICT", "TUBEVERRA_DEVX2", "TUBEVERRA_GRIDGUESS"}) {
    unsetenv(v);
  }
}

// The budget is two unsigned decimals joined by one comma; a single leading '+' is allowed on
// either number. Spaces, a '-', a third field, an empty number and a value one past UINT64_MAX all
// give nullopt.
TEST(SolverSettings, ContinuationBudgetParseRules) {
  using P = std::pair<std::uint64_t, std::uint64_t>;
  struct Case {
    const char* text;
    std::optional<P> want;
  };
  for (const Case& c :
       {Case{"0,8", P{0, 8}}, Case{"+3,5", P{3, 5}}, Case{"3,+5", P{3, 5}},
        Case{"18446744073709551615,1", P{UINT64_MAX, 1}},
        Case{"18446744073709551616,1", std::nullopt}, Case{"3, 5", std::nullopt},
        Case{"-1,5", std::nullopt}, Case{"3", std::nullopt}, Case{"3,5,7", std::nullopt},
        Case{",", std::nullopt}, Case{"+,5", std::nullopt}, Case{"++3,5", std::nullopt},
        Case{"", std::nullopt}, Case{" 3,5", std::nullopt}}) {
    EXPECT_EQ(parse_budget(c.text), c.want) << c.text;
  }
}

TEST(SolverSettings, NumberParseRules) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // Unlike the budget, a float takes either sign, a bare leading or trailing point, exponents and
  // inf/infinity in any case. Surrounding spaces, hex, a comma and a bare "1e" or "." are
  // rejected.
  for (const Case& c :
       {Case{"0.5", 0.5}, Case{"5e-1", 0.5}, Case{"-2", -2.0}, Case{"+1.", 1.0}, Case{".25", 0.25},
        Case{"1E3", 1000.0}, Case{"inf", INFINITY}, Case{"-Infinity", -INFINITY},
        Case{" 0.5", std::nullopt}, Case{"0.5 ", std::nullopt}, Case{"abc", std::nullopt},
        Case{"", std::nullopt}, Case{"1e", std::nullopt}, Case{".", std::nullopt},
        Case{"0x10", std::nullopt}, Case{"1,5", std::nullopt}}) {
    EXPECT_EQ(parse_float(c.text), c.want) << c.text;
  }
  // NaN never compares equal, so it is checked with isnan and not through the case table.
  EXPECT_TRUE(std::isnan(*parse_float("NaN")));
  EXPECT_TRUE(std::isnan(*parse_float("-nan")));
}

// Defaults: budget (4, 8), step_done 1, step_max and grid_step 600, grid_limit 0, chord_limit 0.3,
// Jacobian prediction on, dev_twice and grid_guess off.
TEST(SolverSettings, DefaultsWhenNothingIsSet) {
  EXPECT_IN_FRESH_PROCESS(([] {
    clear_all();
    const Cfg c = cfg();
    return c.continuation_budget == std::make_pair<std::uint64_t, std::uint64_t>(4, 8) &&
           c.step_done == 1.0 && c.step_max == 600.0 && c.grid_step == 600.0 &&
           c.grid_limit == 0.0 && c.chord_limit == 0.3 && c.predict_by_jacobian && !c.dev_twice &&
           !c.grid_guess;
  }));
}

TEST(SolverSettings, EveryVariableIsRead) {
  EXPECT_IN_FRESH_PROCESS(([] {
    clear_all();
    setenv("TUBEVERRA_CONT", "+3,5", 1);
    setenv("TUBEVERRA_STEPDONE", "0.25", 1);
    setenv("TUBEVERRA_STEPMAX", "50", 1);
    setenv("TUBEVERRA_GRIDSTEP", "7.5", 1);
    setenv("TUBEVERRA_GRIDLIM", "0.8", 1);
    setenv("TUBEVERRA_CHORD", "-1", 1);
    // "line" switches prediction off. A value of "0" for DEVX2 still turns dev_twice on, and an
    // empty GRIDGUESS turns grid_guess on.
    setenv("TUBEVERRA_PREDICT", "line", 1);
    setenv("TUBEVERRA_DEVX2", "0", 1);
    setenv("TUBEVERRA_GRIDGUESS", "", 1);
    const Cfg c = cfg();
    return c.continuation_budget == std::make_pair<std::uint64_t, std::uint64_t>(3, 5) &&
           c.step_done == 0.25 && c.step_max == 50.0 && c.grid_step == 7.5 && c.grid_limit == 0.8 &&
           c.chord_limit == -1.0 && !c.predict_by_jacobian && c.dev_twice && c.grid_guess;
  }));
}

TEST(SolverSettings, MalformedValuesGiveTheDefaults) {
  EXPECT_IN_FRESH_PROCESS(([] {
    clear_all();
    setenv("TUBEVERRA_CONT", "3, 5", 1);
    setenv("TUBEVERRA_CHORD", " 0.5", 1);
    setenv("TUBEVERRA_GRIDLIM", "letters", 1);
    setenv("TUBEVERRA_STEPMAX", "\xff", 1);  // not valid text: counts as absent
    // Matching is case-sensitive, so "Line" leaves prediction on. GRIDGUESS set to "0" is expected
    // to leave grid_guess off.
    setenv("TUBEVERRA_PREDICT", "Line", 1);
    setenv("TUBEVERRA_GRIDGUESS", "0", 1);
    return continuation_budget() == std::make_pair<std::uint64_t, std::uint64_t>(4, 8) &&
           chord_limit() == 0.3 && grid_limit() == 0.0 && step_max() == 600.0 &&
           predict_by_jacobian() && !grid_guess();
  }));
}

TEST(SolverSettings, ReadOncePerProcess) {
  EXPECT_IN_FRESH_PROCESS(([] {
    clear_all();
    setenv("TUBEVERRA_CHORD", "0.5", 1);
    const bool first = chord_limit() == 0.5;  // this setting's cell is filled before cfg()
    setenv("TUBEVERRA_CHORD", "0.7", 1);
    setenv("TUBEVERRA_STEPDONE", "2", 1);  // not read yet: cfg() reads it now
    const Cfg a = cfg();
    setenv("TUBEVERRA_STEPDONE", "3", 1);
    // DEVX2 is set only after the first cfg(), so b keeps dev_twice off, and so does the single
    // getter.
    setenv("TUBEVERRA_DEVX2", "1", 1);
    const Cfg b = cfg();
    return first && a.chord_limit == 0.5 && a.step_done == 2.0 && b.step_done == 2.0 &&
           step_done() == 2.0 && !b.dev_twice && !dev_twice();
  }));
}

}  // namespace
}  // namespace tubeverra::circuit
