/*
 * Looks up tube types by name, builds their lookup tables, and gives the closed forms used outside
 * them. Each named triode or pentode gets a pointer to a table set that a process-wide registry
 * shares by kind and (ex, kp, kvb), plus the one grid curve. The registry is searched and filled
 * under one mutex and is never freed, so those pointers stay valid. The rectifier curve is a
 * separate function-local static. triode_closed_form and Rectifier::eval serve the inline
 * evaluators when a voltage leaves a table or tables are off.
 */
#include "amp/tube/tube.h"

#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <variant>
#include <vector>

#include "amp/env.h"
#include "amp/tube/fastmath.h"
#include "amp/tube/softplus.h"
#include "base/convert.h"
#include "base/numfmt.h"

namespace tubeverra::tube {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

struct TriodeType {
  const char* names[2];
  double mu, ex, kg1, kp, kvb, cgk, cgp, cpk;
};
// Each row carries two names; a lookup accepts either of them.
constexpr TriodeType kTriodes[] = {
    {{"12AX7", "ECC83"}, 100, 1.4, 1060, 600, 300, 2.3e-12, 2.4e-12, 9e-13},
    {{"12AT7", "ECC81"}, 60, 1.35, 460, 300, 300, 2.7e-12, 2.2e-12, 1e-12},
    {{"12AU7", "ECC82"}, 21.5, 1.3, 1180, 84, 300, 2.5e-12, 2e-12, 1e-12},
    {{"12AY7", "6072"}, 44, 1.35, 1400, 400, 300, 1.3e-12, 1.3e-12, 6e-13},
};

struct PentodeType {
  const char* names[3];
  double mu, ex, kg1, kg2, kp, kvb, cgk, cpk, cgp;
};
// Unused name slots are nullptr and are skipped when matching.
constexpr PentodeType kPentodes[] = {
    {{"6L6GC", "6L6", "5881"}, 8.7, 1.35, 1460, 4500, 48, 12, 1.1e-11, 8e-12, 8.5e-13},
    {{"EL34", "6CA7", nullptr}, 11, 1.35, 650, 4200, 60, 24, 1.5e-11, 8e-12, 1e-12},
    {{"KT88", nullptr, nullptr}, 8.8, 1.35, 730, 4200, 32, 16, 1.4e-11, 1.2e-11, 8.5e-13},
    {{"6550", nullptr, nullptr}, 7.9, 1.35, 890, 4200, 60, 24, 1.4e-11, 1.2e-11, 8.5e-13},
    {{"6V6", "6V6GT", nullptr}, 10.7, 1.31, 1672, 4500, 41.16, 12.7, 9e-12, 7.5e-12, 7e-13},
};

// Only a-z are changed, so names match without case for ASCII letters only.
std::string upper_ascii(std::string_view s) {
  std::string u(s);
  for (char& c : u) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return u;
}

// sp(y) and sigma(y) with the switch to the line above 40, for building tables.
double sp(double y) { return softplus_exact(y); }
double sig(double y) { return sigmoid_exact(y); }

// ----- table building -----

// sp(x)^ex from -30 to hi with `per_unit` entries per unit; the last entry is the line's hi^ex.
Curve<1> build_power(double ex, double hi, double per_unit) {
  // For hi = 40 and 64 per unit: 70 * 64 + 1 = 4481 entries, the last at x = -30 + 4480/64 = 40 =
  // hi.
  const auto entries = verra::sat_cast<std::size_t>((hi + 30.0) * per_unit) + 1;
  return make_curve<1>(-30.0, hi, per_unit, entries, [=](std::size_t j, double x, double* o) {
    // At hi the softplus is taken as the line x, so the entry is hi^ex with slope ex hi^(ex-1),
    // scaled by the step.
    if (j + 1 == entries) {
      const double p = std::pow(hi, ex);
      o[0] = p;
      o[1] = ex * p / hi / per_unit;
      return;
    }
    const double s = sp(x);
    const double p = std::pow(s, ex);
    o[0] = p;
    o[1] = ex * p / s * sig(x) / per_unit;
  });
}

std::unique_ptr<TriodeTab> build_triode_tab(double ex, double kp, double kvb,
                                            const Curve<1>* grid) {
  auto t = std::make_unique<TriodeTab>();
  t->power = build_power(ex, 40.0, 64.0);  // 4481 entries
  // Entries at whole volts 0..1024 with a step of 1, so slopes need no scaling; the second
  // function's slope is d/dv (v^2 + kvb)^-1/2 = -v/(v^2 + kvb)^1.5.
  t->plate = make_curve<2>(0.0, 1024.0, 1.0, 1025, [=](std::size_t j, double, double* o) {
    // At v = 0 the power and its slope are 0, which avoids the division by v below.
    if (j == 0) {
      o[0] = 0.0;
      o[1] = 0.0;
      o[2] = 1.0 / std::sqrt(kvb);
      o[3] = 0.0;
      return;
    }
    const double v = static_cast<double>(j);
    const double a = std::pow(v / kp, ex);
    const double q = v * v + kvb;
    o[0] = a;
    o[1] = ex * a / v;
    o[2] = 1.0 / std::sqrt(q);
    o[3] = -v / std::pow(q, 1.5);
  });
  t->grid = grid;
  return t;
}

std::unique_ptr<PentodeTab> build_pentode_tab(double ex, double kp, double kvb,
                                              const Curve<1>* grid) {
  auto t = std::make_unique<PentodeTab>();
  t->power = build_power(ex, 40.0, 64.0);  // 4481 entries
  // Starts at 1 because the pentode clamps its screen voltage to at least 1 before reading.
  t->screen_voltage = make_curve<1>(1.0, 1025.0, 1.0, 1025, [=](std::size_t, double v, double* o) {
    const double a = std::pow(v / kp, ex);
    o[0] = a;
    o[1] = ex * a / v;
  });
  // 2080 intervals of half a volt reach 1000 from -40; the slope is sig(y)/((X^2 + 1) kvb), times
  // the 0.5 step.
  t->plate = make_curve<1>(-40.0, 1000.0, 2.0, 2081, [=](std::size_t, double vpk, double* o) {
    const double y = vpk / 2.0;
    const double X = 2.0 * sp(y) / kvb;
    o[0] = std::atan(X);
    o[1] = sig(y) / ((X * X + 1.0) * kvb) * 0.5;
  });
  // (200 + 30) * 8 + 1 = 1841 entries.
  t->screen_current = build_power(ex, 200.0, 8.0);  // 1841 entries
  t->grid = grid;
  return t;
}

// (scale*sp(x/scale))^1.5 tabulated with `per_volt` entries per volt from lo.
Curve<1> build_three_halves(double lo, double hi, double per_volt, std::size_t entries,
                            double scale) {
  // Slope d/dx (scale sp(x/scale))^1.5 = 1.5 sqrt(s) sig(y), per entry; at hi, x/scale is above 40
  // (120/0.3 = 400), so s is hi.
  return make_curve<1>(lo, hi, per_volt, entries, [=](std::size_t j, double x, double* o) {
    if (j + 1 == entries) {
      o[0] = std::pow(hi, 1.5);
      o[1] = 1.5 * std::sqrt(hi) / per_volt;
      return;
    }
    const double y = x / scale;
    const double s = scale * sp(y);
    o[0] = std::pow(s, 1.5);
    o[1] = 1.5 * std::sqrt(s) * sig(y) / per_volt;
  });
}

// ----- the registry -----

using Table = std::variant<std::unique_ptr<TriodeTab>, std::unique_ptr<PentodeTab>,
                           std::unique_ptr<Curve<1>>>;
// The entries hold unique_ptrs, so growing the vector moves owners, not tables, and handed-out
// pointers stay valid.
struct Registry {
  std::mutex mu;
  std::vector<std::pair<std::string, Table>> entries;
};
Registry& registry() {
  // Never deleted, so table pointers held by tubes stay valid until the process ends.
  static Registry* r = new Registry;  // lives for the whole process
  return *r;
}

// The caller must hold r.mu; an entry whose key matches but holds another kind is skipped.
template <typename T>
const T* find_locked(Registry& r, std::string_view key) {
  for (auto& [k, t] : r.entries) {
    if (k == key) {
      if (auto* p = std::get_if<std::unique_ptr<T>>(&t)) return p->get();
    }
  }
  return nullptr;
}

// Read at every lookup, so a tube made after the variable changes follows the new setting.
bool tables_off() { return env_present("TUBEVERRA_NOTUBETAB"); }

}  // namespace

namespace kept {
std::size_t count(std::string_view key) {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  std::size_t n = 0;
  for (const auto& e : r.entries) n += e.first == key;
  return n;
}
// EL34 and 6550 share ex 1.35, kp 60 and kvb 24, so both get the key "pentode 1.35 60 24" and one
// shared table.
std::string key(std::string_view kind, double ex, double kp, double kvb) {
  std::string k(kind);
  k += ' ';
  k += verra::fmt_msg(ex);
  k += ' ';
  k += verra::fmt_msg(kp);
  k += ' ';
  k += verra::fmt_msg(kvb);
  return k;
}
}  // namespace kept

const Curve<1>& Rectifier::TAB() {
  // (120 + 6) * 32 + 1 = 4033 entries, the last at 120.
  static const Curve<1> tab = build_three_halves(-6.0, 120.0, 32.0, 4033, 0.3);
  return tab;
}

namespace {
// The registry's table of kind T under the key, built (under the lock) when missing.
template <typename T, typename Build>
const T* shared_table(const std::string& key, Build build) {
  // Lookup and build happen under one lock, so concurrent first requests build a key's table once;
  // build runs while the lock is held.
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  if (const T* t = find_locked<T>(r, key)) return t;
  std::unique_ptr<T> made = build();
  const T* t = made.get();
  // The pointer taken before the move stays valid: only ownership moves into the registry.
  r.entries.emplace_back(key, std::move(made));
  return t;
}
}  // namespace

const Curve<1>& grid_curve() {
  // 32 volts at 64 per volt plus one gives 2049 entries.
  return *shared_table<Curve<1>>("grid", [] {
    return std::make_unique<Curve<1>>(build_three_halves(-2.0, 30.0, 64.0, 2049, 0.1));
  });
}

std::optional<Triode> triode_named(std::string_view name) {
  const std::string u = upper_ascii(name);
  for (const auto& t : kTriodes) {
    if (u != t.names[0] && u != t.names[1]) continue;
    Triode tr{t.mu, t.ex, t.kg1, t.kp, t.kvb, 0.00035, 0.0, t.cgk, t.cgp, t.cpk, nullptr};
    // With tables off, tab stays null and every evaluation takes the closed forms.
    if (tables_off()) return tr;
    // grid_curve locks the same mutex, so it is fetched here, before shared_table holds that mutex
    // while building.
    const Curve<1>* grid = &grid_curve();
    tr.tab = shared_table<TriodeTab>(kept::key("triode", t.ex, t.kp, t.kvb),
                                     [&] { return build_triode_tab(t.ex, t.kp, t.kvb, grid); });
    return tr;
  }
  return std::nullopt;
}

std::optional<Pentode> pentode_named(std::string_view name) {
  const std::string u = upper_ascii(name);
  for (const auto& t : kPentodes) {
    bool match = false;
    for (const char* n : t.names) match = match || (n != nullptr && u == n);
    if (!match) continue;
    Pentode pe{t.mu, t.ex, t.kg1, t.kg2, t.kp, t.kvb, 0.00045, 0.0, t.cgk, t.cpk, t.cgp, nullptr};
    if (tables_off()) return pe;
    const Curve<1>* grid = &grid_curve();
    pe.tab = shared_table<PentodeTab>(kept::key("pentode", t.ex, t.kp, t.kvb),
                                      [&] { return build_pentode_tab(t.ex, t.kp, t.kvb, grid); });
    return pe;
  }
  return std::nullopt;
}

// ----- evaluation -----

std::pair<double, double> grid_current(double g, double kgrid, const Curve<1>* curve) {
  return grid_current_at(g, kgrid, curve);
}

TriodeEval triode_closed_form(const Triode& t, double vgk, double vpk) {
  // No plate current for a plate voltage of zero, below zero or NaN.
  if (!(vpk > 0.0)) return {0.0, 0.0, 0.0, 0.0, 0.0};
  const double M = 2.0 / t.kg1;
  const double K = 1.0 / std::sqrt(vpk * vpk + t.kvb);
  const double R = t.kp * (1.0 / t.mu + vgk * K);
  const auto [P, dP] = softplus_pow(R, t.ex);
  double T = 0.0, dT = 0.0;
  // For vpk at or below 1e-9, T and dT stay 0 rather than taking ln of a near-zero ratio.
  if (vpk > 1e-9) {
    const double c = t.ex * fastmath::ln(vpk / t.kp);
    T = c > 709.0 ? kInf : fastmath::exp(c);
    dT = t.ex * T / vpk;
  }
  // dIp/dvpk adds the term through R, since dK/dvpk = -vpk K^3.
  return {0.0, M * T * P, 0.0, M * T * dP * t.kp * K,
          M * (dT * P - dP * T * t.kp * vgk * vpk * K * K * K)};
}

std::pair<double, double> Rectifier::eval(double v) const {
  double I = 0.0, dI = 0.0;
  if (v < -6.0) {
    // off
  } else if (TAB().covers(v)) {
    TAB().read(v, 0, I, dI);
    I *= k;
    dI *= k;
  } else {
    const auto [S, dS] = softplus(v / 0.3);
    const double s = 0.3 * S;
    const double rs = std::sqrt(s);
    I = k * s * rs;
    dI = k * 1.5 * rs * dS;
  }
  // A 1 nS leak keeps dI above zero even when the rectifier is off.
  return {I + 1e-9 * v, dI + 1e-9};
}

}  // namespace tubeverra::tube
