// ASCII white space trimmed from both ends of a text, as the option value readers take their
// parts (not the amplifier's loudness trim of amp/trim.h).
#pragma once

#include <string_view>

namespace fretverra {

inline std::string_view trim_blanks(std::string_view s) {
  constexpr const char* kBlanks = " \t\n\r\f\v";
  auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(kBlanks) - b + 1);
}

}  // namespace fretverra
