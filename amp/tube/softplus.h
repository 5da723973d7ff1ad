// softplus(x) = ln(1 + e^x) and its powers, through cubic Hermite tables inside (-30, 40).
#pragma once

#include <utility>
#include <vector>

namespace tubeverra::tube {

// Exact softplus and logistic function (accurate platform functions), used to build the tables;
// above 40 they switch to the line (x, 1).
double softplus_exact(double x);
double sigmoid_exact(double x);

namespace softplus_table {
// 4482 entries (value, unscaled derivative) at x_j = -30 + j/64.
const std::vector<std::pair<double, double>>& TABLE();
}  // namespace softplus_table

namespace softplus_pow_tables {
struct Entry {
  double exponent;
  std::vector<std::pair<double, double>> table;  // (s^b, unscaled derivative) at the softplus knots
};
// The exponents 1.3, 1.31, 1.35 and 1.4, in this order.
const std::vector<Entry>& TABLES();
}  // namespace softplus_pow_tables

// (softplus(x), its derivative).
std::pair<double, double> softplus(double x);
// (softplus(a)^b, its derivative by a).
std::pair<double, double> softplus_pow(double a, double b);

}  // namespace tubeverra::tube
