/*
 * Checks the decimal syntax by hand, then passes the accepted text to strtod_l in a C locale, so
 * the point is always '.' whatever the process locale.
 */
#include "base/decimal.h"

#include <locale.h>

#include <cstdlib>
#include <limits>
#include <string>

namespace verra {

// Only ASCII A–Z are folded; `lower` must already be lower case.
bool equals_ascii_nocase(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

namespace {
bool digit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

std::optional<double> parse_decimal(std::string_view text) {
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  // The sign is removed first, so "-inf" gives negative infinity. NaN ignores the sign.
  if (equals_ascii_nocase(s, "inf") || equals_ascii_nocase(s, "infinity")) {
    return sign * std::numeric_limits<double>::infinity();
  }
  if (equals_ascii_nocase(s, "nan")) return std::numeric_limits<double>::quiet_NaN();
  std::size_t i = 0, mantissa_digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return std::nullopt;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < s.size() && digit(s[i])) ++i, ++exp_digits;
    // An exponent marker needs at least one digit, so "1e" and "1e+" are refused.
    if (exp_digits == 0) return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  // The syntax is checked; strtod in the C locale does the correctly rounded conversion.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  const std::string body(s);
  const double v = strtod_l(body.c_str(), nullptr, c_locale);
  // strtod_l reads the unsigned body, and the sign is applied afterwards.
  return sign * v;
}

}  // namespace verra
