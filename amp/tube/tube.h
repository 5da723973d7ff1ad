// Vacuum-tube and rectifier models: tube types by name, their shared lookup tables, and the
// currents with all partial derivatives that the circuit solver needs at every Newton update.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "amp/tube/curve.h"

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

namespace kept {
// Number of registry entries under the key text (diagnostics and tests).
std::size_t count(std::string_view key);
// The registry key of a triode or pentode table: "triode 1.4 600 300".
std::string key(std::string_view kind, double ex, double kp, double kvb);
}  // namespace kept

}  // namespace tubeverra::tube
