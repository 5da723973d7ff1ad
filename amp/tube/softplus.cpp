/*
 * Builds the softplus and softplus-power tables once each from the accurate platform functions and
 * reads them by cubic Hermite interpolation inside (-30, 40). Outside that range the functions
 * switch to their asymptotes: the line x above 40 and e^x below -30. softplus_pow reads a table
 * only when the exponent exactly equals one of the four tabulated ones. For any other exponent it
 * raises the table-read softplus to that power through fastmath.
 */
#include "amp/tube/softplus.h"

#include <cmath>
#include <limits>

#include "amp/tube/fastmath.h"
#include "base/convert.h"

namespace tubeverra::tube {

namespace {
// 4482 knots 1/64 apart from -30 put knot 4480 at exactly 40 and one more beyond it, so every x
// below 40 has a following knot.
constexpr int kKnots = 4482;
constexpr double kInf = std::numeric_limits<double>::infinity();

double knot_x(int j) { return -30.0 + j / 64.0; }

// Hermite read of a softplus-style table (slopes stored unscaled) at x in (-30, 40).
std::pair<double, double> read_table(const std::vector<std::pair<double, double>>& tab, double x) {
  const double t = (x + 30.0) * 64.0;
  int j = verra::sat_cast<int>(t);
  if (j > kKnots - 2) j = kKnots - 2;
  const double f = t - j;
  const auto [ya, sa] = tab[j];
  const auto [yb, sb] = tab[j + 1];
  const double f2 = f * f;
  const double f3 = f2 * f;
  // Hermite basis on f in [0, 1]; the stored slopes are per unit of x, so each is divided by 64 to
  // become per knot step.
  const double value = (2.0 * f3 - 3.0 * f2 + 1.0) * ya + (f3 - 2.0 * f2 + f) * sa / 64.0 +
                       (3.0 * f2 - 2.0 * f3) * yb + (f3 - f2) * sb / 64.0;
  // The value's derivative by f, times 64 to make it the derivative by x.
  const double deriv = 64.0 * (6.0 * f2 - 6.0 * f) * (ya - yb) + (3.0 * f2 - 4.0 * f + 1.0) * sa +
                       (3.0 * f2 - 2.0 * f) * sb;
  return {value, deriv};
}
}  // namespace

double softplus_exact(double x) { return x > 40.0 ? x : std::log1p(std::exp(x)); }

double sigmoid_exact(double x) {
  if (x > 40.0) return 1.0;
  const double e = std::exp(x);
  return e / (1.0 + e);
}

namespace softplus_table {
const std::vector<std::pair<double, double>>& TABLE() {
  static const std::vector<std::pair<double, double>> t = [] {
    std::vector<std::pair<double, double>> v(kKnots);
    for (int j = 0; j < kKnots; ++j) {
      const double x = knot_x(j);
      const double e = std::exp(x);
      v[j] = {std::log1p(e), e / (1.0 + e)};
    }
    return v;
  }();
  return t;
}
}  // namespace softplus_table

namespace softplus_pow_tables {
const std::vector<Entry>& TABLES() {
  static const std::vector<Entry> t = [] {
    std::vector<Entry> list;
    for (double b : {1.3, 1.31, 1.35, 1.4}) {
      Entry e{b, std::vector<std::pair<double, double>>(kKnots)};
      for (int j = 0; j < kKnots; ++j) {
        const double x = knot_x(j);
        const double ex = std::exp(x);
        const double s = std::log1p(ex);
        const double sig = ex / (1.0 + ex);
        const double sb = std::pow(s, b);
        e.table[j] = {sb, b * sb / s * sig};
      }
      list.push_back(std::move(e));
    }
    return list;
  }();
  return t;
}
}  // namespace softplus_pow_tables

std::pair<double, double> softplus(double x) {
  // From 40 on, softplus differs from x by about e^-40, far below the rounding of x.
  if (x >= 40.0) return {x, 1.0};
  if (x <= -30.0) {
    // Below -708, e^x underflows; above that, ln(1 + e^x) and its derivative both agree with e^x
    // to a relative e^x.
    if (x < -708.0) return {0.0, 0.0};
    const double e = fastmath::exp(x);
    return {e, e};
  }
  // Only NaN fails x != x; it is returned as value and derivative instead of indexing the table.
  if (x != x) return {x, x};
  return read_table(softplus_table::TABLE(), x);
}

std::pair<double, double> softplus_pow(double a, double b) {
  // Above 40, softplus(a) is a, so the power is e^(b ln a) and its derivative is b a^(b-1).
  if (a >= 40.0) {
    const double c = b * fastmath::ln(a);
    const double value = c > 709.0 ? kInf : fastmath::exp(c);
    return {value, b * value / a};
  }
  if (a <= -30.0) {
    const double c = a * b;
    if (c > 709.0) return {kInf, b * kInf};
    if (c < -708.0) return {0.0, 0.0};
    const double value = fastmath::exp(c);
    return {value, b * value};
  }
  if (a != a) return {a, a};
  // An exponent such as 1.32 matches no entry and falls through to the general path below.
  for (const auto& e : softplus_pow_tables::TABLES()) {
    if (e.exponent == b) return read_table(e.table, a);
  }
  const auto [s, ds] = softplus(a);
  const double c = b * fastmath::ln(s);
  const double value = c > 709.0 ? kInf : fastmath::exp(c);
  return {value, b * value / s * ds};
}

}  // namespace tubeverra::tube
