// Vacuum-tube and rectifier models: tube types by name, their shared lookup tables, and the
// currents with all partial derivatives that the circuit solver needs at every Newton update.
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "amp/tube/curve.h"
#include "amp/tube/fastmath.h"
#include "amp/tube/softplus.h"

namespace tubeverra::tube {

// Per-type tables of a triode, shared by every triode with the same (ex, kp, kvb).
struct TriodeTab {
  Curve<1> power;                  // sp(x)^ex over [-30, 40)
  Curve<2> plate;                  // (vpk/kp)^ex and 1/sqrt(vpk^2 + kvb) over [0, 1024)
  const Curve<1>* grid = nullptr;  // the process-wide grid curve
};

// Per-type tables of a pentode, shared by every pentode with the same (ex, kp, kvb).
struct PentodeTab {
  Curve<1> power;           // sp(u)^ex over [-30, 40)
  Curve<1> screen_voltage;  // (t/kp)^ex over [1, 1025)
  Curve<1> plate;           // atan(2 sp(vpk/2)/kvb) over [-40, 1000)
  Curve<1> screen_current;  // sp(w)^ex over [-30, 200)
  const Curve<1>* grid = nullptr;
};

// Currents (leaks included) and partial derivatives of a triode at (vgk, vpk).
struct TriodeEval {
  double ig, ip;   // grid and plate currents
  double dig_dvg;  // dIg/dvgk (dIg/dvpk is 0)
  double dip_dvg, dip_dvp;
};

struct Triode {
  double mu, ex, kg1, kp, kvb, kgrid, vgrid, cgk, cgp, cpk;
  const TriodeTab* tab = nullptr;  // absent when tables are switched off

  TriodeEval eval(double vgk, double vpk) const;
};

// Currents (leaks included) and partial derivatives of a pentode at (vg1k, vg2k, vpk).
struct PentodeEval {
  double ip, ig2, ig1;  // plate, screen and control-grid currents
  double dip_dvg1, dip_dvg2, dip_dvp;
  double dig2_dvg1, dig2_dvg2, dig2_dvp;
  double dig1_dvg1;  // dIg1/dvg2k and dIg1/dvpk are 0
};

struct Pentode {
  double mu, ex, kg1, kg2, kp, kvb, kgrid, vgrid, cgk, cpk, cgp;
  const PentodeTab* tab = nullptr;

  PentodeEval eval(double vg1k, double vg2k, double vpk) const;
};

struct Rectifier {
  double k;  // current scale

  // (I, dI/dv) for the voltage v from the first node to the second, leak included.
  std::pair<double, double> eval(double v) const;
  // The process-wide rectifier curve (0.3 sp(x/0.3))^1.5 over [-6, 120).
  static const Curve<1>& TAB();
};

// The tube type of that name (ASCII letters compared without case), with its shared tables unless
// TUBEVERRA_NOTUBETAB is set; nothing for a name not in the type table.
std::optional<Triode> triode_named(std::string_view name);
std::optional<Pentode> pentode_named(std::string_view name);

// The shared grid-current curve (0.1 sp(x/0.1))^1.5 over [-2, 30).
const Curve<1>& grid_curve();

// Grid current kgrid*(0.1 sp(g/0.1))^1.5 and its derivative by g (no leak), through the grid curve
// when one is given and g lies in its range.
std::pair<double, double> grid_current(double g, double kgrid, const Curve<1>* curve);

// ----- evaluation, inline: the solver evaluates the tubes at every Newton update -----

[[gnu::always_inline]] inline std::pair<double, double> grid_current_at(double g, double kgrid,
                                                                        const Curve<1>* curve) {
  if (g < -2.0) return {0.0, 0.0};
  if (curve != nullptr && curve->covers(g)) {
    double v, d;
    curve->read(g, 0, v, d);
    return {kgrid * v, kgrid * d};
  }
  const auto [S, dS] = softplus(g / 0.1);
  const double s = 0.1 * S;
  const double rs = std::sqrt(s);
  return {kgrid * s * rs, kgrid * 1.5 * rs * dS};
}

// The closed form of the plate current (no leak) for a plate voltage outside the table, or for a
// triode without tables: (Ip, dIp/dvgk, dIp/dvpk).
TriodeEval triode_closed_form(const Triode& t, double vgk, double vpk);

[[gnu::always_inline]] inline TriodeEval Triode::eval(double vgk, double vpk) const {
  double ip = 0.0, dip_dvg = 0.0, dip_dvp = 0.0;
  const Curve<1>* grid = nullptr;
  if (tab != nullptr && tab->plate.covers(vpk)) {
    const double M = 2.0 / kg1;
    double a, da, b, db;
    tab->plate.read_two(vpk, a, da, b, db);
    const double R = kp * (1.0 / mu + vgk * b);
    double P, dP;
    if (tab->power.covers(R)) {
      tab->power.read(R, 0, P, dP);
    } else {
      std::tie(P, dP) = softplus_pow(R, ex);
    }
    ip = M * a * P;
    dip_dvg = M * a * dP * kp * b;
    dip_dvp = M * (da * P + vgk * kp * db * a * dP);
    grid = tab->grid;
  } else {
    const TriodeEval e = triode_closed_form(*this, vgk, vpk);
    ip = e.ip;
    dip_dvg = e.dip_dvg;
    dip_dvp = e.dip_dvp;
  }
  const auto [ig, dig] = grid_current_at(vgk - vgrid, kgrid, grid);
  return {ig + 1e-12 * vgk, ip + 1e-9 * vpk, dig + 1e-12, dip_dvg, dip_dvp + 1e-9};
}

[[gnu::always_inline]] inline PentodeEval Pentode::eval(double vg1k, double vg2k,
                                                        double vpk) const {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const double M = 2.0 / kg1;
  const double t = vg2k < 1.0 ? 1.0 : vg2k;
  const double u = kp * (vg1k / t + 1.0 / mu);
  double P, dP;
  if (tab != nullptr && tab->power.covers(u)) {
    tab->power.read(u, 0, P, dP);
  } else {
    std::tie(P, dP) = softplus_pow(u, ex);
  }
  double W, dW;
  if (tab != nullptr && tab->screen_voltage.covers(t)) {
    tab->screen_voltage.read(t, 0, W, dW);
  } else {
    const double c = ex * fastmath::ln(t / kp);
    W = c > 709.0 ? kInf : fastmath::exp(c);
    dW = ex * W / t;
  }
  const double E1 = M * W * P;
  const double dE1_dg1 = M * W * dP * kp / t;
  const double dE1_dg2 = vg2k > 1.0 ? M * (dW * P - W * dP * kp * vg1k / (t * t)) : 0.0;

  double A, dA;
  if (tab != nullptr && tab->plate.covers(vpk)) {
    tab->plate.read(vpk, 0, A, dA);
  } else {
    const auto [s, ds] = softplus(vpk / 2.0);
    const double X = 2.0 * s / kvb;
    A = std::atan(X);
    dA = ds / ((X * X + 1.0) * kvb);
  }

  double ip = 0, ig2 = 0, dip_g1 = 0, dip_g2 = 0, dip_p = 0, dig2_g1 = 0, dig2_g2 = 0, dig2_p = 0;
  if (E1 > 0.0) {
    ip = E1 * A;
    const double split = (1.5707963267948966 - A) / 2.0;
    ig2 = E1 * split;
    dip_g1 = dE1_dg1 * A;
    dip_g2 = dE1_dg2 * A;
    dip_p = E1 * dA;
    dig2_g1 = dE1_dg1 * split;
    dig2_g2 = dE1_dg2 * split;
    dig2_p = -E1 * dA / 2.0;
  }

  // The screen's own current.
  const double w = vg1k + vg2k / mu;
  double h = 0.0, dh = 0.0;
  if (tab != nullptr && w < -30.0) {
    // nothing
  } else if (tab != nullptr && tab->screen_current.covers(w)) {
    tab->screen_current.read(w, 0, h, dh);
    h /= kg2;
    dh /= kg2;
  } else {
    const auto [s, ds] = softplus(w);
    if (s > 0.0) {
      const double c = ex * fastmath::ln(s);
      h = (c > 709.0 ? kInf : fastmath::exp(c)) / kg2;
      dh = ds * ex * h / s;
    }
  }
  ig2 += h;
  dig2_g1 += dh;
  dig2_g2 += dh / mu;

  const auto [ig1, dig1] =
      grid_current_at(vg1k - vgrid, kgrid, tab != nullptr ? tab->grid : nullptr);
  return {ip + 1e-9 * vpk, ig2 + 1e-9 * vg2k, ig1 + 1e-12 * vg1k, dip_g1, dip_g2,
          dip_p + 1e-9,    dig2_g1,           dig2_g2 + 1e-9,     dig2_p, dig1 + 1e-12};
}

namespace kept {
// Number of registry entries under the key text (diagnostics and tests).
std::size_t count(std::string_view key);
// The registry key of a triode or pentode table: "triode 1.4 600 300".
std::string key(std::string_view kind, double ex, double kp, double kvb);
}  // namespace kept

}  // namespace tubeverra::tube
