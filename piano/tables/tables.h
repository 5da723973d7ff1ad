// What the measured tables share: the search that places a value among sorted points, the
// interpolation helpers that keep outside numbers from turning into NaN, and the loading of a
// table's text from the program or from a replacement file named in an environment variable.
#pragma once

#include <cmath>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ivorykit::tables {

// Number of leading entries of `a` not above x, by a fixed binary search that also settles
// unsorted lists and NaN (position 0). `a` must not be empty.
// `at(i)` gives point i of n (n ≥ 1).
template <typename At>
std::size_t position_of(std::size_t n, At at, double x) {
  std::size_t base = 0, size = n;
  while (size > 1) {
    std::size_t half = size / 2;
    if (x >= at(base + half)) base += half;
    size -= half;
  }
  return x >= at(base) ? base + 1 : base;
}
inline std::size_t position(std::span<const double> a, double x) {
  return position_of(
      a.size(), [&](std::size_t i) { return a[i]; }, x);
}

// (x − lo) / (hi − lo) kept within [0, 1], and 0 where it is NaN (equal points): outside tables
// need not be sorted.
inline double fraction(double x, double lo, double hi) {
  double t = (x - lo) / (hi - lo);
  if (!(t >= 0.0)) return 0.0;
  return t > 1.0 ? 1.0 : t;
}

// a + t·(b − a); when the difference overflows, the same point as (1 − t)·a + t·b.
inline double lerp(double a, double b, double t) {
  double d = b - a;
  if (std::isfinite(d)) return a + t * d;
  return (1.0 - t) * a + t * b;
}

// Where a value lies among n sorted points: below the first or at or above the last, that end
// point alone (lo == hi, t = 0); otherwise between lo and hi = lo + 1 at the fraction t.
struct Place {
  std::size_t lo, hi;
  double t;
};

template <typename At>
Place place_of(std::size_t n, At at, double x) {
  std::size_t p = position_of(n, at, x);
  if (p == 0) return {0, 0, 0.0};
  if (p == n) return {n - 1, n - 1, 0.0};
  return {p - 1, p, fraction(x, at(p - 1), at(p))};
}
inline Place place(std::span<const double> a, double x) {
  return place_of(
      a.size(), [&](std::size_t i) { return a[i]; }, x);
}

// The text a table is read from: the file named by `variable` when that names a readable UTF-8
// file (at most 16 MB), else `stored`. A replacement that cannot be used is reported with one
// line on standard error and the stored text serves.
struct Source {
  std::string text;
  std::string file;  // the replacement's file name; empty for the stored text
};
Source table_text(const char* variable, std::string_view stored);

// Reports, on standard error, a replacement file whose text does not read as its table.
void report_unusable(const char* variable, const std::string& file, const std::string& why);

// Reads a table whose text a variable may replace: a failure of a replacement file is reported
// and leaves the table absent; a failure of the stored text leaves it absent silently.
template <typename T, typename Parse>
std::optional<T> load(const char* variable, std::string_view stored, Parse parse) {
  Source src = table_text(variable, stored);
  verra::Result<T> r = parse(std::string_view(src.text));
  if (r.ok()) return std::move(r).value();
  if (!src.file.empty()) report_unusable(variable, src.file, r.error());
  return std::nullopt;
}

// An embedded file's bytes as text.
template <std::size_t N>
std::string_view embedded(const unsigned char (&bytes)[N]) {
  return std::string_view(reinterpret_cast<const char*>(bytes), N);
}

}  // namespace ivorykit::tables
