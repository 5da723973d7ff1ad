// Writing small SoundFont files for the tests: little-endian fields, chunks, names.
#pragma once

#include <cstdint>
#include <string>

namespace piano_tables::sf2::writing {

inline void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += char((v >> (8 * i)) & 0xFF);
}
inline void put16(std::string& s, std::uint16_t v) {
  s += char(v & 0xFF);
  s += char(v >> 8);
}
inline std::string chunk(const char* id, const std::string& body) {
  std::string s(id, 4);
  put32(s, std::uint32_t(body.size()));
  s += body;
  if (body.size() & 1) s += '\0';
  return s;
}
inline std::string name20(const char* n) {
  std::string s(n);
  s.resize(20, '\0');
  return s;
}

}  // namespace piano_tables::sf2::writing
