// The two-stage decay fit: reweighted least squares over a grid of (ln σa, ln σp/σa, a) with L0
// in closed form, then a local refinement of the best grid point under the same weights.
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

// Beating strings only take level away: the envelope's crests carry the decay. The fit is
// reweighted pass by pass: a point above the fit, or below it by less than the course's noise
// allows, weighs 1; one further below is a notch and weighs exp(−(e/NOTCH_DB)²), e the excess
// depth in dB, so the passes climb onto the crests.
constexpr double NOTCH_DB = 0.3;
constexpr int PASSES = 10;

double shape_db(double t, double u, double v, double a) {
  return 20.0 * std::log10(std::exp(-std::exp(u + v) * t) +
                           std::pow(10.0, a / 20.0) * std::exp(-std::exp(u) * t));
}

struct Cost {
  double cost, level0;
};

// Weighted squares of y − shape − L0 with the L0 that makes them least.
Cost weighted(std::span<const double> y, std::span<const double> shape,
              std::span<const double> w) {
  double sw = 0, swr = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    sw += w[i];
    swr += w[i] * (y[i] - shape[i]);
  }
  if (!(sw > 0)) return Cost{INFINITY, 0.0};
  const double level0 = swr / sw;
  double cost = 0;
  for (std::size_t i = 0; i < y.size(); ++i) {
    double d = y[i] - shape[i] - level0;
    cost += w[i] * d * d;
  }
  return Cost{cost, level0};
}

// A point less than NOISE_SPAN times the level course's noise below the fit counts in full, one
// further below is a notch. A notch can only take what the aftersound gives, at most down to the
// prompt sound alone: a point deeper than that counts again as it lies further below.
constexpr double NOISE_SPAN = 2.0;

void reweigh(std::span<const double> t, std::span<const double> y, const std::array<double, 3>& p,
             double level0, double noise, std::span<double> w) {
  const double sa = std::exp(p[0]), sp = std::exp(p[0] + p[1]), g = std::pow(10.0, p[2] / 20.0);
  const double slack = NOISE_SPAN * noise;
  constexpr double c2 = NOTCH_DB * NOTCH_DB;
  for (std::size_t i = 0; i < y.size(); ++i) {
    const double prompt = std::exp(-sp * t[i]), after = g * std::exp(-sa * t[i]);
    const double below = level0 + 20.0 * std::log10(prompt + after) - y[i] - slack;
    if (below <= 0) {
      w[i] = 1.0;
      continue;
    }
    const double beyond = std::max(0.0, below - 20.0 * std::log10(1.0 + after / prompt));
    w[i] = std::max(std::exp(-below * below / c2), 1.0 - std::exp(-beyond * beyond / c2));
  }
}

// The noise of a level course from its second differences (the decay and any beating slower
// than a few points hardly show in them): their median absolute value, scaled to a standard
// deviation of one point.
double noise_of(std::span<const double> y) {
  std::vector<double> dd;
  for (std::size_t i = 1; i + 1 < y.size(); ++i) dd.push_back(std::fabs(y[i - 1] - 2 * y[i] + y[i + 1]));
  if (dd.empty()) return 0.0;
  std::nth_element(dd.begin(), dd.begin() + dd.size() / 2, dd.end());
  return 1.4826 * dd[dd.size() / 2] / std::sqrt(6.0);
}

}  // namespace

double two_stage_db(const TwoStage& f, double t) {
  return f.level0 + shape_db(t, std::log(f.sigma_after), std::log(f.prompt_ratio), f.after_db);
}

std::optional<TwoStage> fit_two_stage(std::span<const double> t, std::span<const double> db) {
  const std::size_t n = t.size();
  if (n < 8 || n != db.size()) return std::nullopt;
  auto u_of = [](int i) { return U_LO + (U_HI - U_LO) * i / (U_N - 1); };
  auto v_of = [](int i) { return V_HI * i / (V_N - 1); };
  auto a_of = [](int i) { return A_LO * (1.0 - double(i) / (A_N - 1)); };
  constexpr int G = U_N * V_N * A_N;
  auto point = [&](int g) {
    return std::array<double, 3>{u_of(g / (V_N * A_N)), v_of(g / A_N % V_N), a_of(g % A_N)};
  };
  // Every grid point's shape, once; the passes only change the weights.
  std::vector<double> shapes(std::size_t(G) * n);
  for (int g = 0; g < G; ++g) {
    auto p = point(g);
    for (std::size_t i = 0; i < n; ++i) shapes[std::size_t(g) * n + i] = shape_db(t[i], p[0], p[1], p[2]);
  }
  auto shape_of = [&](int g) { return std::span<const double>(shapes).subspan(std::size_t(g) * n, n); };
  std::vector<double> w(n, 1.0), costs(G), shape(n);
  const double noise = noise_of(db);
  int best = 0;
  for (int pass = 0; pass < PASSES; ++pass) {
    for (int g = 0; g < G; ++g) costs[g] = weighted(db, shape_of(g), w).cost;
    int next = int(std::min_element(costs.begin(), costs.end()) - costs.begin());
    reweigh(t, db, point(next), weighted(db, shape_of(next), w).level0, noise, w);
    if (pass > 2 && next == best) break;
    best = next;
  }

  // Refine with a Nelder-Mead simplex from the best grid point (the parameters trade off along
  // narrow valleys), reweighing where it ends and starting again from there.
  auto clamp = [](std::array<double, 3> p) {
    p[0] = std::clamp(p[0], U_LO, U_HI);
    p[1] = std::clamp(p[1], 0.0, V_HI);
    p[2] = std::clamp(p[2], A_LO, 0.0);
    return p;
  };
  auto at = [&](const std::array<double, 3>& p) {
    for (std::size_t i = 0; i < n; ++i) shape[i] = shape_db(t[i], p[0], p[1], p[2]);
    return weighted(db, shape, w);
  };
  auto f = [&](const std::array<double, 3>& p) { return at(p).cost; };
  std::array<double, 3> x = point(best);
  const double step[3] = {(U_HI - U_LO) / (U_N - 1), V_HI / (V_N - 1), -A_LO / (A_N - 1)};
  for (int restart = 0; restart < 4; ++restart) {
    std::array<std::array<double, 3>, 4> s;
    std::array<double, 4> c;
    s[0] = x;
    for (int k = 0; k < 3; ++k) {
      s[k + 1] = x;
      s[k + 1][k] += (k == 2 && x[2] > -step[2] ? -step[k] : step[k]) / (1 + restart);
      s[k + 1] = clamp(s[k + 1]);
    }
    for (int k = 0; k < 4; ++k) c[k] = f(s[k]);
    for (int it = 0; it < 200; ++it) {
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
    reweigh(t, db, x, at(x).level0, noise, w);
  }
  const Cost fin = at(x);
  // A fit at a bound of the search says only that the truth lies beyond it (a at 0: no second
  // stage seen).
  if (x[0] <= U_LO + 1e-6 || x[0] >= U_HI - 1e-6 || x[1] >= V_HI - 1e-6 || x[2] <= A_LO + 1e-6 ||
      x[2] >= -0.01)
    return std::nullopt;
  // Under the final weights, every grid fit within 10% of the least cost must keep σa within a
  // factor 3.
  double lo = x[0], hi = x[0], limit = fin.cost * 1.1 + 1e-12;
  for (int g = 0; g < G; ++g)
    if (weighted(db, shape_of(g), w).cost <= limit) {
      lo = std::min(lo, point(g)[0]);
      hi = std::max(hi, point(g)[0]);
    }
  if (hi - lo > std::log(3.0)) return std::nullopt;
  double sw = 0;
  for (double x : w) sw += x;
  return TwoStage{fin.level0, std::exp(x[0]), std::exp(x[1]), x[2],
                  std::sqrt(std::max(fin.cost, 0.0) / sw)};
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
