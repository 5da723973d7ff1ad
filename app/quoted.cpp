#include "app/quoted.h"

#include <cstdio>

namespace fretverra {

std::string quoted(std::string_view text) {
  std::string s = "\"";
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      case '\0': s += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          s += buf;
        } else {
          s += ch;
        }
    }
  }
  return s + "\"";
}

}  // namespace fretverra
