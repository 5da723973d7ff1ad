// TUBEVERRA_CAB: a list of name=value items that override the cabinet model's constants.
#include <charconv>
#include <cstdlib>

#include "amp/cab.h"

namespace tubeverra::cab {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      extra = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    static constexpr unsigned min_cp[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < min_cp[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

// A decimal floating-point number, the whole text: an optional sign, digits with an optional
// point and exponent, or inf/infinity/nan. No spaces, no hexadecimal.
bool read_number(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string_view body = s;
  bool negative = false;
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (body.empty() || body.front() == '+' || body.front() == '-') return false;
  double v = 0.0;
  const auto [end, ec] =
      std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != body.data() + body.size()) {
    // from_chars reports out-of-range for huge or tiny values; they still read (as inf or 0).
    if (ec == std::errc::result_out_of_range && end == body.data() + body.size()) {
      v = std::strtod(std::string(body).c_str(), nullptr);
    } else {
      return false;
    }
  }
  // "nan(chars)" is accepted by from_chars but is not a plain number.
  if (body.find('(') != std::string_view::npos) return false;
  out = negative ? -v : v;
  return true;
}

}  // namespace

double over_value_in(std::string_view text, std::string_view name, double fallback) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(start, comma - start);
    const std::size_t eq = item.find('=');
    if (eq != std::string_view::npos && item.substr(0, eq) == name) {
      double v;
      if (read_number(item.substr(eq + 1), v)) return v;
    }
    start = comma + 1;
  }
  return fallback;
}

double over_value(std::string_view name, double fallback) {
  const char* raw = std::getenv("TUBEVERRA_CAB");
  if (raw == nullptr) return fallback;
  const std::string_view text(raw);
  if (!valid_utf8(text)) return fallback;
  return over_value_in(text, name, fallback);
}

}  // namespace tubeverra::cab
