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
  return grand_file(
      smpl, {{{43, 0 | 59 << 8}, {53, 0}}, {{43, 60 | 127 << 8}, {44, 64 | 127 << 8}, {53, 1}}},
      {{"C4 named wrongly", 0, 50, 44100, 48, -3}, {"high", 50, 100, 44100, 72, -3}});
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
