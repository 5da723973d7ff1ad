// The engine builder's choices made before an engine is constructed.
#include <gtest/gtest.h>

#include "app/engine_spec.h"

namespace fretverra {
namespace {

using fretverra_core::params::Params;

TEST(EngineSpec, DynamicRangeFromTheSpec) {
  Params caller;
  ASSERT_TRUE(caller.set("dynamics", 25).ok());
  const Params before = caller;

  EngineSpec keep;
  EXPECT_EQ(keep.engine_params(caller).value(), caller);

  EngineSpec thirty{7, 30, ivorykit::render::QualityLevel::Draft};
  Params p = thirty.engine_params(caller).value();
  EXPECT_EQ(p.get("dynamics"), 30.0);
  p.values[*Params::index("dynamics")] = 25;
  EXPECT_EQ(p, caller);  // nothing else changed
  EXPECT_EQ(caller, before);

  EngineSpec too_wide{0, 61, ivorykit::render::QualityLevel::Final};
  EXPECT_EQ(too_wide.engine_params(caller).error(),
            "parameter 'dynamics' = 61 out of range [0, 60]");
  EXPECT_EQ(caller, before);
}

TEST(EngineSpec, EngineRowPicksTheInstrument) {
  for (double engine : {0.0, 0.49, 0.5, 1.0}) {
    Params p;
    ASSERT_TRUE(p.set("engine", engine).ok());
    EXPECT_EQ(plays_piano(p), engine >= 0.5) << engine;
  }
}

TEST(EngineSpec, BuildRefusesWithASentence) {
  Params p;
  EngineSpec spec{1, 0, ivorykit::render::QualityLevel::Final};
  EngineSpec wide{1, 61, ivorykit::render::QualityLevel::Final};
  EXPECT_EQ(wide.build(p, 48000).error(), "parameter 'dynamics' = 61 out of range [0, 60]");
  ASSERT_TRUE(p.set("engine", 1).ok());
  EXPECT_EQ(spec.build(p, 48000).error(),
            "this build has no piano engine: the sound asks for it (engine = 1); set engine "
            "below 0.5 for the plucked strings");
  // The range check comes first on the piano path too.
  EXPECT_EQ(wide.build(p, 48000).error(), "parameter 'dynamics' = 61 out of range [0, 60]");
}

}  // namespace
}  // namespace fretverra
