// Saturating float-to-integer conversion, named rounding rules and Euclidean modulo.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace verra {

// NaN -> 0, out of range -> the nearest bound, otherwise truncation toward zero.
template <typename I, typename F>
constexpr I sat_cast(F v) {
  static_assert(std::is_integral_v<I> && std::is_floating_point_v<F>);
  if (v != v) return 0;
  constexpr F lo = static_cast<F>(std::numeric_limits<I>::min());
  // max()+1 is a power of two, exactly representable.
  constexpr F hi_excl = static_cast<F>(std::numeric_limits<I>::max() / 2 + 1) * F(2);
  if (v <= lo) return std::numeric_limits<I>::min();
  if (v >= hi_excl) return std::numeric_limits<I>::max();
  return static_cast<I>(v);
}

// Half away from zero (2.5 -> 3, -2.5 -> -3).
inline double round_half_away(double v) { return std::round(v); }
// Half to even (2.5 -> 2, 3.5 -> 4).
inline double round_half_even(double v) {
  double r = std::round(v);
  if (std::fabs(v - std::trunc(v)) == 0.5) r = 2.0 * std::round(v * 0.5);
  return r;
}
inline double round_floor(double v) { return std::floor(v); }

template <typename I, typename F>
constexpr I round_sat(F v) {
  return sat_cast<I>(std::round(v));
}

// Euclidean remainder: always in [0, |m|).
template <typename I>
constexpr I mod_euclid(I a, I m) {
  static_assert(std::is_integral_v<I>);
  I r = a % m;
  if (r < 0) r += (m < 0 ? -m : m);
  return r;
}
inline double mod_euclid(double a, double m) {
  double r = std::fmod(a, m);
  if (r < 0) r += std::fabs(m);
  return r;
}

}  // namespace verra
