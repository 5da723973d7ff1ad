// The piano's dynamics calibration: the measurement set and its key, the level file's checks,
// the memory's limit, a calibrated range measured back, and a level file one process leaves for
// the next.
#include <cmath>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "base/files.h"
#include "piano/stream/dynamics/dynamics.h"
#include "piano/tests/engine_play.h"
#include "testing/in_child.h"

namespace ivorykit::stream::dynamics {
namespace {

using synth::with;
namespace vl = fretverra_core::velocity_levels;

Levels sample_levels() {
  std::array<double, 9> rel{-30, -26, -21, -16, -12, -8, -5, -2, 0};
  return vl::from_anchors(rel);
}

TEST(DynamicsKey, LeavesOutWhatPlaysNoPartInTheLevels) {
  const params::Params base = with({{"size", 0.8}});
  const std::string key = dynamics_key(measurement_params(base), 48000.0, render::QualityLevel::Final, 0);
  EXPECT_TRUE(key.ends_with("|48000|Final|0")) << key;
  EXPECT_TRUE(key.starts_with(base.debug_text().substr(0, 10)));
  for (auto [name, v] : {std::pair{"reverb_amount", 0.7}, {"gain", 3.0}, {"eq_2k", 2.0},
                         {"presence", 4.0}, {"dynamics", 30.0}, {"piano_level", -2.0}}) {
    params::Params p = base;
    ASSERT_TRUE(p.set(name, v).ok()) << name;
    EXPECT_EQ(dynamics_key(measurement_params(p), 48000.0, render::QualityLevel::Final, 0), key) << name;
  }
  params::Params other = base;
  ASSERT_TRUE(other.set("size", 0.5).ok());
  EXPECT_NE(dynamics_key(measurement_params(other), 48000.0, render::QualityLevel::Final, 0), key);
  EXPECT_NE(dynamics_key(measurement_params(base), 44100.0, render::QualityLevel::Final, 0), key);
  EXPECT_TRUE(dynamics_key(measurement_params(base), 44100.0, render::QualityLevel::Draft, 7).ends_with("|44100|Draft|7"));
}

TEST(LevelFile, CountsOnlyWholePlausibleFilesOfItsKey) {
  const std::string key = "k|48000|Final|0";
  const Levels good = sample_levels();
  const std::string bytes = vl::file_bytes(key, good);
  ASSERT_EQ(bytes.size(), key.size() + 1025);
  EXPECT_EQ(levels_of_file(bytes, key), good);
  auto with_level = [&](std::size_t v, double x) {
    Levels l = good;
    l[v] = x;
    return vl::file_bytes(key, l);
  };
  const std::string bad[] = {
      bytes.substr(0, bytes.size() - 1),              // 1023 value bytes
      bytes + "x",                                    // 1025
      "k|48000|Final|1\n" + bytes.substr(key.size() + 1),  // another key
      key + " " + bytes.substr(key.size() + 1),       // no line feed after the key
      with_level(40, NAN),
      with_level(127, -0.5),                          // 127 not at 0
      with_level(126, 0.5),                           // above 0 dB
      with_level(60, -29.0),                          // falling
      "",
  };
  for (const std::string& b : bad) EXPECT_FALSE(levels_of_file(b, key)) << b.size();
}

TEST(Kept, TheSixtyFifthKeyEmptiesTheMemoryFirst) {
  vl::Kept kept;
  auto lv = std::make_shared<const Levels>(sample_levels());
  for (int i = 0; i < 64; ++i) kept.insert("key" + std::to_string(i), lv);
  EXPECT_EQ(kept.size(), 64u);
  kept.insert("key0", lv);  // replacing still finds 64: emptied first
  EXPECT_EQ(kept.size(), 1u);
  for (int i = 1; i < 64; ++i) kept.insert("key" + std::to_string(i), lv);
  kept.insert("key64", lv);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_TRUE(kept.find("key64"));
  EXPECT_FALSE(kept.find("key3"));
}

class Dynamics : public synth::SharedCache {};

TEST_F(Dynamics, ARangeOf40MeasuresBack40AndTheLevelFileServesTheNextProcess) {
  const params::Params p = with({{"dynamics", 40.0}, {"reverb_amount", 0.0}});
  const auto q = render::QualityLevel::Draft;
  // The first process measures and leaves its level file.
  IN_CHILD({
    const SharedLevels lv = levels_for(p, synth::RATE, q, 2);
    ASSERT_TRUE(lv);
    EXPECT_TRUE(vl::plausible(*lv));
  });
  const std::string key = dynamics_key(measurement_params(p), synth::RATE, q, 2);
  const auto file = kept_file(key);
  ASSERT_TRUE(file);
  std::string bytes;
  ASSERT_FALSE(verra::read_file(*file, bytes));
  const std::optional<Levels> measured = levels_of_file(bytes, key);
  ASSERT_TRUE(measured);
  EXPECT_LT((*measured)[1], -6.0);
  // This process takes it from the file (a changed file shows it is read, not measured again).
  levels::KEPT.clear();
  Levels marked = *measured;
  marked[0] -= 1.0;
  ASSERT_FALSE(verra::write_file_atomic(*file, vl::file_bytes(key, marked)));
  EXPECT_EQ(*levels_for(p, synth::RATE, q, 2), marked);
  // Put back what was measured; then an engine with the range gives velocity 1 40 dB under 127.
  levels::KEPT.clear();
  ASSERT_FALSE(verra::write_file_atomic(*file, bytes));
  const synth::SynthEngine e = synth::SynthEngine::new_with(p, synth::RATE, q, 2, std::nullopt);
  ASSERT_EQ(e.velocity_gains_on, 1u);
  EXPECT_FLOAT_EQ(e.velocity_gains[127], 1.0f);
  std::array<KeyLevels, 3> keys{};
  std::size_t i = 0;
  for (std::uint8_t k : {36, 60, 84}) keys[i++] = measure_key(p, synth::RATE, q, 2, k);
  const Levels back = vl::from_keys(keys);
  EXPECT_NEAR(back[1], -40.0, 1.0);
  // dynamics 0: nothing at all.
  EXPECT_EQ(synth::SynthEngine::new_with(params::Params{}, synth::RATE, q, 2, std::nullopt).velocity_gains_on, 0u);
}

}  // namespace
}  // namespace ivorykit::stream::dynamics
