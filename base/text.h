// Small text helpers shared by the readers of settings, option values and curve texts.
#pragma once

#include <string>
#include <string_view>

namespace verra {

// The ASCII white-space characters: blank, tab, line feed, vertical tab, form feed, return.
inline constexpr std::string_view ASCII_BLANKS = " \t\n\v\f\r";

// The text without leading and trailing ASCII white space (bytes of ASCII_BLANKS); other bytes,
// those of multi-byte UTF-8 characters included, are kept.
constexpr std::string_view trim_ascii(std::string_view s) {
  const std::size_t b = s.find_first_not_of(ASCII_BLANKS);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ASCII_BLANKS) - b + 1);
}

// The text with the ASCII capitals A-Z made small; every other byte kept.
inline std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace verra
