/*
 * Reads environment switches as numbers: env_float passes the variable's text to the shared
 * decimal reader and env_whole passes it to parse_whole. An unset or unreadable variable gives
 * nothing.
 */
#include "amp/env_numbers.h"

#include <cstddef>
#include <string>

#include "amp/env.h"
#include "amp/number.h"

namespace tubeverra {

std::optional<double> env_float(const char* name) {
  const auto text = env_text(name);
  if (!text) return std::nullopt;
  return parse_decimal(*text);
}

std::optional<std::uint64_t> parse_whole(const char* text, std::size_t len) {
  std::size_t i = 0;
  if (len > 0 && text[0] == '+') i = 1;
  // An empty text or a lone "+" is not a number.
  if (i == len) return std::nullopt;
  std::uint64_t v = 0;
  for (; i < len; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // The check comes before the multiply: 18446744073709551615 is accepted, and one more in the
    // last digit is refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::uint64_t> env_whole(const char* name) {
  const auto text = env_text(name);
  if (!text) return std::nullopt;
  return parse_whole(text->data(), text->size());
}

}  // namespace tubeverra
