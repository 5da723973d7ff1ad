#include <gtest/gtest.h>

#include <cmath>

#include "app/sound_args.h"

namespace fretverra {
namespace {

TEST(SoundArgs, Plain) {
  SoundArgs s;
  EXPECT_TRUE(s.plain());
  s.quality = Quality::Draft;
  s.seed = 7;
  s.verbose = true;
  EXPECT_TRUE(s.plain());
  for (int i = 0; i < 5; ++i) {
    SoundArgs t;
    if (i == 0) t.preset = "Upright Bass";
    if (i == 1) t.preset_file = "x.json";
    if (i == 2) t.space = "Studio";
    if (i == 3) t.sets = {"gain=1"};
    if (i == 4) t.curves = {"string_hf=0,0,0,0,0,0,0,0"};
    EXPECT_FALSE(t.plain()) << i;
  }
  EXPECT_EQ(quality_level(Quality::Regular), ivorykit::render::QualityLevel::Regular);
  EXPECT_STREQ(ivorykit::render::debug_name(quality_level(Quality::Final)), "Final");
}

TEST(SoundArgs, SetItems) {
  auto ok = read_set_item("gain = 3");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->first, "gain");
  EXPECT_EQ(ok->second, 3.0);
  EXPECT_EQ(read_set_item("gain=3=4").error(), "invalid number in 'gain=3=4'");
  EXPECT_EQ(read_set_item("gain").error(), "expected key=value, got 'gain'");
  EXPECT_EQ(read_set_item("gain=").error(), "invalid number in 'gain='");
  auto inf = read_set_item("gain=INF");  // reads; the parameter's range check refuses it
  ASSERT_TRUE(inf.ok());
  EXPECT_TRUE(std::isinf(inf->second));
  EXPECT_EQ(read_set_item("tuning=-1.5e2")->second, -150.0);
}

TEST(SoundArgs, CurveItems) {
  auto ok = read_curve_item(" string_hf =1,2,3,4,5,6,7, -8");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->first, "string_hf");
  EXPECT_EQ(ok->second[7], -8.0);
  EXPECT_EQ(read_curve_item("string_hf=1,2,3").error(),
            "a curve has 8 bars (C1 to C8): 'string_hf=1,2,3'");
  EXPECT_EQ(read_curve_item("string_hf=1,2,3,4,5,6,7,8,").error(),
            "invalid number in 'string_hf=1,2,3,4,5,6,7,8,'");
  EXPECT_EQ(read_curve_item("string_hf").error(),
            "expected knob=b1,...,b8, got 'string_hf'");
}

}  // namespace
}  // namespace fretverra
