// The two-stage decay fit: reweighted least squares over a grid of (ln σa, ln σp/σa, a) with L0
// in closed form, then a local refinement of the best grid point under the same weights.
#include "tools/piano_tables/fit.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "base/db.h"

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
                           verra::db_to_gain(a) * std::exp(-std::exp(u) * t));
}

struct Cost {
  double cost, level0;
};

// Weighted squares of y − shape − L0 with the L0 that makes them least.
Cost weighted(std::span<const double> y, std::span<const double> shape, std::span<const double> w) {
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
  const double sa = std::exp(p[0]), sp = std::exp(p[0] + p[1]), g = verra::db_to_gain(p[2]);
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
  for (std::size_t i = 1; i + 1 < y.size(); ++i)
    dd.push_back(std::fabs(y[i - 1] - 2 * y[i] + y[i + 1]));
  if (dd.empty()) return 0.0;
  std::nth_element(dd.begin(), dd.begin() + dd.size() / 2, dd.end());
  return 1.4826 * dd[dd.size() / 2] / std::sqrt(6.0);
}

// Nelder-Mead over D parameters from x with first steps `step`, each trial point clamped into
// the search's box; the best point found.
template <std::size_t D, class F, class C>
std::array<double, D> simplex(const F& f, const C& clamp, std::array<double, D> x,
                              const std::array<double, D>& step, int iterations) {
  std::array<std::array<double, D>, D + 1> s;
  std::array<double, D + 1> c;
  s[0] = x;
  for (std::size_t k = 0; k < D; ++k) {
    s[k + 1] = x;
    s[k + 1][k] += step[k];
    s[k + 1] = clamp(s[k + 1]);
  }
  for (std::size_t k = 0; k <= D; ++k) c[k] = f(s[k]);
  std::array<std::size_t, D + 1> o;
  for (int it = 0; it < iterations; ++it) {
    for (std::size_t k = 0; k <= D; ++k) o[k] = k;
    std::sort(o.begin(), o.end(), [&](std::size_t i, std::size_t j) { return c[i] < c[j]; });
    const std::size_t hi = o[D], lo = o[0];
    std::array<double, D> centre{};
    for (std::size_t k = 0; k < D; ++k)
      for (std::size_t d = 0; d < D; ++d) centre[d] += s[o[k]][d] / double(D);
    auto along = [&](double r) {
      std::array<double, D> p;
      for (std::size_t d = 0; d < D; ++d) p[d] = centre[d] + r * (s[hi][d] - centre[d]);
      return clamp(p);
    };
    std::array<double, D> xr = along(-1.0);
    double cr = f(xr);
    if (cr < c[lo]) {
      std::array<double, D> xe = along(-2.0);
      double ce = f(xe);
      if (ce < cr) {
        s[hi] = xe, c[hi] = ce;
      } else {
        s[hi] = xr, c[hi] = cr;
      }
    } else if (cr < c[o[D - 1]]) {
      s[hi] = xr, c[hi] = cr;
    } else {
      std::array<double, D> xc = along(0.5);
      double cc = f(xc);
      if (cc < c[hi]) {
        s[hi] = xc, c[hi] = cc;
      } else {
        for (std::size_t k = 1; k <= D; ++k) {
          for (std::size_t d = 0; d < D; ++d) s[o[k]][d] = s[lo][d] + 0.5 * (s[o[k]][d] - s[lo][d]);
          c[o[k]] = f(s[o[k]]);
        }
      }
    }
  }
  return s[std::size_t(std::min_element(c.begin(), c.end()) - c.begin())];
}

// Standard errors of a least-squares fit's parameters from its cost's curvature at p (central
// differences with steps h; the cost is a sum of squares over `points` points with `free`
// parameters, L0 among them). Infinite where the curvature does not pin a parameter down.
template <std::size_t D, class F>
std::array<double, D> standard_errors(const F& cost, const std::array<double, D>& p,
                                      const std::array<double, D>& h, std::size_t points,
                                      std::size_t free) {
  std::array<double, D> se;
  se.fill(INFINITY);
  if (points <= free) return se;
  // The Hessian beside the unit matrix, inverted by Gauss-Jordan elimination.
  std::array<std::array<double, 2 * D>, D> m{};
  for (std::size_t i = 0; i < D; ++i) {
    for (std::size_t j = 0; j < D; ++j) {
      auto at = [&](double si, double sj) {
        std::array<double, D> q = p;
        q[i] += si * h[i];
        q[j] += sj * h[j];
        return cost(q);
      };
      m[i][j] = (at(1, 1) - at(1, -1) - at(-1, 1) + at(-1, -1)) / (4 * h[i] * h[j]);
    }
    m[i][D + i] = 1.0;
  }
  for (std::size_t c = 0; c < D; ++c) {
    std::size_t pivot = c;
    for (std::size_t r = c + 1; r < D; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[pivot][c])) pivot = r;
    std::swap(m[c], m[pivot]);
    const double d = m[c][c];
    if (!(std::fabs(d) > 0)) return se;
    for (double& v : m[c]) v /= d;
    for (std::size_t r = 0; r < D; ++r)
      if (r != c) {
        const double k = m[r][c];
        for (std::size_t j = 0; j < 2 * D; ++j) m[r][j] -= k * m[c][j];
      }
  }
  const double variance = cost(p) / double(points - free);
  for (std::size_t i = 0; i < D; ++i)
    if (m[i][D + i] > 0) se[i] = std::sqrt(2.0 * variance * m[i][D + i]);
  return se;
}

// A fit counts only when three of its standard errors stay inside what the tables keep: 10% on
// σa and on σp, 1 dB on a.
bool pinned(double se_ln_after, double se_ln_prompt, double se_after_db) {
  return 3.0 * se_ln_after <= 0.1 && 3.0 * se_ln_prompt <= 0.1 && 3.0 * se_after_db <= 1.0;
}

// Whether the aftersound's level course (where the crest fit x, L0 has its aftersound outweigh
// its prompt sound, the fitted prompt sound taken off) bends downward beyond its noise: two decays
// add to a course that only ever bends upward, so a downward bend is the fall of a slow beat that
// the record does not hold whole, and the decay cannot be told from it. A parabola fitted to those
// points: its curvature more than two standard errors below zero and bowing the course by more than
// a tenth of a dB.
bool bends_down(std::span<const double> t, std::span<const double> y,
                const std::array<double, 3>& x, double level0) {
  const double sa = std::exp(x[0]), sp = std::exp(x[0] + x[1]), g = verra::db_to_gain(x[2]);
  std::vector<double> bt, by;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double prompt = std::exp(-sp * t[i]);
    const double after = verra::db_to_gain(y[i] - level0) - prompt;  // the prompt taken off
    if (g * std::exp(-sa * t[i]) >= prompt && after > 0) {
      bt.push_back(t[i]);
      by.push_back(20.0 * std::log10(after));
    }
  }
  const std::size_t n = bt.size();
  if (n < 8) return false;
  double mean = 0;
  for (double v : bt) mean += v / double(n);
  // Orthogonal basis 1, u, u² − k·u − c over u = t − mean, so the curvature's estimate and its
  // error come straight from sums.
  double s2 = 0, s3 = 0, s4 = 0;
  for (double v : bt) {
    const double u = v - mean;
    s2 += u * u, s3 += u * u * u, s4 += u * u * u * u;
  }
  if (!(s2 > 0)) return false;
  const double k = s3 / s2, c = s2 / double(n);
  double qq = 0, qy = 0, ly = 0, my = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = bt[i] - mean, q = u * u - k * u - c;
    qq += q * q, qy += q * by[i], ly += u * by[i], my += by[i];
  }
  if (!(qq > 0)) return false;
  const double curve = qy / qq, slope = ly / s2, level = my / double(n);
  double ss = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double u = bt[i] - mean, q = u * u - k * u - c;
    const double e = by[i] - level - slope * u - curve * q;
    ss += e * e;
  }
  const double se = std::sqrt(ss / double(n - 3) / qq);
  // The bow over the points' span, dB: a bend of less than a tenth of a dB is no beat.
  const double half = 0.5 * (bt.back() - bt.front());
  return curve < -2.0 * se && curve * half * half < -0.1;
}

// One beat in the aftersound: A(t)·(1 + m·cos(ω·t + φ))/(1 + m), its crests on the two-stage
// course (the strings of a unison drifting apart). Parameters (ln σa, ln σp, a, m, ln ω, φ).
using BeatParams = std::array<double, 6>;
constexpr double BEAT_M_HI = 0.95;
constexpr double OMEGA_LO = 2 * M_PI / 10.0, OMEGA_HI = 2 * M_PI / 0.4;  // beats of 0.4 to 10 s

// Plain least squares of the beating course, L0 in closed form.
Cost beat_cost(std::span<const double> t, std::span<const double> y, const BeatParams& p,
               std::vector<double>& shape) {
  const double sa = std::exp(p[0]), sp = std::exp(p[1]), g = verra::db_to_gain(p[2]);
  const double omega = std::exp(p[4]);
  double mean = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double beat = (1.0 + p[3] * std::cos(omega * t[i] + p[5])) / (1.0 + p[3]);
    shape[i] = 20.0 * std::log10(std::exp(-sp * t[i]) + g * std::exp(-sa * t[i]) * beat);
    mean += y[i] - shape[i];
  }
  mean /= double(t.size());
  double cost = 0;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double d = y[i] - shape[i] - mean;
    cost += d * d;
  }
  return Cost{cost, mean};
}

// Where the crest fit x (with L0) leaves the notches of a beat: the beat's period and phase from
// the aftersound's share of the level (a sinusoid fitted at each trial period), then every
// parameter refined together. Taken only when it explains the course clearly better than the
// crest fit does (its root mean square at most BEAT_GAIN of the crest fit's, both unweighted)
// and is a beat at all.
constexpr double BEAT_GAIN = 0.6;
// A beat shallower than 1 dB (crest over notch) is none.
constexpr double BEAT_M_LEAST = 0.0575;
// Over fewer beats than this the beat and the decay trade off: no fit.
constexpr double BEATS_LEAST = 1.5;

struct BeatFit {
  BeatParams p;
  double level0, rms;
  bool counts;
};

std::optional<BeatFit> fit_beat(std::span<const double> t, std::span<const double> y,
                                const std::array<double, 3>& x, double level0) {
  const double sa = std::exp(x[0]), sp = std::exp(x[0] + x[1]), g = verra::db_to_gain(x[2]);
  std::vector<double> bt, bv;
  for (std::size_t i = 0; i < t.size(); ++i) {
    const double prompt = std::exp(-sp * t[i]), after = g * std::exp(-sa * t[i]);
    if (after < prompt) continue;
    bt.push_back(t[i]);
    bv.push_back(std::clamp((verra::db_to_gain(y[i] - level0) - prompt) / after, 0.0, 1.5));
  }
  if (bt.size() < 8) return std::nullopt;
  // The period whose sinusoid c0 + c1·cos ωt + c2·sin ωt leaves the least squares.
  double best = INFINITY;
  std::array<double, 4> pick{};  // ω, c0, c1, c2
  auto det = [](const std::array<std::array<double, 3>, 3>& m) {
    return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
           m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
           m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  };
  for (int k = 0; k <= 80; ++k) {
    const double omega = OMEGA_LO * std::pow(OMEGA_HI / OMEGA_LO, k / 80.0);
    std::array<std::array<double, 3>, 3> a{};
    std::array<double, 3> r{};
    for (std::size_t i = 0; i < bt.size(); ++i) {
      const double e[3] = {1.0, std::cos(omega * bt[i]), std::sin(omega * bt[i])};
      for (int u = 0; u < 3; ++u) {
        r[u] += e[u] * bv[i];
        for (int v = 0; v < 3; ++v) a[u][v] += e[u] * e[v];
      }
    }
    const double d = det(a);
    if (!(std::fabs(d) > 1e-12)) continue;
    std::array<double, 3> c;
    for (int col = 0; col < 3; ++col) {  // Cramer's rule
      auto m = a;
      for (int u = 0; u < 3; ++u) m[u][col] = r[u];
      c[col] = det(m) / d;
    }
    double ss = 0;
    for (std::size_t i = 0; i < bt.size(); ++i) {
      double e = bv[i] - c[0] - c[1] * std::cos(omega * bt[i]) - c[2] * std::sin(omega * bt[i]);
      ss += e * e;
    }
    if (ss < best) best = ss, pick = {omega, c[0], c[1], c[2]};
  }
  if (!(best < INFINITY) || !(pick[1] > 0)) return std::nullopt;
  const double m0 = std::clamp(std::hypot(pick[2], pick[3]) / pick[1], 0.05, 0.9);
  BeatParams p{x[0], x[0] + x[1], x[2], m0, std::log(pick[0]), std::atan2(-pick[3], pick[2])};
  auto clamp = [](BeatParams q) {
    q[0] = std::clamp(q[0], U_LO, U_HI);
    q[1] = std::clamp(q[1], q[0], q[0] + V_HI);
    q[2] = std::clamp(q[2], A_LO, 0.0);
    q[3] = std::clamp(q[3], 0.0, BEAT_M_HI);
    q[4] = std::clamp(q[4], std::log(OMEGA_LO), std::log(OMEGA_HI));
    return q;
  };
  std::vector<double> shape(t.size());
  auto f = [&](const BeatParams& q) { return beat_cost(t, y, q, shape).cost; };
  for (int restart = 0; restart < 2; ++restart)
    p = simplex<6>(f, clamp, p, {0.1, 0.2, 2.0, 0.1, 0.05, 0.5}, 500);
  const Cost fin = beat_cost(t, y, p, shape);
  const BeatParams flat{x[0], x[0] + x[1], x[2], 0.0, 0.0, 0.0};
  if (!(fin.cost <= BEAT_GAIN * BEAT_GAIN * beat_cost(t, y, flat, shape).cost) ||
      p[3] < BEAT_M_LEAST)
    return std::nullopt;
  const double beats = (t.back() - t.front()) * std::exp(p[4]) / (2 * M_PI);
  const auto se = standard_errors<6>(f, p, {0.005, 0.005, 0.05, 0.005, 0.002, 0.01}, t.size(), 7);
  return BeatFit{p, fin.level0, std::sqrt(fin.cost / double(t.size())),
                 beats >= BEATS_LEAST && pinned(se[0], se[1], se[2])};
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
    for (std::size_t i = 0; i < n; ++i)
      shapes[std::size_t(g) * n + i] = shape_db(t[i], p[0], p[1], p[2]);
  }
  auto shape_of = [&](int g) {
    return std::span<const double>(shapes).subspan(std::size_t(g) * n, n);
  };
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
  const std::array<double, 3> step{(U_HI - U_LO) / (U_N - 1), V_HI / (V_N - 1), -A_LO / (A_N - 1)};
  for (int restart = 0; restart < 4; ++restart) {
    std::array<double, 3> first;
    for (int k = 0; k < 3; ++k)
      first[k] = (k == 2 && x[2] > -step[2] ? -step[k] : step[k]) / (1 + restart);
    x = simplex<3>(f, clamp, x, first, 200);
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
  if (auto beat = fit_beat(t, db, x, fin.level0)) {
    const BeatParams& p = beat->p;
    x = {p[0], p[1] - p[0], p[2]};
    if (!beat->counts || x[0] <= U_LO + 1e-6 || x[0] >= U_HI - 1e-6 || x[1] >= V_HI - 1e-6 ||
        x[2] <= A_LO + 1e-6 || x[2] >= -0.01)
      return std::nullopt;
    return TwoStage{beat->level0, std::exp(x[0]), std::exp(x[1]), x[2], beat->rms};
  }
  // No beat to speak of: the crest fit, under its final weights, unless the record holds only
  // part of a slow beat.
  if (bends_down(t, db, x, fin.level0)) return std::nullopt;
  auto g = [&](const std::array<double, 3>& q) { return f({q[0], q[1] - q[0], q[2]}); };
  double sw = 0;
  for (double v : w) sw += v;
  const auto se = standard_errors<3>(g, {x[0], x[0] + x[1], x[2]}, {0.005, 0.005, 0.05},
                                     std::size_t(std::lround(sw)), 4);
  if (!pinned(se[0], se[1], se[2])) return std::nullopt;
  return TwoStage{fin.level0, std::exp(x[0]), std::exp(x[1]), x[2],
                  std::sqrt(std::max(fin.cost, 0.0) / sw)};
}

std::optional<double> late_slope(std::span<const double> t, std::span<const double> db) {
  if (t.size() != db.size() || t.size() < 2) return std::nullopt;
  const double from = 0.5 * (t.front() + t.back());
  double n = 0, st = 0, sy = 0;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] >= from) n += 1, st += t[i], sy += db[i];
  if (n < 8 || t.back() - from < 1.0) return std::nullopt;
  const double mt = st / n, my = sy / n;
  double stt = 0, sty = 0;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] >= from) stt += (t[i] - mt) * (t[i] - mt), sty += (t[i] - mt) * (db[i] - my);
  if (!(stt > 0)) return std::nullopt;
  const double slope = sty / stt;
  double ss = 0;
  for (std::size_t i = 0; i < t.size(); ++i)
    if (t[i] >= from) {
      const double e = db[i] - my - slope * (t[i] - mt);
      ss += e * e;
    }
  const double se = std::sqrt(ss / (n - 2) / stt);
  if (!(slope < 0) || 3.0 * se > 0.25 * -slope) return std::nullopt;
  return slope;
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
