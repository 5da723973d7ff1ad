// A uniformly sampled table of N functions of one variable, read by cubic Hermite interpolation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tubeverra::tube {

template <std::size_t N>
struct Curve {
  // Per entry, for every function: its value and its slope times the sampling step.
  std::vector<double> data;
  double lo = 0.0;
  double hi = 0.0;
  double inv_step = 1.0;  // entries per unit of the variable

  std::size_t entries() const { return data.size() / (2 * N); }

  // Whether t lies in [lo, hi), the only range the curve may be read in (false for NaN).
  bool covers(double t) const { return t >= lo && t < hi; }

  // Value and derivative of function `fn` at t; the caller has checked covers(t).
  void read(double t, std::size_t fn, double& value, double& deriv) const {
    double f;
    const double* a = locate(t, f);
    interpolate(a + 2 * fn, f, value, deriv);
  }

  // Values and derivatives of the first two functions at t, the entry found once; the caller has
  // checked covers(t).
  void read_two(double t, double& v0, double& d0, double& v1, double& d1) const {
    static_assert(N >= 2);
    double f;
    const double* a = locate(t, f);
    interpolate(a, f, v0, d0);
    interpolate(a + 2, f, v1, d1);
  }

  // All N functions at t.
  std::array<std::array<double, 2>, N> read_all(double t) const {
    std::array<std::array<double, 2>, N> out{};
    for (std::size_t fn = 0; fn < N; ++fn) read(t, fn, out[fn][0], out[fn][1]);
    return out;
  }

 private:
  // The entry at or below t (its first function's pair) and t's fraction of the way to the next.
  const double* locate(double t, double& f) const {
    // t lies in [lo, hi), so u is finite and not negative: a plain conversion through a signed
    // index (which converts faster) truncates it.
    const double u = (t - lo) * inv_step;
    std::size_t j = static_cast<std::size_t>(static_cast<std::int64_t>(u));
    // t just below hi can round up to the last entry; read the last interval instead.
    if (j + 1 >= entries()) j = entries() - 2;
    f = u - static_cast<double>(j);
    return &data[j * N * 2];
  }

  // Cubic Hermite interpolation between the pair at a and the same function's pair an entry on.
  void interpolate(const double* a, double f, double& value, double& deriv) const {
    const double* b = a + 2 * N;
    const double ya = a[0], ma = a[1], yb = b[0], mb = b[1];
    const double A = ma + mb - 2.0 * (yb - ya);
    const double B = 3.0 * (yb - ya) - 2.0 * ma - mb;
    value = ((A * f + B) * f + ma) * f + ya;
    deriv = ((3.0 * A * f + 2.0 * B) * f + ma) * inv_step;
  }
};

// Builds a curve of `entries` entries starting at lo with `inv_step` entries per unit; fill(j, x,
// out) writes the 2N numbers (value, scaled slope per function) of entry j at x = lo + j/inv_step.
template <std::size_t N, typename Fill>
Curve<N> make_curve(double lo, double hi, double inv_step, std::size_t entries, Fill fill) {
  Curve<N> c;
  c.lo = lo;
  c.hi = hi;
  c.inv_step = inv_step;
  c.data.resize(entries * 2 * N);
  for (std::size_t j = 0; j < entries; ++j) {
    fill(j, lo + static_cast<double>(j) / inv_step, &c.data[j * 2 * N]);
  }
  return c;
}

}  // namespace tubeverra::tube
