#include "amp/circuit/jacobian.h"

#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <utility>

#include "base/result.h"

namespace tubeverra::circuit {

namespace {

// The smallest pivot magnitude accepted, so 1 / pivot stays at or below 1e300.
constexpr double kTiny = 1e-300;

// A pivot that may be divided by: finite enough and not NaN.
bool usable(double pivot) { return std::fabs(pivot) >= kTiny; }

// J = K G - I for n ports; inlined where n is a constant.
[[gnu::always_inline]] inline void assemble_body(std::size_t n, const double* k,
                                                 const double* dev_jac, const DeviceList& devs,
                                                 double* j) {
  // Every entry is cleared first, because only the columns of device ports are written below; any
  // other column keeps just the -1 added at the end.
  for (std::size_t i = 0; i < n * n; ++i) j[i] = 0.0;
  // Columns p .. p + c - 1 of one device; its port count c is made a constant.
  const auto device_columns = [&](std::size_t p, auto ports) {
    constexpr std::size_t c = decltype(ports)::value;
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t col = 0; col < c; ++col) {
        double acc = 0.0;
        // G is zero outside each device's c x c block, so entry (r, p + col) sums only over the
        // device's own ports. For example, a triode at p = 2 uses K[r][2] and K[r][3] with dev_jac
        // rows 2 and 3.
        for (std::size_t q = 0; q < c; ++q) acc += k[r * n + p + q] * dev_jac[3 * (p + q) + col];
        j[r * n + p + col] = acc;
      }
    }
  };
  for (const auto& [dev, p] : devs) {
    switch (dev.ports()) {
      case 1: device_columns(p, std::integral_constant<std::size_t, 1>{}); break;
      case 2: device_columns(p, std::integral_constant<std::size_t, 2>{}); break;
      default: device_columns(p, std::integral_constant<std::size_t, 3>{}); break;
    }
  }
  for (std::size_t r = 0; r < n; ++r) j[r * n + r] -= 1.0;
}

template <std::size_t N>
void write_factors(const double* a, const double* s, double* lu, std::size_t* perm,
                   const std::size_t* q) {
  // The diagonal is overwritten below with 1 / pivot, so applying the factors multiplies instead
  // of dividing.
  for (std::size_t i = 0; i < N * N; ++i) lu[i] = a[i];
  for (std::size_t r = 0; r < N; ++r) {
    lu[r * N + r] = s[r];
    perm[r] = q[r];
  }
}

// row[c] -= l * pivot_row[c] for c in [from, N), two columns at a time in one SSE2 register (each
// entry computes exactly as the scalar form).
template <std::size_t N>
[[gnu::always_inline]] inline void eliminate_row(double* row, const double* pivot_row, double l,
                                                 std::size_t from) {
  using Pair = double __attribute__((vector_size(16)));
  std::size_t c = from;
  const Pair lv = {l, l};
  for (; c + 2 <= N; c += 2) {
    Pair x, y;
    std::memcpy(&x, row + c, sizeof x);
    std::memcpy(&y, pivot_row + c, sizeof y);
    x -= lv * y;
    std::memcpy(row + c, &x, sizeof x);
  }
  // With odd N, the last column is left over by the pair loop and handled here.
  if (c < N) row[c] -= l * pivot_row[c];
}

template <std::size_t N>
bool pivoting(double* a, double* rhs, double* lu, std::size_t* perm) {
  // y is the right-hand side, swapped along with the rows; s holds the reciprocal pivots; q holds
  // the original row of each position.
  std::array<double, N> y, s, x;
  std::array<std::size_t, N> q;
  for (std::size_t i = 0; i < N; ++i) {
    y[i] = rhs[i];
    q[i] = i;
  }
  for (std::size_t k = 0; k < N; ++k) {
    std::size_t t = k;
    double best = std::fabs(a[k * N + k]);
    for (std::size_t r = k + 1; r < N; ++r) {
      const double m = std::fabs(a[r * N + k]);
      if (m > best) {  // ties keep the upper row; NaN never wins
        best = m;
        t = r;
      }
    }
    // On failure, a is already partly eliminated, while rhs, lu and perm are still untouched.
    if (!usable(best)) return false;  // singular, or a NaN pivot
    if (t != k) {
      for (std::size_t c = 0; c < N; ++c) std::swap(a[k * N + c], a[t * N + c]);
      std::swap(y[k], y[t]);
      std::swap(q[k], q[t]);
    }
    s[k] = 1.0 / a[k * N + k];
    for (std::size_t r = k + 1; r < N; ++r) {
      const double l = a[r * N + k] * s[k];
      eliminate_row<N>(a + r * N, a + k * N, l, k + 1);
      // The multiplier is stored where the entry was eliminated, and y is reduced in the same
      // pass, so no separate forward substitution is needed.
      a[r * N + k] = l;
      y[r] -= l * y[k];
    }
  }
  // Back substitution with the reciprocal pivots: x[k] = (y[k] - sum of U[k][c] x[c]) * s[k].
  for (std::size_t k = N; k-- > 0;) {
    double acc = y[k];
    for (std::size_t c = k + 1; c < N; ++c) acc -= a[k * N + c] * x[c];
    x[k] = acc * s[k];
  }
  write_factors<N>(a, s.data(), lu, perm, q.data());
  for (std::size_t i = 0; i < N; ++i) rhs[i] = x[i];
  return true;
}

// J = K G - I for N ports whose devices all have C ports (C = 2: triodes, 1: rectifiers), device
// by device in port order: the same sums as assemble_body.
template <std::size_t N, std::size_t C>
void assemble_uniform(const double* k, const double* dev_jac, double* j) {
  // N must be a whole number of C-port devices.
  static_assert(N % C == 0);
  for (std::size_t p = 0; p < N; p += C) {
    for (std::size_t r = 0; r < N; ++r) {
      for (std::size_t col = 0; col < C; ++col) {
        double acc = 0.0;
        for (std::size_t q = 0; q < C; ++q) acc += k[r * N + p + q] * dev_jac[3 * (p + q) + col];
        j[r * N + p + col] = acc;
      }
    }
  }
  for (std::size_t r = 0; r < N; ++r) j[r * N + r] -= 1.0;
}

// Solves the system that `assemble` writes (N x N, row-major), keeping the factors.
template <std::size_t N, typename Assemble>
bool solve_assembled(Assemble assemble, double* rhs, double* lu, std::size_t* perm) {
  std::array<double, N * N> j;
  assemble(j.data());
  if constexpr (N == 1) {
    const double v = j[0];
    // A tiny or NaN entry still goes through pivoting, which returns false for it.
    if (!usable(v)) return pivoting<1>(j.data(), rhs, lu, perm);
    const double s = 1.0 / v;
    lu[0] = s;
    perm[0] = 0;
    rhs[0] = rhs[0] * s;
    return true;
  } else if constexpr (N == 2) {
    const double a = j[0], b = j[1], c = j[2], d = j[3];
    // Rows are not swapped when a is usable and at least 1% of |c|. For example, a = 0.005 with c
    // = 1 goes to pivoting instead.
    if (usable(a) && std::fabs(a) >= 0.01 * std::fabs(c)) {
      const double r0 = rhs[0], r1 = rhs[1];
      const double det = a * d - c * b;
      const double ia = 1.0 / a;
      if (usable(det)) {
        const double w = 1.0 / det;
        // Cramer's rule gives the solution. lu[3] = a / det equals 1 / (d - (c / a) b), the
        // reciprocal of the eliminated pivot, because det = a (d - (c / a) b).
        lu[0] = ia, lu[1] = b, lu[2] = ia * c, lu[3] = w * a;
        perm[0] = 0, perm[1] = 1;
        rhs[0] = (d * r0 - b * r1) * w;
        rhs[1] = (a * r1 - c * r0) * w;
        return true;
      } else {
        // When det fails the usable test, elimination is tried directly, since u = det / a can
        // still be usable when a is small.
        const double l = ia * c, u = d - l * b;
        if (usable(u)) {
          const double iu = 1.0 / u;
          lu[0] = ia, lu[1] = b, lu[2] = l, lu[3] = iu;
          perm[0] = 0, perm[1] = 1;
          const double x1 = (r1 - l * r0) * iu;
          rhs[0] = (r0 - b * x1) * ia;
          rhs[1] = x1;
          return true;
        }
      }
    }
    return pivoting<2>(j.data(), rhs, lu, perm);
  } else {
    // The elimination works on a copy, so j stays intact for the pivoting fallback.
    std::array<double, N* N> a = j;
    std::array<double, N> s;
    bool ok = true;
    for (std::size_t col = 0; col < N && ok; ++col) {
      const double piv = a[col * N + col];
      double c = 0.0;
      for (std::size_t r = col + 1; r < N; ++r) {
        const double m = std::fabs(a[r * N + col]);
        if (m > c) c = m;
      }
      // A pivot is accepted only when it is usable and at least 1% of the largest entry below it.
      // NaN entries below never raise c, and a NaN pivot fails usable.
      if (!usable(piv) || !(std::fabs(piv) >= 0.01 * c)) {
        ok = false;
        break;
      }
      s[col] = 1.0 / piv;
      for (std::size_t r = col + 1; r < N; ++r) {
        const double l = a[r * N + col] * s[col];
        eliminate_row<N>(a.data() + r * N, a.data() + col * N, l, col + 1);
        a[r * N + col] = l;
      }
    }
    if (!ok) return pivoting<N>(j.data(), rhs, lu, perm);
    std::array<double, N> y, x;
    // Forward substitution with unit lower factors; rhs needs no reordering because no rows were
    // swapped.
    for (std::size_t r = 0; r < N; ++r) {
      double acc = rhs[r];
      for (std::size_t c = 0; c < r; ++c) acc -= a[r * N + c] * y[c];
      y[r] = acc;
    }
    for (std::size_t r = N; r-- > 0;) {
      double acc = y[r];
      for (std::size_t c = r + 1; c < N; ++c) acc -= a[r * N + c] * x[c];
      x[r] = acc * s[r];
    }
    std::array<std::size_t, N> q;
    // The identity permutation records that no rows were swapped.
    for (std::size_t i = 0; i < N; ++i) q[i] = i;
    write_factors<N>(a.data(), s.data(), lu, perm, q.data());
    for (std::size_t i = 0; i < N; ++i) rhs[i] = x[i];
    return true;
  }
}

template <std::size_t N>
bool solve_fixed(const double* k, const double* dev_jac, const DeviceList& devs, double* rhs,
                 double* lu, std::size_t* perm) {
  return solve_assembled<N>([&](double* j) { assemble_body(N, k, dev_jac, devs, j); }, rhs, lu,
                            perm);
}

template <std::size_t N>
void lu_apply(const double* f, const std::size_t* perm, const double* b, double* out) {
  lu_apply_body(N, f, perm, b, out);
}

using SolveFn = bool (*)(const double*, const double*, const DeviceList&, double*, double*,
                         std::size_t*);
using PivotFn = bool (*)(double*, double*, double*, std::size_t*);

template <std::size_t... I>
constexpr std::array<SolveFn, sizeof...(I)> solve_table(std::index_sequence<I...>) {
  return {&solve_fixed<I + 1>...};
}
template <std::size_t... I>
constexpr std::array<PivotFn, sizeof...(I)> pivot_table(std::index_sequence<I...>) {
  return {&pivoting<I + 1>...};
}
// Entry n - 1 holds the instance for n ports, so each size from 1 to kMaxFixedPorts has a
// fixed-size version.
constexpr auto kSolvers = solve_table(std::make_index_sequence<kMaxFixedPorts>());
constexpr auto kPivoting = pivot_table(std::make_index_sequence<kMaxFixedPorts>());

using ApplyFn = void (*)(const double*, const std::size_t*, const double*, double*);
template <std::size_t... I>
constexpr std::array<ApplyFn, sizeof...(I)> apply_table(std::index_sequence<I...>) {
  return {&lu_apply<I + 1>...};
}
constexpr auto kApply = apply_table(std::make_index_sequence<kMaxFixedPorts>());

}  // namespace

void assemble_jacobian(std::size_t n, const double* k, const double* dev_jac,
                       const DeviceList& devs, double* j) {
  assemble_body(n, k, dev_jac, devs, j);
}

bool jac_solve(std::size_t n, const double* k, const double* dev_jac, const DeviceList& devs,
               double* rhs, double* lu, std::size_t* perm) {
  // Callers must keep n within the tables; larger blocks need another solver.
  VERRA_ASSERT(n >= 1 && n <= kMaxFixedPorts);
  return kSolvers[n - 1](k, dev_jac, devs, rhs, lu, perm);
}

// This skips the attempt without row swaps and eliminates in place, overwriting a.
bool jac_solve_pivoting(std::size_t n, double* a, double* rhs, double* lu, std::size_t* perm) {
  VERRA_ASSERT(n >= 1 && n <= kMaxFixedPorts);
  return kPivoting[n - 1](a, rhs, lu, perm);
}

bool jac_solve_triodes(std::size_t n, const double* k, const double* dev_jac, double* rhs,
                       double* lu, std::size_t* perm) {
  const auto solve = [&](auto ports) {
    constexpr std::size_t N = decltype(ports)::value;
    return solve_assembled<N>([&](double* j) { assemble_uniform<N, 2>(k, dev_jac, j); }, rhs, lu,
                              perm);
  };
  // Two or four ports, assembled as one or two 2-port devices.
  VERRA_ASSERT(n == 2 || n == 4);
  return n == 2 ? solve(std::integral_constant<std::size_t, 2>{})
                : solve(std::integral_constant<std::size_t, 4>{});
}

bool jac_solve_rectifier(const double* k, const double* dev_jac, double* rhs, double* lu,
                         std::size_t* perm) {
  // A single 1-port device, so J is the 1 x 1 value k[0] * dev_jac[0] - 1.
  return solve_assembled<1>([&](double* j) { assemble_uniform<1, 1>(k, dev_jac, j); }, rhs, lu,
                            perm);
}

// Reuses factors from an earlier solve of the same n to solve for a new right-hand side b, writing
// the result to out.
void lu_apply_dyn(std::size_t n, const double* f, const std::size_t* perm, const double* b,
                  double* out) {
  VERRA_ASSERT(n >= 1 && n <= kMaxFixedPorts);
  kApply[n - 1](f, perm, b, out);
}

}  // namespace tubeverra::circuit
