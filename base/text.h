// Small text helpers shared by the readers of settings, option values and curve texts.
#pragma once

#include <cstddef>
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

// The text with its ASCII letters A-Z turned to a-z; every other byte kept.
inline std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The text without the full stops at its end: a reason put inside a sentence of our own.
inline std::string without_end_dots(std::string text) {
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// The first `n` characters of UTF-8 text (a character's bytes are never split; bytes that
// continue no character count as characters of their own).
inline std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 || i == 0) {
      if (count == n) break;
      ++count;
    }
  }
  return s.substr(0, i);
}

}  // namespace verra
