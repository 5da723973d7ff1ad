/*
 * Checks the exact error sentences of the band value readers (dB levels, CH=NAME presets,
 * CH=DB=FILE parts) and the escapes of quoted(), comparing whole strings so any change to a
 * message fails here.
 */
#include <gtest/gtest.h>

#include "app/band_values.h"
#include "app/quoted.h"

namespace fretverra {
namespace {

TEST(BandValues, Messages) {
  EXPECT_EQ(band_level_db(" -3 ").value(), -3.0f);
  EXPECT_EQ(band_level_db("loud").error(), "\"loud\" is not a number of dB");
  EXPECT_EQ(band_level_db("13").error(), "13 dB is outside -60 to +12");
  EXPECT_EQ(band_level_db("-61.5").error(), "-61.5 dB is outside -60 to +12");
  EXPECT_EQ(band_level_db("1e30").error(), "1e30 dB is outside -60 to +12");  // no run of digits
  EXPECT_FALSE(band_level_db("nan").ok());
  EXPECT_EQ(part_preset("15").error(), "\"15\": write CH=NAME, as 15=Afterburner");
  EXPECT_EQ(part_preset("17=x").error(), "\"17\" is not a channel from 1 to 16");
  // Spaces and a plus sign around the channel are accepted, and only the first '=' splits, so the
  // name keeps "a=b".
  EXPECT_EQ(part_preset(" +2 =a=b").value(), (PartPreset{2, "a=b"}));
  EXPECT_EQ(band_part("1=0").error(), "\"1=0\": write CH=DB=FILE, as 15=-0.9=lead.wav");
  EXPECT_EQ(band_part("x=0=a.wav").error(), "\"x\" is not a channel from 1 to 16");
  // A file name of spaces alone counts as no file.
  EXPECT_EQ(band_part("1=0=  ").error(), "\"1=0=  \": no file");
  EXPECT_EQ(band_part("1=20=a.wav").error(), "20 dB is outside -60 to +12");
  // A channel beyond 16 is refused whatever its size.
  EXPECT_EQ(band_part("256=0=a.wav").error(), "\"256\" is not a channel from 1 to 16");
}

TEST(BandValues, QuotedEscapes) {
  EXPECT_EQ(quoted("a\"b\\c\n\t\x1b"), "\"a\\\"b\\\\c\\n\\t\\u{1b}\"");
  EXPECT_EQ(quoted(" warm"), "\" warm\"");
}

}  // namespace
}  // namespace fretverra
