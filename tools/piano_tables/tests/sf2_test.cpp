// The SoundFont reader on a file the test writes, and its refusal of chunk sizes that do not fit.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tools/piano_tables/sf2.h"
#include "tools/piano_tables/tests/sf2_writing.h"

namespace piano_tables::sf2 {
namespace {

using namespace sf2::writing;

// One preset "Grand" with one instrument whose two zones play samples 0 (keys 0-59) and 1
// (keys 60-127, velocities 64-127).
std::string sample_file() {
  std::string smpl;
  for (int i = 0; i < 100; ++i) put16(smpl, std::uint16_t(std::int16_t(i * 100 - 5000)));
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
  put16(inst, 2);
  std::string ibag;
  put16(ibag, 0), put16(ibag, 0), put16(ibag, 2), put16(ibag, 0), put16(ibag, 5), put16(ibag, 0);
  std::string igen;
  put16(igen, 43), put16(igen, 0 | 59 << 8), put16(igen, 53), put16(igen, 0);
  put16(igen, 43), put16(igen, 60 | 127 << 8), put16(igen, 44), put16(igen, 64 | 127 << 8);
  put16(igen, 53), put16(igen, 1);
  put16(igen, 0), put16(igen, 0);
  std::string shdr;
  auto sample = [&](const char* n, std::uint32_t start, std::uint32_t end, std::uint8_t root) {
    shdr += name20(n);
    put32(shdr, start), put32(shdr, end), put32(shdr, start), put32(shdr, end), put32(shdr, 44100);
    shdr += char(root);
    shdr += char(-3);
    put16(shdr, 0), put16(shdr, 1);
  };
  sample("C4 named wrongly", 0, 50, 48);
  sample("high", 50, 100, 72);
  sample("EOS", 0, 0, 0);
  std::string sdta = "sdta" + chunk("smpl", smpl);
  std::string pdta = "pdta" + chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", "") +
                     chunk("pgen", pgen) + chunk("inst", inst) + chunk("ibag", ibag) +
                     chunk("imod", "") + chunk("igen", igen) + chunk("shdr", shdr);
  std::string body = "sfbk" + chunk("LIST", "INFO") + chunk("LIST", sdta) + chunk("LIST", pdta);
  return chunk("RIFF", body);
}

TEST(Sf2, ReadsPresetsZonesAndSamples) {
  auto f = read(sample_file());
  ASSERT_TRUE(f.ok()) << f.error();
  ASSERT_EQ(f->samples.size(), 2u);
  EXPECT_EQ(f->samples[0].root_key, 48);  // from the header, whatever the name says
  EXPECT_EQ(f->samples[0].correction, -3);
  EXPECT_EQ(f->samples[1].rate, 44100u);
  ASSERT_EQ(f->presets.size(), 1u);
  EXPECT_EQ(f->presets[0].name, "Grand");
  ASSERT_EQ(f->presets[0].zones.size(), 2u);
  const Zone& z = f->presets[0].zones[1];
  EXPECT_EQ(z.key_lo, 60);
  EXPECT_EQ(z.vel_lo, 64);
  EXPECT_EQ(z.sample, 1u);
  std::vector<float> frames = f->frames(f->samples[1]);
  ASSERT_EQ(frames.size(), 50u);
  EXPECT_FLOAT_EQ(frames[0], 0.0f);
  EXPECT_FLOAT_EQ(frames[1], 100.0f / 32768.0f);
}

TEST(Sf2, RefusesBadSizes) {
  const std::string good = sample_file();
  struct Case {
    const char* what;
    std::size_t at;  // offset of a 32-bit size to change
    std::uint32_t size;
  };
  const std::size_t shdr = good.find("shdr");
  const std::size_t smpl = good.find("smpl");
  const Case cases[] = {
      {"RIFF size past the file", 4, std::uint32_t(good.size())},
      {"smpl past its list", smpl + 4, 0x7FFFFFF0u},
      {"shdr past its list", shdr + 4, 47},
      {"shdr not whole records", shdr + 4, 46 * 3 - 2},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    for (int i = 0; i < 4; ++i) bad[c.at + i] = char((c.size >> (8 * i)) & 0xFF);
    EXPECT_FALSE(read(bad).ok()) << c.what;
  }
  EXPECT_FALSE(read(good.substr(0, 11)).ok());
  EXPECT_FALSE(read("RIFX" + good.substr(4)).ok());
}

}  // namespace
}  // namespace piano_tables::sf2
