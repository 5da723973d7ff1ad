// Numerical helpers shared by the device-model tests.
#pragma once

#include <algorithm>
#include <cmath>
#include <functional>

namespace tubeverra::testing {

// The largest |f''''| over [lo, hi], from the five-point difference with step d, sampled every d.
inline double max_fourth_derivative(const std::function<double(double)>& f, double lo, double hi,
                                    double d) {
  double m = 0.0;
  for (double x = lo + 2 * d; x <= hi - 2 * d; x += d) {
    const double v =
        (f(x - 2 * d) - 4 * f(x - d) + 6 * f(x) - 4 * f(x + d) + f(x + 2 * d)) / (d * d * d * d);
    m = std::max(m, std::fabs(v));
  }
  return m;
}

// Error bounds of cubic Hermite interpolation with knot spacing h: value h^4/384 max|f''''|,
// derivative sqrt(3)/216 h^3 max|f''''|.
inline double hermite_value_bound(double h, double f4) { return h * h * h * h / 384.0 * f4; }
inline double hermite_slope_bound(double h, double f4) {
  return std::sqrt(3.0) / 216.0 * h * h * h * f4;
}

// Central difference of f at x with step d.
inline double central(const std::function<double(double)>& f, double x, double d) {
  return (f(x + d) - f(x - d)) / (2 * d);
}

}  // namespace tubeverra::testing
