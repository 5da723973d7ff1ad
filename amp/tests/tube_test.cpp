#include "amp/tube/tube.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <cmath>
#include <thread>
#include <vector>

#include "amp/tests/check_math.h"
#include "amp/tube/softplus.h"

namespace tubeverra::tube {
namespace {

using testing::central;

// A pentode's evaluation as a list: Ip, Ig2, Ig1, then dIp/d(vg1k, vg2k, vpk), dIg2/d(...),
// dIg1/d(...), so that the checks can run over currents and voltages by index.
std::array<double, 12> flat(const PentodeEval& e) {
  return {e.ip,        e.ig2,       e.ig1,      e.dip_dvg1,  e.dip_dvg2, e.dip_dvp,
          e.dig2_dvg1, e.dig2_dvg2, e.dig2_dvp, e.dig1_dvg1, 0.0,        0.0};
}

// Derivative checks: central differences with step d agree with the model's derivatives to
// rel * (|derivative| + scale), where scale is the size of the current divided by a volt.
void expect_slope(double analytic, double numeric, double scale, const char* what, double x,
                  double y) {
  EXPECT_NEAR(analytic, numeric, 2e-6 * (std::fabs(analytic) + scale))
      << what << " at " << x << ", " << y;
}

// Hermite bounds (value, slope) of a three-halves-power curve (scale sp(x/scale))^1.5 over its
// knot spacing, from its fourth derivative measured on a finer grid.
std::pair<double, double> curve_bounds(const Curve<1>& c, double scale) {
  const auto f = [&](double x) { return std::pow(scale * softplus_exact(x / scale), 1.5); };
  const double h = 1.0 / c.inv_step;
  const double f4 = testing::max_fourth_derivative(f, c.lo, c.hi, h / 8);
  return {testing::hermite_value_bound(h, f4) * 1.05 + 1e-12,
          testing::hermite_slope_bound(h, f4) * 1.05 + 1e-12};
}

Triode without_tables(Triode t) {
  t.tab = nullptr;
  return t;
}
Pentode without_tables(Pentode p) {
  p.tab = nullptr;
  return p;
}

TEST(TubeNames, FoundByEveryListedName) {
  // Without tables, so that no table is built before the registry tests ask for it.
  ASSERT_EQ(setenv("TUBEVERRA_NOTUBETAB", "1", 1), 0);
  struct Case {
    const char* name;
    bool found;
    double mu;
  };
  for (const Case& c : {Case{"12AX7", true, 100}, Case{"ecc83", true, 100},
                        Case{"Ecc83", true, 100}, Case{"12ax7", true, 100}, Case{"12AT7", true, 60},
                        Case{"ECC81", true, 60}, Case{"12au7", true, 21.5},
                        Case{"ECC82", true, 21.5}, Case{"12AY7", true, 44}, Case{"6072", true, 44},
                        Case{"12AX7A", false, 0}, Case{"", false, 0}, Case{"EL34", false, 0}}) {
    const auto t = triode_named(c.name);
    ASSERT_EQ(t.has_value(), c.found) << c.name;
    if (t) {
      EXPECT_EQ(t->mu, c.mu) << c.name;
      EXPECT_EQ(t->kgrid, 0.00035);
      EXPECT_EQ(t->vgrid, 0.0);
    }
  }
  for (const Case& c : {Case{"6L6GC", true, 8.7}, Case{"6l6gc", true, 8.7}, Case{"6L6", true, 8.7},
                        Case{"5881", true, 8.7}, Case{"EL34", true, 11}, Case{"6ca7", true, 11},
                        Case{"KT88", true, 8.8}, Case{"6550", true, 7.9}, Case{"6V6", true, 10.7},
                        Case{"6v6gt", true, 10.7}, Case{"12AX7", false, 0}, Case{"", false, 0}}) {
    const auto p = pentode_named(c.name);
    ASSERT_EQ(p.has_value(), c.found) << c.name;
    if (p) {
      EXPECT_EQ(p->mu, c.mu) << c.name;
      EXPECT_EQ(p->kgrid, 0.00045);
    }
  }
  const auto kt88 = *pentode_named("KT88"), k6550 = *pentode_named("6550");
  EXPECT_NE(kt88.kg1, k6550.kg1);
  EXPECT_NE(kt88.kp, k6550.kp);
  const auto a = *pentode_named("6V6"), b = *pentode_named("6V6GT");
  EXPECT_EQ(a.kg1, b.kg1);
  EXPECT_EQ(a.kvb, b.kvb);
  EXPECT_EQ(a.tab, nullptr);
  ASSERT_EQ(unsetenv("TUBEVERRA_NOTUBETAB"), 0);
}

TEST(TubeTables, SharedPerKeyAndSwitchedOffByTheVariable) {
  const Triode ax1 = *triode_named("12AX7"), ax2 = *triode_named("ECC83");
  ASSERT_NE(ax1.tab, nullptr);
  EXPECT_EQ(ax1.tab, ax2.tab);
  EXPECT_EQ(kept::key("triode", 1.4, 600, 300), "triode 1.4 600 300");
  EXPECT_EQ(kept::count("triode 1.4 600 300"), 1u);
  // Equal ex and kvb but different kp: two tables.
  EXPECT_NE(triode_named("12AT7")->tab, triode_named("12AY7")->tab);
  EXPECT_EQ(ax1.tab->grid, &grid_curve());
  // Table sizes: (hi - lo) * entries per unit + 1.
  EXPECT_EQ(ax1.tab->power.entries(), 4481u);
  EXPECT_EQ(ax1.tab->plate.entries(), 1025u);
  const PentodeTab* pt = pentode_named("EL34")->tab;
  EXPECT_EQ(pentode_named("6550")->tab, pt);  // equal (ex, kp, kvb): one table
  EXPECT_EQ(kept::count("pentode 1.35 60 24"), 1u);
  EXPECT_EQ(pt->power.entries(), 4481u);
  EXPECT_EQ(pt->screen_voltage.entries(), 1025u);
  EXPECT_EQ(pt->plate.entries(), 2081u);
  EXPECT_EQ(pt->screen_current.entries(), 1841u);
  EXPECT_EQ(grid_curve().entries(), 2049u);
  EXPECT_EQ(Rectifier::TAB().entries(), 4033u);
  EXPECT_EQ(kept::count("grid"), 1u);

  // Read at every call: set, then unset again.
  ASSERT_EQ(setenv("TUBEVERRA_NOTUBETAB", "", 1), 0);
  EXPECT_EQ(triode_named("12AX7")->tab, nullptr);
  EXPECT_EQ(pentode_named("EL34")->tab, nullptr);
  ASSERT_EQ(setenv("TUBEVERRA_NOTUBETAB", "\xff", 1), 0);  // not valid text: counts as absent
  EXPECT_NE(triode_named("12AX7")->tab, nullptr);
  ASSERT_EQ(unsetenv("TUBEVERRA_NOTUBETAB"), 0);
  EXPECT_EQ(triode_named("12AX7")->tab, ax1.tab);
}

TEST(TubeTables, BuiltOnceWhenManyThreadsAskTogether) {
  // Types that no other test asks for, so their tables are first built here.
  std::vector<const TriodeTab*> triodes(8);
  std::vector<const PentodeTab*> pentodes(8);
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      triodes[i] = triode_named(i % 2 ? "12AU7" : "ecc82")->tab;
      pentodes[i] = pentode_named("KT88")->tab;
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(triodes[i], triodes[0]);
    EXPECT_EQ(pentodes[i], pentodes[0]);
  }
  EXPECT_EQ(kept::count("triode 1.3 84 300"), 1u);
  EXPECT_EQ(kept::count("pentode 1.35 32 16"), 1u);
}

TEST(Triode, DerivativesMatchCentralDifferences) {
  for (const char* name : {"12AX7", "12AT7", "12AU7"}) {
    const Triode tabled = *triode_named(name);
    for (const Triode& t : {tabled, without_tables(tabled)}) {
      for (double vp : {3.0, 40.5, 150.3, 290.7, 800.2, 1500.0}) {
        for (double vg : {-4.3, -1.7, -0.35, 0.25, 1.3}) {
          const TriodeEval e = t.eval(vg, vp);
          const double d = 1e-6;
          const auto ip = [&](double g, double p) { return t.eval(g, p).ip; };
          const auto ig = [&](double g) { return t.eval(g, vp).ig; };
          const double scale = std::fabs(e.ip) / 100 + 1e-12;
          expect_slope(e.dip_dvg, central([&](double g) { return ip(g, vp); }, vg, d), scale, name,
                       vg, vp);
          expect_slope(e.dip_dvp, central([&](double p) { return ip(vg, p); }, vp, d), scale, name,
                       vg, vp);
          expect_slope(e.dig_dvg, central(ig, vg, d), std::fabs(e.ig) + 1e-12, name, vg, vp);
        }
      }
    }
  }
}

TEST(Triode, TableAgreesWithClosedForm) {
  const Triode tabled = *triode_named("12AX7");
  const Triode plain = without_tables(tabled);
  const auto [grid_v, grid_s] = curve_bounds(grid_curve(), 0.1);
  double worst = 0;
  for (double vp = 20.0; vp < 1024.0; vp += 7.37) {
    for (double vg = -6.0; vg <= 1.5; vg += 0.173) {
      const TriodeEval a = tabled.eval(vg, vp), b = plain.eval(vg, vp);
      worst = std::max(worst, std::fabs(a.ip - b.ip) / (std::fabs(b.ip) + 1e-9));
      EXPECT_NEAR(a.ig, b.ig, tabled.kgrid * grid_v);
      EXPECT_NEAR(a.dip_dvg, b.dip_dvg, 1e-5 * std::fabs(b.dip_dvg) + 1e-12);
      EXPECT_NEAR(a.dip_dvp, b.dip_dvp, 1e-4 * std::fabs(b.dip_dvp) + 1e-12);
    }
  }
  EXPECT_LT(worst, 1e-6);
  EXPECT_GT(worst, 0.0);
}

TEST(Triode, EdgeCases) {
  const Triode t = *triode_named("12AX7");
  const Triode plain = without_tables(t);
  // No plate current at or below zero plate voltage; only the leak remains.
  for (double vp : {0.0, -5.0}) {
    const TriodeEval e = plain.eval(-1.0, vp);
    EXPECT_EQ(e.ip, 1e-9 * vp);
    EXPECT_EQ(e.dip_dvp, 1e-9);
    EXPECT_EQ(e.dip_dvg, 0.0);
  }
  const TriodeEval at0 = t.eval(-1.0, 0.0);  // table form: the table's value at 0
  EXPECT_EQ(at0.ip, 0.0);
  // Grid current off below -2 V; on above it.
  EXPECT_EQ(t.eval(-2.1, 200).ig, 1e-12 * -2.1);
  EXPECT_EQ(t.eval(-2.1, 200).dig_dvg, 1e-12);
  EXPECT_GT(t.eval(-1.9, 200).ig, 1e-12 * -1.9);
  // At 1 V: w = 0.1 sp(10), a little above 1, so Ig a little above kgrid.
  const double ig1 = plain.eval(1.0, 200).ig - 1e-12;
  EXPECT_GT(ig1, 0.00035);
  EXPECT_NEAR(ig1, 0.00035 * std::pow(0.1 * std::log1p(std::exp(10.0)), 1.5), 1e-15);
  // A normal operating point: about a milliampere.
  EXPECT_GT(t.eval(-1.5, 200).ip, 2e-4);
  EXPECT_LT(t.eval(-1.5, 200).ip, 2e-3);
}

TEST(Pentode, DerivativesMatchCentralDifferences) {
  for (const char* name : {"EL34", "6L6GC", "6V6"}) {
    const Pentode tabled = *pentode_named(name);
    for (const Pentode& p : {tabled, without_tables(tabled)}) {
      for (double vp : {-10.3, 30.1, 250.7, 480.2, 1200.0}) {
        for (double vg2 : {0.5, 150.3, 420.1, 1100.0}) {
          for (double vg1 : {-45.0, -20.3, -3.1, 0.8}) {
            const auto o = flat(p.eval(vg1, vg2, vp));
            const double d = 1e-4;
            for (int cur = 0; cur < 3; ++cur) {
              const double scale = std::fabs(o[cur]) / 100 + 1e-12;
              const auto f = [&](int which, double x) {
                double v[3] = {vg1, vg2, vp};
                v[which] = x;
                return flat(p.eval(v[0], v[1], v[2]))[cur];
              };
              const double at[3] = {vg1, vg2, vp};
              for (int by = 0; by < 3; ++by) {
                // Skip the screen knee at vg2 = 1, where the derivative jumps.
                if (by == 1 && vg2 < 1.0 + d) continue;
                const double num = central([&](double x) { return f(by, x); }, at[by], d);
                expect_slope(o[3 + 3 * cur + by], num, scale, name, vg1, vp);
              }
            }
          }
        }
      }
    }
  }
}

TEST(Pentode, TablesAgreeWithClosedForm) {
  const Pentode tabled = *pentode_named("EL34");
  const Pentode plain = without_tables(tabled);
  const auto [grid_v, grid_s] = curve_bounds(grid_curve(), 0.1);
  // The plate curve's knot spacing (1/2 V) is a quarter of its softplus scale (2 V): relative
  // Hermite bounds (1/4)^4/384 = 1e-5 in value and sqrt(3)/216 (1/4)^3 = 1.3e-4 in slope.
  for (double vp = -35.0; vp < 1000.0; vp += 13.1) {
    for (double vg2 = 1.0; vg2 < 1020.0; vg2 += 41.3) {
      for (double vg1 = -28.0; vg1 <= 1.5; vg1 += 2.3) {
        const auto a = flat(tabled.eval(vg1, vg2, vp)), b = flat(plain.eval(vg1, vg2, vp));
        for (int k = 0; k < 12; ++k) {
          const double tol =
              k == 2   ? tabled.kgrid * grid_v
              : k == 9 ? tabled.kgrid * grid_s
              : k < 3  ? 2e-5 * (std::fabs(b[k]) + 1e-9 * (std::fabs(vp) + std::fabs(vg2)))
                       : 3e-4 * std::fabs(b[k]) + 1e-13;
          EXPECT_NEAR(a[k], b[k], tol) << k << " " << vg1 << " " << vg2 << " " << vp;
        }
      }
    }
  }
}

TEST(Pentode, EdgeCases) {
  const Pentode p = *pentode_named("EL34");
  // Below 1 V the screen voltage is held at 1: no screen-voltage derivative of the plate current,
  // but the screen's own current and its leak still vary with it.
  const auto o = flat(p.eval(-5.0, 0.5, 300.0));
  EXPECT_EQ(o[4], 0.0);
  const double w = -5.0 + 0.5 / p.mu;
  const double h_slope =
      std::pow(std::log1p(std::exp(w)), p.ex - 1) * p.ex / (1 + std::exp(-w)) / p.kg2;
  EXPECT_NEAR(o[7], h_slope / p.mu + 1e-9, 1e-4 * h_slope);
  EXPECT_EQ(o[10], 0.0);
  EXPECT_EQ(o[11], 0.0);
  // Cut off far below the grid: leaks only.
  const auto off = flat(p.eval(-300.0, 400.0, 400.0));
  EXPECT_NEAR(off[0], 400e-9, 1e-12);
  EXPECT_EQ(off[2], -300e-12);
}

TEST(Rectifier, CurrentsAndDerivatives) {
  const Rectifier r{0.02};
  EXPECT_DOUBLE_EQ(r.eval(-7.0).first, -7e-9);
  EXPECT_EQ(r.eval(-7.0).second, 1e-9);
  // Beyond the table: softplus of 150/0.3 is its argument.
  EXPECT_NEAR(r.eval(150.0).first, 0.02 * 150 * std::sqrt(150.0) + 150e-9, 1e-12);
  // Across the table's end.
  const double below = r.eval(std::nextafter(120.0, 0.0)).first, at = r.eval(120.0).first;
  EXPECT_NEAR(below, at, 1e-9 * at);
  for (double v : {-5.3, -0.7, 0.2, 3.9, 57.1, 119.0, 130.0}) {
    const auto [i, di] = r.eval(v);
    const double num = central([&](double x) { return r.eval(x).first; }, v, 1e-4);
    EXPECT_NEAR(di, num, 2e-6 * (std::fabs(di) + std::fabs(i) + 1e-12)) << v;
  }
}

// The grid and rectifier curves against direct evaluation: within the Hermite bound
// h^4/384 max|f''''| of their knot spacing (1/64 and 1/32 V), f'''' measured on a finer grid.
TEST(DeviceCurves, WithinHermiteBound) {
  struct Case {
    const Curve<1>* curve;
    double scale;
  };
  for (const Case& c : {Case{&grid_curve(), 0.1}, Case{&Rectifier::TAB(), 0.3}}) {
    const auto f = [&](double x) { return std::pow(c.scale * softplus_exact(x / c.scale), 1.5); };
    const auto [bound, slope_bound] = curve_bounds(*c.curve, c.scale);
    const double h = 1.0 / c.curve->inv_step;
    double worst = 0, worst_slope = 0;
    for (double x = c.curve->lo; x < c.curve->hi; x += h * 0.37) {
      double v, d;
      c.curve->read(x, 0, v, d);
      worst = std::max(worst, std::fabs(v - f(x)));
      const double y = x / c.scale;
      const double exact_slope = 1.5 * std::sqrt(c.scale * softplus_exact(y)) * sigmoid_exact(y);
      worst_slope = std::max(worst_slope, std::fabs(d - exact_slope));
    }
    EXPECT_LT(worst, bound) << c.scale;
    EXPECT_LT(worst_slope, slope_bound) << c.scale;
  }
}

}  // namespace
}  // namespace tubeverra::tube
