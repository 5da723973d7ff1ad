/*
 * Element-wise helpers for carrying a flat state between the fine and the coarse step.
 * step_factors gives each entry r raised to its sign, using the ratio of the circuit that owns
 * that slice. convert_state blends a before and an after state through those factors. mean_of and
 * largest_change compare successive results. round_line formats a progress line, which
 * report_round_line writes straight to standard error.
 */
#include "amp/circuit/rest_math.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/result.h"

namespace tubeverra::rest {

void step_factors(std::span<const double> sigma, std::size_t n_supply, std::size_t n_pre,
                  double r_supply, double r_pre, double r_power, std::span<double> to_coarse,
                  std::span<double> to_fine) {
  VERRA_ASSERT(to_coarse.size() == sigma.size() && to_fine.size() == sigma.size());
  for (std::size_t i = 0; i < sigma.size(); ++i) {
    // The slice boundaries follow the flat layout: supply entries first, then preamp, then power.
    const double r = i < n_supply ? r_supply : i < n_supply + n_pre ? r_pre : r_power;
    if (sigma[i] == 0.0) {
      to_coarse[i] = 1.0;
      to_fine[i] = 1.0;
    } else {
      // With r = 16 and sigma -1, to_coarse is 1/16 and to_fine is 16.
      to_coarse[i] = std::pow(r, sigma[i]);
      to_fine[i] = std::pow(r, -sigma[i]);
    }
  }
}

void convert_state(std::span<const double> before, std::span<const double> after,
                   std::span<const double> sigma, std::span<const double> factor,
                   std::span<double> mid) {
  const std::size_t n = mid.size();
  VERRA_ASSERT(before.size() == n && after.size() == n && sigma.size() == n && factor.size() == n);
  for (std::size_t i = 0; i < n; ++i) {
    const double s = sigma[i] * before[i];
    // With s = sigma * before: sigma 1, before 2, after 4 and factor 0.5 give 0.5 * 6 + 0.5 * 2 *
    // 0.5 = 3.5. When sigma is 0 and the factor is 1, mid equals after.
    mid[i] = 0.5 * (after[i] + s) + 0.5 * (after[i] - s) * factor[i];
  }
}

void mean_of(std::span<const double> a, std::span<const double> b, std::span<double> out) {
  VERRA_ASSERT(a.size() == out.size() && b.size() == out.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = (a[i] + b[i]) / 2.0;
}

double largest_change(std::span<const double> mid, std::span<const double> last,
                      std::span<const double> scale) {
  VERRA_ASSERT(last.size() == mid.size() && scale.size() == mid.size());
  double worst = 0.0;
  for (std::size_t i = 0; i < mid.size(); ++i)
    worst = std::fmax(worst, std::fabs(mid[i] - last[i]) / scale[i]);
  return worst;
}

std::size_t round_line(char* buf, std::size_t size, uint64_t rounds, double change) {
  char num[96];
  if (std::isnan(change)) {
    std::snprintf(num, sizeof num, "NaN");
  } else if (std::isinf(change)) {
    std::snprintf(num, sizeof num, change < 0 ? "-inf" : "inf");
  } else {
    // printf writes the exponent with a sign and two digits at least; the line wants it bare.
    char raw[48];
    std::snprintf(raw, sizeof raw, "%.3e", change);
    char* e = std::strchr(raw, 'e');
    // For 1.234e-05 the exponent text reads as -5 and the mantissa is cut at the e, giving
    // "1.234e-5"; zero becomes "0.000e0".
    const long exponent = e ? std::strtol(e + 1, nullptr, 10) : 0;
    if (e) *e = '\0';
    std::snprintf(num, sizeof num, "%se%ld", raw, exponent);
  }
  const int n = std::snprintf(buf, size, "coarse round %5llu: moved %s V\n",
                              static_cast<unsigned long long>(rounds), num);
  if (n < 0) return 0;
  // snprintf returns the length it would have written, so the count is capped at the bytes
  // actually in buf, and at 0 when size is 0.
  return std::min(static_cast<std::size_t>(n), size == 0 ? 0 : size - 1);
}

void report_round_line(uint64_t rounds, double change) {
  char line[128];
  const std::size_t n = round_line(line, sizeof line, rounds, change);
  // The write result is not checked, so a short or failed write goes unnoticed.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, n);
}

}  // namespace tubeverra::rest
