#include <gtest/gtest.h>

#include <cmath>

#include "app/sound_args.h"
#include "engine/selections.h"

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

TEST(SoundArgs, Adjust) {
  using fretverra_core::params::Params;
  SoundArgs a;
  a.space = "studio";
  a.sets = {"gain = 3", "gain=4"};
  a.curves = {"string_hf=1,2,3,4,5,6,7,8"};
  Params p;
  ASSERT_TRUE(a.adjust(p).ok());
  EXPECT_EQ(p.get("gain"), 4.0);  // the later of two
  ASSERT_EQ(p.curves.size(), 1u);
  EXPECT_EQ(p.curves[0].bars[7], 8.0);
  Params studio;
  fretverra_core::selections::space().apply(*fretverra_core::selections::space().find("Studio"),
                                            studio);
  EXPECT_EQ(p.get("reverb_amount"), studio.get("reverb_amount"));

  struct Case {
    SoundArgs args;
    std::string error;
  };
  auto with = [](auto fill) {
    SoundArgs s;
    fill(s);
    return s;
  };
  const std::vector<Case> cases = {
      {with([](SoundArgs& s) { s.space = "Attic"; }),
       "no space called 'Attic' (see `fretverra-cli selections`)"},
      {with([](SoundArgs& s) { s.sets = {"gain"}; }), "expected key=value, got 'gain'"},
      {with([](SoundArgs& s) { s.sets = {"gain=3=4"}; }), "invalid number in 'gain=3=4'"},
      {with([](SoundArgs& s) { s.sets = {"gain=inf"}; }),
       "parameter 'gain' = inf out of range [-40, 12]"},
      {with([](SoundArgs& s) { s.curves = {"string_hf=1,2,3"}; }),
       "a curve has 8 bars (C1 to C8): 'string_hf=1,2,3'"},
      {with([](SoundArgs& s) { s.curves = {"string_hf=1,2,3,4,5,6,7,8,"}; }),
       "invalid number in 'string_hf=1,2,3,4,5,6,7,8,'"},
      {with([](SoundArgs& s) { s.curves = {"string_hf"}; }),
       "expected knob=b1,...,b8, got 'string_hf'"},
  };
  for (const auto& c : cases) {
    Params q;
    auto st = c.args.adjust(q);
    ASSERT_FALSE(st.ok()) << c.error;
    EXPECT_EQ(st.error(), c.error);
  }
  // the first failure stops; what came before it stays
  SoundArgs partial;
  partial.sets = {"gain=2", "nothing=1", "gain=5"};
  Params q;
  EXPECT_FALSE(partial.adjust(q).ok());
  EXPECT_EQ(q.get("gain"), 2.0);
}

TEST(SoundArgs, PresetValueFoldsTheProductsDefaultName) {
  // The test process has no product set: the guitar's default name is the one that folds.
  EXPECT_EQ(preset_value("session acoustic guitar"), "default");
  EXPECT_EQ(preset_value("Session-Acoustic-Guitar!"), "default");
  EXPECT_EQ(preset_value("Upright Bass"), "Upright Bass");
  EXPECT_EQ(preset_value("default"), "default");
}

}  // namespace
}  // namespace fretverra
