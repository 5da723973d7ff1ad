// The two-stage decay fit: a grid over (ln σa, ln σp/σa, a) with L0 in closed form, then a
// local refinement of the best grid point.
#include "tools/piano_tables/fit.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace piano_tables {

namespace {

constexpr double U_LO = -5.0, U_HI = 4.0;  // ln σa: 0.0067 to 55 per second
constexpr int U_N = 24;
constexpr double V_HI = 5.3;  // ln σp/σa: ratio up to 200
constexpr int V_N = 14;
constexpr double A_LO = -60.0;  // a, dB
constexpr int A_N = 16;

struct Cost {
  double cost, level0;
};

// Least squares with L0 free, weighted toward the envelope's crests: a point below the model
// (a notch of beating strings, which takes level away) counts NOTCH_WEIGHT of one above it.
constexpr double NOTCH_WEIGHT = 0.05;

Cost cost_of(std::span<const double> t, std::span<const double> y, double u, double v, double a) {
  const double sa = std::exp(u), sp = std::exp(u + v), g = std::pow(10.0, a / 20.0);
  const std::size_t n = t.size();
  thread_local std::vector<double> r;
  r.resize(n);
  double mean = 0;
  for (std::size_t i = 0; i < n; ++i) {
    r[i] = y[i] - 20.0 * std::log10(std::exp(-sp * t[i]) + g * std::exp(-sa * t[i]));
    mean += r[i];
  }
  double level0 = mean / double(n);
  for (int pass = 0; pass < 6; ++pass) {
    double sw = 0, swr = 0;
    for (double x : r) {
      double w = x >= level0 ? 1.0 : NOTCH_WEIGHT;
      sw += w;
      swr += w * x;
    }
    level0 = swr / sw;
  }
  double cost = 0;
  for (double x : r) {
    double d = x - level0;
    cost += (d >= 0 ? 1.0 : NOTCH_WEIGHT) * d * d;
  }
  return Cost{cost, level0};
}

}  // namespace

double two_stage_db(const TwoStage& f, double t) {
  double sa = f.sigma_after, sp = f.sigma_after * f.prompt_ratio;
  return f.level0 + 20.0 * std::log10(std::exp(-sp * t) +
                                      std::pow(10.0, f.after_db / 20.0) * std::exp(-sa * t));
}

std::optional<TwoStage> fit_two_stage(std::span<const double> t, std::span<const double> db) {
  if (t.size() < 8 || t.size() != db.size()) return std::nullopt;
  struct Point {
    int iu, iv, ia;
    double cost;
  };
  std::vector<Point> grid;
  grid.reserve(std::size_t(U_N) * V_N * A_N);
  auto u_of = [](int i) { return U_LO + (U_HI - U_LO) * i / (U_N - 1); };
  auto v_of = [](int i) { return V_HI * i / (V_N - 1); };
  auto a_of = [](int i) { return A_LO * (1.0 - double(i) / (A_N - 1)); };
  for (int iu = 0; iu < U_N; ++iu)
    for (int iv = 0; iv < V_N; ++iv)
      for (int ia = 0; ia < A_N; ++ia)
        grid.push_back(Point{iu, iv, ia, cost_of(t, db, u_of(iu), v_of(iv), a_of(ia)).cost});
  const Point best = *std::min_element(
      grid.begin(), grid.end(), [](const Point& x, const Point& y) { return x.cost < y.cost; });
  if (best.iu == 0 || best.iu == U_N - 1 || best.ia == 0 || best.iv == V_N - 1) return std::nullopt;
  // Every grid fit within 10% of the least cost must keep σa within a factor 3.
  double lo = INFINITY, hi = -INFINITY, limit = best.cost * 1.1 + 1e-12;
  for (const Point& p : grid)
    if (p.cost <= limit) {
      lo = std::min(lo, u_of(p.iu));
      hi = std::max(hi, u_of(p.iu));
    }
  if (hi - lo > std::log(3.0)) return std::nullopt;

  // Refine with a Nelder-Mead simplex from the best grid point (the parameters trade off
  // along narrow valleys), restarted once from where it ends.
  auto clamp = [](std::array<double, 3> p) {
    p[0] = std::clamp(p[0], U_LO, U_HI);
    p[1] = std::clamp(p[1], 0.0, V_HI);
    p[2] = std::clamp(p[2], A_LO, 0.0);
    return p;
  };
  auto f = [&](const std::array<double, 3>& p) { return cost_of(t, db, p[0], p[1], p[2]).cost; };
  std::array<double, 3> x{u_of(best.iu), v_of(best.iv), a_of(best.ia)};
  const double step[3] = {(U_HI - U_LO) / (U_N - 1), V_HI / (V_N - 1), -A_LO / (A_N - 1)};
  for (int restart = 0; restart < 2; ++restart) {
    std::array<std::array<double, 3>, 4> s;
    std::array<double, 4> c;
    s[0] = x;
    for (int k = 0; k < 3; ++k) {
      s[k + 1] = x;
      s[k + 1][k] += (k == 2 && x[2] > -step[2] ? -step[k] : step[k]);
      s[k + 1] = clamp(s[k + 1]);
    }
    for (int k = 0; k < 4; ++k) c[k] = f(s[k]);
    for (int it = 0; it < 300; ++it) {
      std::array<int, 4> o{0, 1, 2, 3};
      std::sort(o.begin(), o.end(), [&](int i, int j) { return c[i] < c[j]; });
      const int hi = o[3], lo = o[0];
      std::array<double, 3> centre{0, 0, 0};
      for (int k = 0; k < 3; ++k)
        for (int d = 0; d < 3; ++d) centre[d] += s[o[k]][d] / 3.0;
      auto along = [&](double r) {
        std::array<double, 3> p;
        for (int d = 0; d < 3; ++d) p[d] = centre[d] + r * (s[hi][d] - centre[d]);
        return clamp(p);
      };
      std::array<double, 3> xr = along(-1.0);
      double cr = f(xr);
      if (cr < c[lo]) {
        std::array<double, 3> xe = along(-2.0);
        double ce = f(xe);
        if (ce < cr) {
          s[hi] = xe, c[hi] = ce;
        } else {
          s[hi] = xr, c[hi] = cr;
        }
      } else if (cr < c[o[2]]) {
        s[hi] = xr, c[hi] = cr;
      } else {
        std::array<double, 3> xc = along(0.5);
        double cc = f(xc);
        if (cc < c[hi]) {
          s[hi] = xc, c[hi] = cc;
        } else {
          for (int k = 1; k < 4; ++k) {
            for (int d = 0; d < 3; ++d) s[o[k]][d] = s[lo][d] + 0.5 * (s[o[k]][d] - s[lo][d]);
            c[o[k]] = f(s[o[k]]);
          }
        }
      }
    }
    x = s[std::min_element(c.begin(), c.end()) - c.begin()];
  }
  // The refined fit may not end on a bound either (a at 0 included: no second stage seen).
  if (x[0] <= U_LO + 1e-6 || x[0] >= U_HI - 1e-6 || x[1] >= V_HI - 1e-6 || x[2] <= A_LO + 1e-6 ||
      x[2] >= -0.01)
    return std::nullopt;
  Cost fin = cost_of(t, db, x[0], x[1], x[2]);
  return TwoStage{fin.level0, std::exp(x[0]), std::exp(x[1]), x[2],
                  std::sqrt(std::max(fin.cost, 0.0) / double(t.size()))};  // weighted
}

double StringLaw::at(double n) const { return n * f1 * std::sqrt(1.0 + B * n * n); }

std::optional<StringLaw> fit_law(std::span<const double> n, std::span<const double> f) {
  if (n.size() < 2 || n.size() != f.size()) return std::nullopt;
  double sx = 0, sy = 0, sxx = 0, sxy = 0, m = double(n.size());
  for (std::size_t i = 0; i < n.size(); ++i) {
    double x = n[i] * n[i], y = (f[i] / n[i]) * (f[i] / n[i]);
    sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  double den = m * sxx - sx * sx;
  if (!(den > 0)) return std::nullopt;
  double slope = (m * sxy - sx * sy) / den, icpt = (sy - slope * sx) / m;
  if (!(icpt > 0)) return std::nullopt;
  return StringLaw{std::sqrt(icpt), slope / icpt};
}

}  // namespace piano_tables
