// Per-sample stepping of a block: phases, residual, damped Newton iteration with its fallback and
// continuation, and the solver's diagnostics on standard error.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>

#include "amp/circuit/block.h"
#include "amp/circuit/jacobian.h"
#include "base/cpu.h"
#include "base/numfmt.h"

namespace tubeverra::circuit {

namespace {

constexpr double kTolerance = 2e-6;
constexpr std::size_t kGeneralUpdates = 10;
constexpr std::size_t kRetryUpdates = 12;
constexpr double kPredictClamp = 600.0;

// The largest magnitude of a list; +inf when an entry is not finite, so that a NaN residual or step
// never passes for converged or small.
double worst_of(const double* x, std::size_t n) {
  double w = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = std::fabs(x[i]);
    if (!std::isfinite(a)) return INFINITY;
    if (a > w) w = a;
  }
  return w;
}

// out[r] = row r of `rows` (n_rows x stride, stride a multiple of 4) times x. Each row sums in
// four lanes (entry j into lane j mod 4) joined as (l0 + l1) + (l2 + l3). Inlined where the stride
// is a constant, so that the row is unrolled.
[[gnu::always_inline]] inline void rows_times_body(const double* rows, std::size_t n_rows,
                                                   std::size_t stride, const double* x,
                                                   double* out) {
  for (std::size_t r = 0; r < n_rows; ++r) {
    const double* row = rows + r * stride;
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (std::size_t j = 0; j < stride; j += 4) {
      s0 += row[j] * x[j];
      s1 += row[j + 1] * x[j + 1];
      s2 += row[j + 2] * x[j + 2];
      s3 += row[j + 3] * x[j + 3];
    }
    out[r] = (s0 + s1) + (s2 + s3);
  }
}

// The same products with the four lanes in one AVX2 register: each lane multiplies and adds
// exactly as above (no fused multiply-add), so the results are identical.
template <std::size_t Stride>
__attribute__((target("avx2"))) inline __m256d row_lanes_avx2(const double* row, const double* x) {
  __m256d s = _mm256_setzero_pd();
#pragma GCC unroll 8
  for (std::size_t j = 0; j < Stride; j += 4)
    s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_loadu_pd(row + j), _mm256_loadu_pd(x + j)));
  return s;
}

template <std::size_t Stride>
__attribute__((target("avx2"))) void rows_times_avx2(const double* rows, std::size_t n_rows,
                                                     const double* x, double* out) {
  std::size_t r = 0;
  // Four rows at a time, their sums side by side in one unrolled pass over x (each lane still
  // adds in the order of j); the pair sums (l0 + l1) and (l2 + l3) of each row come from two
  // horizontal adds, then one add joins them.
  for (; r + 4 <= n_rows; r += 4) {
    const double* row = rows + r * Stride;
    __m256d a = _mm256_setzero_pd(), b = a, c = a, d = a;
#pragma GCC unroll 8
    for (std::size_t j = 0; j < Stride; j += 4) {
      const __m256d xj = _mm256_loadu_pd(x + j);
      a = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(row + j), xj));
      b = _mm256_add_pd(b, _mm256_mul_pd(_mm256_loadu_pd(row + Stride + j), xj));
      c = _mm256_add_pd(c, _mm256_mul_pd(_mm256_loadu_pd(row + 2 * Stride + j), xj));
      d = _mm256_add_pd(d, _mm256_mul_pd(_mm256_loadu_pd(row + 3 * Stride + j), xj));
    }
    const __m256d ab = _mm256_hadd_pd(a, b);                    // a01 b01 a23 b23
    const __m256d cd = _mm256_hadd_pd(c, d);                    // c01 d01 c23 d23
    const __m256d low = _mm256_permute2f128_pd(ab, cd, 0x20);   // a01 b01 c01 d01
    const __m256d high = _mm256_permute2f128_pd(ab, cd, 0x31);  // a23 b23 c23 d23
    _mm256_storeu_pd(out + r, _mm256_add_pd(low, high));
  }
  for (; r < n_rows; ++r) {
    const __m256d s = row_lanes_avx2<Stride>(rows + r * Stride, x);
    const __m128d lo = _mm256_castpd256_pd128(s);    // l0, l1
    const __m128d hi = _mm256_extractf128_pd(s, 1);  // l2, l3
    const __m128d pair = _mm_add_pd(_mm_unpacklo_pd(lo, hi), _mm_unpackhi_pd(lo, hi));
    out[r] = _mm_cvtsd_f64(_mm_add_sd(pair, _mm_unpackhi_pd(pair, pair)));
  }
}

template <std::size_t Stride>
void rows_times_fixed(bool avx2, const double* rows, std::size_t n_rows, const double* x,
                      double* out) {
  if (avx2) {
    rows_times_avx2<Stride>(rows, n_rows, x, out);
  } else {
    rows_times_body(rows, n_rows, Stride, x, out);
  }
}

void rows_times(const double* rows, std::size_t n_rows, std::size_t stride, const double* x,
                double* out) {
  const bool avx2 = verra::use_avx2();
  switch (stride) {
    case 4: return rows_times_fixed<4>(avx2, rows, n_rows, x, out);
    case 8: return rows_times_fixed<8>(avx2, rows, n_rows, x, out);
    case 12: return rows_times_fixed<12>(avx2, rows, n_rows, x, out);
    case 16: return rows_times_fixed<16>(avx2, rows, n_rows, x, out);
    case 20: return rows_times_fixed<20>(avx2, rows, n_rows, x, out);
    case 24: return rows_times_fixed<24>(avx2, rows, n_rows, x, out);
    case 28: return rows_times_fixed<28>(avx2, rows, n_rows, x, out);
    case 32: return rows_times_fixed<32>(avx2, rows, n_rows, x, out);
    default: return rows_times_body(rows, n_rows, stride, x, out);
  }
}

// dst[0..n) = src[0..n) for arrays that do not overlap. The port and state lists are short, so
// the common lengths are copied inline rather than through a library call.
void copy_doubles(double* dst, const double* src, std::size_t n) {
  switch (n) {
    case 0: return;
    case 1: std::memcpy(dst, src, 1 * sizeof(double)); return;
    case 2: std::memcpy(dst, src, 2 * sizeof(double)); return;
    case 3: std::memcpy(dst, src, 3 * sizeof(double)); return;
    case 4: std::memcpy(dst, src, 4 * sizeof(double)); return;
    default: std::memcpy(dst, src, n * sizeof(double)); return;
  }
}

double clamp_predict(double d) { return std::min(kPredictClamp, std::max(-kPredictClamp, d)); }

// ----- diagnostics (written only when asked for; a failed write is ignored) -----

void write_err(const std::string& line) {
  const std::size_t n = std::fwrite(line.data(), 1, line.size(), stderr);
  (void)n;
}

std::string list_form(const double* x, std::size_t n, bool rounded) {
  std::string s = "[";
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0) s += ", ";
    const double v = rounded ? std::round(1000.0 * x[i]) / 1000.0 : x[i];
    s += verra::fmt_debug(v);
  }
  return s + "]";
}

// Mantissa with three decimals, "e", the exponent without sign padding: 1.234e-3, 5.000e0.
std::string exp_form(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3e", v);
  std::string s(buf);
  const std::size_t e = s.find('e');
  const int ex = std::atoi(s.c_str() + e + 1);
  return s.substr(0, e + 1) + std::to_string(ex);
}

// F = p + K i - v for n ports from args = {K, i, p, v}: -F into neg, the sum of F^2 returned.
// Inlined where n is a constant, so that the rows are unrolled.
[[gnu::always_inline]] inline double residual_body(std::size_t n, const double* const* args,
                                                   double* neg) {
  const double *k = args[0], *i = args[1], *p = args[2], *v = args[3];
  double sum = 0.0;
#pragma GCC unroll 12
  for (std::size_t q = 0; q < n; ++q) {
    double f = p[q] - v[q];
    double acc = 0.0;
#pragma GCC unroll 12
    for (std::size_t j = 0; j < n; ++j) acc += k[q * n + j] * i[j];
    f += acc;
    neg[q] = -f;
    sum += f * f;
  }
  return sum;
}

template <std::size_t N>
double residual_fixed(const double* const* args, double* neg) {
  return residual_body(N, args, neg);
}

using ResidualFn = double (*)(const double* const*, double*);
template <std::size_t... I>
constexpr std::array<ResidualFn, sizeof...(I)> residual_table(std::index_sequence<I...>) {
  return {&residual_fixed<I + 1>...};
}
constexpr auto kResidual = residual_table(std::make_index_sequence<kMaxFixedPorts>());

// A triode's currents into i[0..1] and its derivative rows into jrow (row stride 3).
[[gnu::always_inline]] inline void put_triode(const tube::TriodeEval& e, double* i, double* jrow) {
  i[0] = e.ig;
  i[1] = e.ip;
  jrow[0] = e.dig_dvg;
  jrow[1] = 0.0;
  jrow[3] = e.dip_dvg;
  jrow[4] = e.dip_dvp;
}

}  // namespace

// ----- products -----

void Block::compute_p() {
  if (pred_stride == 0) {
    std::fill(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n_ports), 0.0);
    return;
  }
  rows_times(predict_rows.data(), n_ports, pred_stride, z.data(), p.data());
}

void Block::step_outputs() {
  rows_times(output_rows.data(), n_outputs, row_stride, z.data(), y.data());
}

void Block::finish(std::size_t n) {
  for (std::size_t q = 0; q < n; ++q) p_prev[q] = p[q];
  step_outputs();
  rows_times(state_rows.data(), n_states, row_stride, z.data(), x_next.data());
  copy_doubles(z.data(), x_next.data(), n_states);
}

// ----- devices -----

void Block::eval_devices() {
  double* i = currents();
  for (const auto& [dev, g] : devices) {
    double* jrow = &dev_jac[3 * g];
    switch (dev.kind.index()) {
      case 0: {
        put_triode(std::get<tube::Triode>(dev.kind).eval(v[g], v[g + 1]), i + g, jrow);
        break;
      }
      case 1: {
        // Ports in the order control grid, screen, plate.
        const auto e = std::get<tube::Pentode>(dev.kind).eval(v[g], v[g + 1], v[g + 2]);
        i[g] = e.ig1;
        i[g + 1] = e.ig2;
        i[g + 2] = e.ip;
        jrow[0] = e.dig1_dvg1;
        jrow[1] = 0.0;
        jrow[2] = 0.0;
        jrow[3] = e.dig2_dvg1;
        jrow[4] = e.dig2_dvg2;
        jrow[5] = e.dig2_dvp;
        jrow[6] = e.dip_dvg1;
        jrow[7] = e.dip_dvg2;
        jrow[8] = e.dip_dvp;
        break;
      }
      default: {
        const auto [cur, d] = std::get<tube::Rectifier>(dev.kind).eval(v[g]);
        i[g] = cur;
        jrow[0] = d;
        break;
      }
    }
  }
}

void Block::advance_currents(const double* s) {
  double* i = currents();
  // One device's ports g .. g + c - 1; its port count c is made a constant.
  const auto advance_device = [&](std::size_t g, auto ports) {
    constexpr std::size_t c = decltype(ports)::value;
    double di[3] = {0, 0, 0};
    for (std::size_t r = 0; r < c; ++r) {
      for (std::size_t j = 0; j < c; ++j) di[r] += dev_jac[3 * (g + r) + j] * s[g + j];
    }
    for (std::size_t r = 0; r < c; ++r) i[g + r] += di[r];
  };
  for (const auto& [dev, g] : devices) {
    switch (dev.ports()) {
      case 1: advance_device(g, std::integral_constant<std::size_t, 1>{}); break;
      case 2: advance_device(g, std::integral_constant<std::size_t, 2>{}); break;
      default: advance_device(g, std::integral_constant<std::size_t, 3>{}); break;
    }
  }
}

std::pair<double, double> Block::residual() {
  ++device_evals;
  eval_devices();
  if (cfg.dev_twice) eval_devices();
  if (n_ports == 0) return {0.0, 0.0};
  const double* args[4] = {port_from_current.data(), currents(), p.data(), v.data()};
  const double sum = n_ports <= kMaxFixedPorts ? kResidual[n_ports - 1](args, neg_residual.data())
                                               : residual_body(n_ports, args, neg_residual.data());
  return {worst_of(neg_residual.data(), n_ports), sum};
}

bool Block::jacobian_solve() {
  const std::size_t m = n_ports;
  if (m <= kMaxFixedPorts) {
    return circuit::jac_solve(m, port_from_current.data(), dev_jac.data(), devices,
                              neg_residual.data(), lu.data(), pivots.data());
  }
  assemble_jacobian(m, port_from_current.data(), dev_jac.data(), devices, jac.data());
  return linalg::solve_dense(jac.data(), neg_residual.data(), m);
}

// ----- Newton iteration -----

bool Block::newton_from(double w, double s, std::size_t max_updates) {
  const std::size_t m = n_ports;
  if (m == 0) return true;
  const bool traced = m >= 10 && (fallbacks == 1 || fallbacks == 2) && trace;
  if (traced) write_err(" newton from " + list_form(v.data(), m, true) + "\n");
  if (max_updates == 0) return w < kTolerance;
  std::size_t c = 0;
  for (;;) {
    ++updates;
    if (traced) {
      write_err("  worst " + exp_form(w) + " v " + list_form(v.data(), m, true) + "\n");
      write_err("     f " + list_form(neg_residual.data(), m, true) + "\n");
    }
    if (w < kTolerance) return true;
    if (factor_valid && m >= 8 && cfg.chord_limit > 0) {
      double d[kMaxFixedPorts];
      lu_apply_dyn(m, lu.data(), pivots.data(), neg_residual.data(), d);
      if (worst_of(d, m) <= cfg.chord_limit) {
        for (std::size_t q = 0; q < m; ++q) {
          step[q] = d[q];
          v[q] += d[q];
        }
        advance_currents(step.data());
        ++linear_advances;
        return true;
      }
    }
    ++jacobian_solves;
    if (!jacobian_solve()) return false;
    factor_valid = m <= kMaxFixedPorts;
    ++c;
    const double alpha = limit_step(neg_residual.data());
    for (std::size_t q = 0; q < m; ++q) v[q] += step[q];
    const double smax = worst_of(step.data(), m);
    if (alpha == 1.0 && smax < cfg.step_done) {
      advance_currents(step.data());
      return true;
    }
    std::pair<double, double> r2;
    for (int h = 0;; ++h) {
      r2 = residual();
      if (r2.second < s || r2.first < w || h >= 10) break;
      for (std::size_t q = 0; q < m; ++q) {
        step[q] *= 0.5;
        v[q] -= step[q];
      }
    }
    w = r2.first;
    s = r2.second;
    if (c == max_updates) return w < kTolerance;
  }
}

double Block::limit_step(const double* dv) {
  double alpha = 1.0;
  for (const auto& [dev, g] : devices) {
    for (std::size_t r = 0; r < dev.ports(); ++r) {
      const double limit = (r == 0 && dev.is_tube()) ? cfg.grid_step : cfg.step_max;
      const double mag = std::fabs(dv[g + r]);
      if (limit < alpha * mag) alpha = limit / mag;
    }
  }
  for (std::size_t q = 0; q < n_ports; ++q) step[q] = dv[q] * alpha;
  if (cfg.grid_limit > 0) {
    for (const auto& [dev, g] : devices) {
      if (!dev.is_tube()) continue;
      const double top = std::max(v[g], 0.0) + cfg.grid_limit;
      if (v[g] + step[g] > top) {
        step[g] = top - v[g];
        alpha = std::min(alpha, 0.999999);
      }
    }
  }
  return alpha;
}

bool Block::newton(std::size_t max_updates) {
  if (n_ports == 0) return true;
  const auto [w, s] = residual();
  return newton_from(w, s, max_updates);
}

bool Block::solve_is_finite() const {
  const double* i = z.data() + n_states + n_inputs;
  for (std::size_t q = 0; q < n_ports; ++q) {
    if (!std::isfinite(v[q]) || !std::isfinite(i[q]) || !std::isfinite(p[q])) return false;
  }
  return true;
}

void Block::solve_fallback() {
  ++fallbacks;
  v = v_prev;
  if (newton(kRetryUpdates)) return;
  ++continuations;
  v = v_prev;
  p_target = p;
  const auto [steps, its] = cfg.continuation_budget;
  bool counted = false;
  if (steps > 0) {
    bool ok = false;
    for (std::uint64_t j = 1; j <= steps; ++j) {
      const double f = static_cast<double>(j) / static_cast<double>(steps);
      for (std::size_t q = 0; q < n_ports; ++q) p[q] = f * (p_target[q] - p_prev[q]) + p_prev[q];
      ok = newton(its);
    }
    if (ok) return;
    ++failed_solves;
    counted = true;
    if (failed_solves <= 3 && debug) {
      const std::size_t base = n_states + n_inputs;
      write_err("newton failed\n");
      write_err(" v " + list_form(v.data(), n_ports, false) + "\n");
      write_err(" i " + list_form(z.data() + base, row_stride - base, false) + "\n");
      write_err(" p " + list_form(p.data(), n_ports, false) + "\n");
    }
  }
  // A solve that ends on non-finite values would poison every later sample: go back to where the
  // sample started.
  if (!solve_is_finite()) {
    v = v_prev;
    double* i = currents();
    for (std::size_t q = 0; q < n_ports; ++q) i[q] = i_start[q];
    p = p_prev;
    if (!counted) ++failed_solves;
  }
}

void Block::solve_general_cold() {
  std::pair<double, double> r{0.0, 0.0};
  if (pending_residual) {
    r = *pending_residual;
    pending_residual.reset();
  } else if (n_ports > 0) {
    r = residual();
  }
  if (!newton_from(r.first, r.second, kGeneralUpdates)) solve_fallback();
}

// ----- predictions -----

namespace {
// Port voltages for the new sample (m ports): by the kept factors (apply(r, d) solves with them),
// or extrapolated from history. Inlined where m is a constant.
template <typename Apply>
[[gnu::always_inline]] inline void predict_ports(std::size_t m, bool by_factors, const double* p,
                                                 const double* p_prev, double* v, double* history,
                                                 Apply apply) {
  if (by_factors && m > 0) {
    // The first-order move of the solution with p: -J^-1 (p - p_prev), each entry within 600 V.
    // Only the first m entries are written and read.
    double r[kMaxFixedPorts], d[kMaxFixedPorts];
    for (std::size_t q = 0; q < m; ++q) r[q] = -(p[q] - p_prev[q]);
    apply(r, d);
    for (std::size_t q = 0; q < m; ++q) history[q] = v[q];
    for (std::size_t q = 0; q < m; ++q) v[q] += clamp_predict(d[q]);
  } else {
    for (std::size_t q = 0; q < m; ++q) {
      const double next = 2.0 * v[q] - history[q];
      history[q] = v[q];
      v[q] = next;
    }
  }
}
}  // namespace

void Block::predict(bool by_factors, std::vector<double>& history) {
  const std::size_t m = n_ports;
  predict_ports(
      m, by_factors, p.data(), p_prev.data(), v.data(), history.data(),
      [&](const double* r, double* d) { lu_apply_dyn(m, lu.data(), pivots.data(), r, d); });
}

void Block::gen_guess() {
  compute_p();
  copy_doubles(i_start.data(), currents(), n_ports);
  predict(factor_valid && cfg.predict_by_jacobian, v_prev);
  if (cfg.grid_guess) {
    for (const auto& [dev, g] : devices) {
      if (!dev.is_tube()) continue;
      if (v[g] > 1.5 || (v[g] < 0.0 && p[g] > 1.0)) v[g] = std::min(1.0, std::max(-1e9, p[g]));
    }
  }
}

// ----- the fixed-size path with its port count a constant -----
// The same steps as small_guess, eval_devices and small_solve, unrolled for the port count and the
// devices the path allows (a rectifier alone, or one or two triodes).

template <std::size_t P>
void Block::fixed_guess() {
  compute_p();
  double* i = currents();
  for (std::size_t q = 0; q < P; ++q) i_start[q] = i[q];
  for (std::size_t q = 0; q < P; ++q) v_prev[q] = v[q];
  predict_ports(
      P, factor_valid, p.data(), p_prev.data(), v.data(), v_hist.data(),
      [&](const double* r, double* d) { lu_apply_body(P, lu.data(), pivots.data(), r, d); });
}

template <std::size_t P>
void Block::fixed_devices() {
  ++device_evals;
  double* i = currents();
  if constexpr (P == 1) {
    const auto [cur, d] = std::get_if<tube::Rectifier>(&devices[0].first.kind)->eval(v[0]);
    i[0] = cur;
    dev_jac[0] = d;
  } else {
    for (std::size_t g = 0; g < P; g += 2) {
      const tube::Triode& t = *std::get_if<tube::Triode>(&devices[g / 2].first.kind);
      put_triode(t.eval(v[g], v[g + 1]), i + g, &dev_jac[3 * g]);
    }
  }
}

template <std::size_t P>
void Block::fixed_solve() {
  const double* k = port_from_current.data();
  double* f = neg_residual.data();
  const double* args[4] = {k, currents(), p.data(), v.data()};
  (void)residual_body(P, args, f);
  if (worst_of(f, P) < kTolerance) return;
  double kept[P];
  for (std::size_t q = 0; q < P; ++q) kept[q] = v[q];
  const bool solved = P == 1 ? jac_solve_rectifier(k, dev_jac.data(), f, lu.data(), pivots.data())
                             : jac_solve_triodes(P, k, dev_jac.data(), f, lu.data(), pivots.data());
  if (solved) {
    factor_valid = true;
    if (worst_of(f, P) < cfg.step_done) {
      for (std::size_t q = 0; q < P; ++q) v[q] += f[q];
      // The currents move along the device rows: a rectifier's one entry, a triode's 2 x 2 block.
      double* cur = currents();
      constexpr std::size_t c = P == 1 ? 1 : 2;
      for (std::size_t g = 0; g < P; g += c) {
        double di[c] = {};
        for (std::size_t r = 0; r < c; ++r) {
          for (std::size_t j = 0; j < c; ++j) di[r] += dev_jac[3 * (g + r) + j] * f[g + j];
        }
        for (std::size_t r = 0; r < c; ++r) cur[g + r] += di[r];
      }
      return;
    }
  }
  for (std::size_t q = 0; q < P; ++q) v[q] = kept[q];
  ++updates;
  solve_general_cold();
}

template <std::size_t P>
void Block::fixed_phase(Phase k) {
  switch (k) {
    case Phase::Guess: fixed_guess<P>(); break;
    case Phase::Evaluate: fixed_devices<P>(); break;
    case Phase::Solve: fixed_solve<P>(); break;
    case Phase::Finish:
    default: finish(P); break;
  }
}

// ----- phases -----

namespace {
// Calls fn with the fixed-size path's port count as a constant.
template <typename Fn>
void with_fixed_ports(Block::SmallSolve small, Fn fn) {
  switch (small) {
    case Block::SOLVE_RECTIFIER: return fn(std::integral_constant<std::size_t, 1>{});
    case Block::SOLVE_TRIODE: return fn(std::integral_constant<std::size_t, 2>{});
    case Block::SOLVE_TWO_TRIODES: return fn(std::integral_constant<std::size_t, 4>{});
    default: VERRA_ASSERT(!"a fixed-size step on a block of the general path");
  }
}
}  // namespace

void Block::small_guess() {
  with_fixed_ports(small, [&](auto ports) { fixed_guess<decltype(ports)::value>(); });
}

void Block::small_solve() {
  with_fixed_ports(small, [&](auto ports) { fixed_solve<decltype(ports)::value>(); });
}

void Block::phase_fixed(Phase k) {
  with_fixed_ports(small, [&](auto ports) { fixed_phase<decltype(ports)::value>(k); });
}

void Block::phase_general(Phase k) {
  switch (k) {
    case Phase::Guess: gen_guess(); break;
    case Phase::Evaluate:
      if (n_ports > 0) pending_residual = residual();
      break;
    case Phase::Solve: solve_general_cold(); break;
    case Phase::Finish:
    default: finish(n_ports); break;
  }
}

void Block::phase(Phase k) {
  if (small == SOLVE_RECTIFIER || small == SOLVE_TRIODE || small == SOLVE_TWO_TRIODES) {
    phase_fixed(k);
  } else {
    phase_general(k);
  }
}

void Block::step_once() {
  // Written out, so that each call's phase is known where it is inlined.
  phase(Phase::Guess);
  phase(Phase::Evaluate);
  phase(Phase::Solve);
  phase(Phase::Finish);
}

}  // namespace tubeverra::circuit
