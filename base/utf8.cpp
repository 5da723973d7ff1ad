/*
 * Validates, decodes and encodes UTF-8. utf8_chars walks the bytes with decode_one. A valid
 * sequence yields its scalar value. Otherwise one U+FFFD is pushed and invalid_length skips the
 * maximal subpart. lossy_utf8 encodes that result again with append_utf8 unless the text is
 * already valid. valid_utf8 repeats decode_one's byte ranges without building values, and env_text
 * uses it to filter environment values.
 */
#include "base/utf8.h"

#include <cstdlib>

namespace verra {

namespace {
// The length of the valid UTF-8 sequence at s[i] and its character, or 0 when none starts there.
int decode_one(std::string_view s, std::size_t i, char32_t& out) {
  const std::size_t n = s.size();
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) {
    out = c;
    return 1;
  }
  int len;
  // Only the second byte's range narrows. E0 needs at least A0 (no overlong form), and ED stops at
  // 9F (no surrogates). F0 needs at least 90, and F4 stops at 8F (nothing above U+10FFFF).
  unsigned lo = 0x80, hi = 0xBF;
  char32_t v;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    v = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    v = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // C0, C1, F5-FF and bare continuation bytes start no sequence.
    return 0;
  }
  for (int k = 1; k < len; ++k) {
    // A sequence cut by the end of the text fails here just like a wrong byte.
    if (i + k >= n) return 0;
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    const unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (d < l || d > h) return 0;
    // For E2 82 AC, v goes 2, then 130, then 8364, which is U+20AC.
    v = v << 6 | (d & 0x3F);
  }
  out = v;
  return len;
}

// Bytes to skip for one invalid sequence at s[i]: the lead byte and the continuation bytes that
// could still have belonged to it (the "maximal subpart" rule).
std::size_t invalid_length(std::string_view s, std::size_t i) {
  std::size_t k = 1;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // Bytes that start no sequence get want 1, so exactly one byte is skipped.
  int want = c >= 0xF0 && c <= 0xF4   ? 4
             : c >= 0xE0 && c <= 0xEF ? 3
             : c >= 0xC2 && c <= 0xDF ? 2
                                      : 1;
  while (static_cast<int>(k) < want && i + k < s.size()) {
    // Extend while the prefix could still be completed to a valid sequence.
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xC0) != 0x80) break;
    if (k == 1) {
      unsigned lo = 0x80, hi = 0xBF;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
      // For ED A0 80, A0 exceeds 9F and the loop stops at k 1. A0 and 80 then each become their
      // own replacement.
      if (d < lo || d > hi) break;
    }
    ++k;
  }
  return k;
}
}  // namespace

std::u32string utf8_chars(std::string_view s) {
  std::u32string out;
  // Each character uses at least one byte, so the byte count bounds the output size.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t c;
    const int len = decode_one(s, i, c);
    if (len > 0) {
      out.push_back(c);
      i += static_cast<std::size_t>(len);
    } else {
      out.push_back(U'\uFFFD');
      i += invalid_length(s, i);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Surrogates and values above U+10FFFF come out as EF BF BD.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string lossy_utf8(std::string_view bytes) {
  // Valid text is returned unchanged, without decoding.
  if (valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  for (char32_t c : utf8_chars(bytes)) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Checking the full length first means the loop never reads past the end.
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      const unsigned char d = static_cast<unsigned char>(s[i + k]);
      const unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
      if (d < l || d > h) return false;
    }
    i += len;
  }
  return true;
}

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string s(v);
  if (!valid_utf8(s)) return std::nullopt;
  return s;
}

}  // namespace verra
