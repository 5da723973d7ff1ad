// Writing small SoundFont files for the tests: little-endian fields, chunks, names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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

struct SampleSpec {
  const char* name;
  std::uint32_t start, end, rate;  // frames of the smpl chunk, [start, end)
  std::uint8_t root;
  std::int8_t correction;
};
// The generators of one instrument zone: (operator, amount) pairs.
using ZoneSpec = std::vector<std::pair<std::uint16_t, std::uint16_t>>;

// A file with one preset "Grand" (bank 0, program 0) over one instrument "Piano" with `zones`,
// the samples `samples` (the closing header added) and the sample data `smpl`.
inline std::string grand_file(const std::string& smpl, const std::vector<ZoneSpec>& zones,
                              const std::vector<SampleSpec>& samples) {
  std::string phdr = name20("Grand");
  put16(phdr, 0), put16(phdr, 0), put16(phdr, 0), put32(phdr, 0), put32(phdr, 0), put32(phdr, 0);
  phdr += name20("EOP");
  put16(phdr, 0), put16(phdr, 0), put16(phdr, 1), put32(phdr, 0), put32(phdr, 0), put32(phdr, 0);
  std::string pbag;
  put16(pbag, 0), put16(pbag, 0), put16(pbag, 1), put16(pbag, 0);
  std::string pgen;
  put16(pgen, 41), put16(pgen, 0);  // instrument 0
  put16(pgen, 0), put16(pgen, 0);
  std::string inst = name20("Piano");
  put16(inst, 0);
  inst += name20("EOI");
  put16(inst, std::uint16_t(zones.size()));
  std::string ibag, igen;
  std::uint16_t generators = 0;
  for (const ZoneSpec& z : zones) {
    put16(ibag, generators), put16(ibag, 0);
    for (auto [op, amount] : z) put16(igen, op), put16(igen, amount), ++generators;
  }
  put16(ibag, generators), put16(ibag, 0);
  put16(igen, 0), put16(igen, 0);
  std::string shdr;
  auto header = [&](const SampleSpec& x) {
    shdr += name20(x.name);
    put32(shdr, x.start), put32(shdr, x.end), put32(shdr, x.start), put32(shdr, x.end);
    put32(shdr, x.rate);
    shdr += char(x.root);
    shdr += char(x.correction);
    put16(shdr, 0), put16(shdr, 1);
  };
  for (const SampleSpec& x : samples) header(x);
  header(SampleSpec{"EOS", 0, 0, 0, 0, 0});
  std::string sdta = "sdta" + chunk("smpl", smpl);
  std::string pdta = "pdta" + chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", "") +
                     chunk("pgen", pgen) + chunk("inst", inst) + chunk("ibag", ibag) +
                     chunk("imod", "") + chunk("igen", igen) + chunk("shdr", shdr);
  return chunk("RIFF", "sfbk" + chunk("LIST", "INFO") + chunk("LIST", sdta) + chunk("LIST", pdta));
}

}  // namespace piano_tables::sf2::writing
