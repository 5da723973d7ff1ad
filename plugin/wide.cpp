/*
 * Converts text between UTF-16 host buffers and UTF-8 strings. from_utf16 reads a zero-terminated
 * run of at most `most` units and decodes surrogate pairs. to_utf16 and to_utf8_field fill
 * fixed-size fields and end them with a zero, unless the field is null or has size zero.
 */
#include "plugin/wide.h"

#include <algorithm>
#include <cstring>

#include "base/utf8.h"

namespace fretverra_vst {

std::string from_utf16(const char16_t* units, std::size_t most) {
  std::string out;
  if (units == nullptr) return out;
  // The scan stops at `most`, so an unterminated buffer is never read past that many units.
  std::size_t n = 0;
  while (n < most && units[n] != 0) ++n;
  for (std::size_t i = 0; i < n; ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
        // Example: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        const char32_t c = 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(units[i + 1]) - 0xDC00);
        verra::append_utf8(out, c);
        ++i;
      } else {
        // This is a high surrogate that is last in the run or not followed by a low one.
        verra::append_utf8(out, U'\uFFFD');
      }
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      verra::append_utf8(out, U'\uFFFD');
    } else {
      verra::append_utf8(out, char32_t(u));
    }
  }
  return out;
}

void to_utf16(std::string_view text, char16_t* field, std::size_t size) {
  if (field == nullptr || size == 0) return;
  std::size_t at = 0;
  for (char32_t c : verra::utf8_chars(text)) {
    if (c >= 0x10000) {
      // Using size - 1 keeps one unit for the terminator. With size 4 and two units written, a
      // pair would need at + 2 = 4 > 3, so writing stops there.
      if (at + 2 > size - 1) break;
      c -= 0x10000;
      field[at++] = char16_t(0xD800 + (c >> 10));
      field[at++] = char16_t(0xDC00 + (c & 0x3FF));
    } else {
      if (at + 1 > size - 1) break;
      field[at++] = char16_t(c);
    }
  }
  field[at] = 0;
}

void to_utf8_field(std::string_view text, char* field, std::size_t size) {
  if (field == nullptr || size == 0) return;
  // The cut counts bytes and can split a multi-byte UTF-8 character.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

}  // namespace fretverra_vst
