/*
 * Formats floating-point values from their shortest round-trip digits, split out of std::to_chars
 * scientific output into sign, digits and decimal exponent. plain and exponent lay those digits
 * out, and the fmt_ functions choose between them by magnitude. fmt_fixed prints a set number of
 * decimals instead. The rest counts UTF-8 characters for padding and prints 16 hex digits.
 */
#include "base/numfmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace verra {
namespace {

// Shortest round-trip digits of a finite value: sign, digit string (no leading zeros unless
// the value is zero) and the decimal exponent of the first digit.
struct Digits {
  bool negative = false;
  std::string digits;
  int exp10 = 0;
};

template <typename F>
Digits shortest(F v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string s(buf, res.ptr);
  Digits d;
  std::size_t i = 0;
  if (s[i] == '-') {
    d.negative = true;
    ++i;
  }
  std::size_t e = s.find('e');
  for (std::size_t k = i; k < e; ++k)
    if (s[k] != '.') d.digits.push_back(s[k]);
  // The exponent follows 'e' with its sign: "-1.25e-03" gives negative, digits "125" and exp10 -3.
  d.exp10 = std::atoi(s.c_str() + e + 1);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string non_finite(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-inf" : "inf";
}

// Plain decimal layout of the digits; with_fraction adds ".0" to whole numbers.
std::string plain(const Digits& d, bool with_fraction) {
  std::string out = d.negative ? "-" : "";
  int n = static_cast<int>(d.digits.size());
  // Digits "125" with exp10 -3 give p = -2, hence "0.00125". With exp10 4, p = 5 exceeds n = 3 and
  // two zeros are added: "12500". With exp10 0, p = 1 gives "1.25".
  int p = d.exp10 + 1;  // digits before the point
  // Zero of either sign arrives as the single digit "0" with its sign kept, so -0.0 prints "-0".
  if (d.digits == "0") {
    out += with_fraction ? "0.0" : "0";
    return out;
  }
  if (p <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-p), '0');
    out += d.digits;
  } else if (p >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(p - n), '0');
    if (with_fraction) out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<std::size_t>(p));
    out += '.';
    out += d.digits.substr(static_cast<std::size_t>(p));
  }
  return out;
}

std::string exponent(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += 'e';
  out += std::to_string(d.exp10);
  return out;
}

template <typename F>
std::string msg_form(F v) {
  if (!std::isfinite(v)) return non_finite(v);
  return plain(shortest(v), false);
}

template <typename F>
std::string debug_form(F v) {
  if (!std::isfinite(v)) return non_finite(v);
  Digits d = shortest(v);
  F a = std::fabs(v);
  // 2.5e-5 gives "2.5e-5", while 0.5 gives "0.5" and 3 gives "3.0".
  if (a != 0 && (a < F(1e-4) || a >= F(1e16))) return exponent(d);
  return plain(d, true);
}

}  // namespace

std::string fmt_msg(double v) { return msg_form(v); }
std::string fmt_msg(float v) { return msg_form(v); }
std::string fmt_debug(double v) { return debug_form(v); }
std::string fmt_debug(float v) { return debug_form(v); }

namespace {
template <typename F>
std::string readable_form(F v) {
  const double m = std::fabs(static_cast<double>(v));
  if (!std::isfinite(v) || m == 0.0 || (m >= 1e-6 && m < 1e15)) return msg_form(v);
  // The shortest digits as mantissa and exponent, written 2.5e15 and 1e-300.
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string text(buf, res.ptr);
  const std::size_t e = text.find('e');
  std::string exponent = text.substr(e + 1);
  const bool negative = exponent.front() == '-';
  // The exponent loses its sign and leading zeros but keeps at least one digit, so "2.5e+15"
  // becomes "2.5e15" and "1e-300" keeps "-300".
  exponent.erase(0, exponent.find_first_not_of("+-"));
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return text.substr(0, e) + "e" + (negative ? "-" : "") + exponent;
}
}  // namespace

std::string fmt_readable(double v) { return readable_form(v); }
std::string fmt_readable(float v) { return readable_form(v); }

std::string fmt_fixed(double v, int decimals) {
  if (!std::isfinite(v)) return non_finite(v);
  if (decimals < 0) decimals = 0;
  // The largest double has 309 integer digits, so 330 leaves room for those, a sign and the point
  // beside the requested decimals.
  std::vector<char> buf(static_cast<std::size_t>(decimals) + 330);
  auto res =
      std::to_chars(buf.data(), buf.data() + buf.size(), v, std::chars_format::fixed, decimals);
  return std::string(buf.data(), res.ptr);
}

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length. A stray continuation byte, or a sequence cut short
    // or broken, counts as one character, so "é" (0xC3 0xA9) counts 1.
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    if (i + len > s.size()) len = 1;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) {
        len = 1;
        break;
      }
    i += len;
    ++count;
  }
  return count;
}

std::string pad_right(std::string_view s, std::size_t width) {
  std::string out(s);
  std::size_t n = char_count(s);
  if (n < width) out.append(width - n, ' ');
  return out;
}

std::string pad_left(std::string_view s, std::size_t width) {
  std::size_t n = char_count(s);
  std::string out;
  if (n < width) out.append(width - n, ' ');
  out += s;
  return out;
}

std::string hex16(unsigned long long v) {
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last place backwards, one nibble each, so 255 gives "00000000000000ff".
  for (int i = 15; i >= 0; --i, v >>= 4) out[static_cast<std::size_t>(i)] = digits[v & 15];
  return out;
}

}  // namespace verra
