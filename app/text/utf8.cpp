/*
 * Decodes UTF-8 one code point at a time, and builds Unicode white-space trimming and word
 * splitting on that decoder. Bad input never stops a scan: each ill-formed byte becomes BAD, which
 * is not white space, so it stays inside words.
 */
#include "app/text/utf8.h"

namespace fretverra::text {

namespace {
constexpr char32_t BAD = 0xFFFFFFFF;
}

char32_t next_code_point(std::string_view s, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  char32_t min;
  // These lead ranges leave out 0xC0, 0xC1 and bytes above 0xF4, which could only start overlong
  // or out-of-range sequences.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return BAD;
  }
  // A sequence cut off by the end of the string is bad. pos is still below s.size() here, so the
  // subtraction cannot wrap.
  if (s.size() - pos < len) {
    ++pos;
    return BAD;
  }
  for (std::size_t i = 1; i < len; ++i) {
    const unsigned char b = byte(pos + i);
    // Each following byte must have the form 10xxxxxx.
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return BAD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // This rejects overlong forms (below the length's minimum), values past U+10FFFF, and UTF-16
  // surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return BAD;
  }
  pos += len;
  return cp;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_white(std::string_view s) {
  std::size_t pos = 0, start = s.size();
  // First non-white code point.
  while (pos < s.size()) {
    std::size_t at = pos;
    if (!is_white_space(next_code_point(s, pos))) {
      start = at;
      break;
    }
  }
  // One past the last non-white code point.
  std::size_t end = start;
  pos = start;
  while (pos < s.size()) {
    // end moves only after a non-white code point, so trailing white space is left out.
    if (!is_white_space(next_code_point(s, pos))) end = pos;
  }
  return s.substr(start, end - start);
}

std::vector<std::string_view> split_white(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t pos = 0;
  std::size_t word = std::string_view::npos;
  while (pos < s.size()) {
    const std::size_t at = pos;
    const bool white = is_white_space(next_code_point(s, pos));
    // at is where the white code point began, so the word ends just before it.
    if (white && word != std::string_view::npos) {
      words.push_back(s.substr(word, at - word));
      word = std::string_view::npos;
    } else if (!white && word == std::string_view::npos) {
      word = at;
    }
  }
  // A word still open at the end of the string runs to the end.
  if (word != std::string_view::npos) words.push_back(s.substr(word));
  return words;
}

}  // namespace fretverra::text
