#include "engine/stream/strings/dynamics.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <string>

#include "amp/amp_params.h"
#include "base/files.h"
#include "engine/stream/strings/string_engine.h"
#include "engine/tests/voice_engine.h"

namespace fretverra_core::stream::dynamics {
namespace {

using params::Params;
using params::PARAMS;

// A value of row i other than the one the set holds, inside the row's range.
double other_value(std::size_t i, double now) {
  const auto& row = PARAMS[i];
  double v = now + (row.max - row.min) * 0.25;
  if (v > row.max) v = now - (row.max - row.min) * 0.25;
  return v;
}

bool ignored(std::string_view name) {
  static const std::set<std::string_view> names = [] {
    std::set<std::string_view> s{"dynamics",
                                 "reverb_amount",
                                 "reverb_decay",
                                 "reverb_size",
                                 "reverb_predelay",
                                 "reverb_character",
                                 "reverb_brightness",
                                 "gain",
                                 "space_level",
                                 "eq_63",
                                 "eq_125",
                                 "eq_250",
                                 "eq_500",
                                 "eq_1k",
                                 "eq_2k",
                                 "eq_4k",
                                 "eq_8k",
                                 "finger_noise",
                                 "pluck_vary",
                                 "pickup_level"};
    for (const auto& row : tubeverra::AMP_PARAMS) s.insert(row.name);
    return s;
  }();
  return names.contains(name);
}

TEST(Dynamics, KeyTextIgnoresExactlyTheListedParameters) {
  const Params base;
  const std::string k0 = key_text(key_params(base), 48000.0, 7);
  std::size_t same = 0;
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    Params p = base;
    const std::string_view name = PARAMS[i].name;
    ASSERT_TRUE(p.set(name, other_value(i, p.values[i])).ok()) << name;
    const bool equal = key_text(key_params(p), 48000.0, 7) == k0;
    EXPECT_EQ(equal, ignored(name)) << name;
    same += equal;
  }
  EXPECT_EQ(same, 17u + 3u + tubeverra::AMP_PARAMS.size());

  // The rate, the seed and the curves count.
  EXPECT_NE(key_text(key_params(base), 44100.0, 7), k0);
  EXPECT_NE(key_text(key_params(base), 48000.0, 8), k0);
  Params curved = base;
  ASSERT_TRUE(curved.apply_curve("pluck_soft=0,0,0,0.1,0,0,0,0").ok());
  EXPECT_NE(key_text(key_params(curved), 48000.0, 7), k0);
  // The rate in its shortest form, the seed in decimal.
  EXPECT_TRUE(k0.ends_with("|48000|7"));
  EXPECT_TRUE(
      key_text(base, 22050.5, 18446744073709551615u).ends_with("|22050.5|18446744073709551615"));
}

TEST(Dynamics, MeasuredKeysFollowTheLowestString) {
  struct Case {
    double low;
    std::array<uint8_t, 3> keys;
  };
  for (const Case& c : {Case{16, {21, 28, 40}}, Case{60, {60, 72, 84}}}) {
    Params p;
    ASSERT_TRUE(p.set("string_low", c.low).ok());
    EXPECT_EQ(measured_keys(key_params(p)), c.keys) << c.low;
  }
}

TEST(Dynamics, PhraseHasNineNotesAtTheMeasuredVelocities) {
  const auto ev = phrase(40);
  ASSERT_EQ(ev.size(), 18u);
  EXPECT_EQ(ev[12].kind, midi::EventKind::NoteOn(40, 88));
  EXPECT_EQ(ev[12].time, 4.800000000000001);
  EXPECT_EQ(ev.back().kind, midi::EventKind::NoteOff(40));
  EXPECT_EQ(ev.back().time, 6.4 + 0.45);
}

// Nine tone bursts whose amplitudes step by known ratios measure at those ratios.
TEST(Dynamics, KeyLevelsMeasureEachNote) {
  const double rate = 48000.0;
  const std::size_t n = static_cast<std::size_t>(7.45 * rate);
  std::vector<double> l(n, 0.0), r(n, 0.0);
  for (std::size_t k = 0; k < 9; ++k) {
    const double amp = 0.5 * std::pow(0.5, 8.0 - double(k));  // 6.02 dB steps up to note 8
    const auto start = static_cast<std::size_t>(k * 0.8 * rate);
    for (std::size_t i = start; i < start + static_cast<std::size_t>(0.5 * rate); ++i) {
      l[i] = amp * std::sin(2.0 * M_PI * 1000.0 * double(i) / rate);
      r[i] = l[i];
    }
  }
  const KeyLevels lv = key_levels(l, r, rate);
  for (std::size_t k = 0; k < 8; ++k)
    EXPECT_NEAR(lv[k + 1] - lv[k], 20.0 * std::log10(2.0), 0.01) << k;
  // A render too short for the last note's window.
  const KeyLevels cut =
      key_levels(std::span<const double>(l).first(static_cast<std::size_t>(6.5 * rate)), r, rate);
  EXPECT_EQ(cut[8], -300.0);
  EXPECT_NEAR(cut[7], lv[7], 1e-9);
}

KeyLevels ramp_key(double lowest) {
  KeyLevels k{};
  for (std::size_t v = 0; v < 9; ++v) k[v] = 10.0 + lowest * (1.0 - double(v) / 8.0);
  return k;
}

TEST(Dynamics, LevelsRiseWithVelocityAndGainsSpanTheAskedRange) {
  std::array<KeyLevels, 3> keys{ramp_key(-20.0), ramp_key(-30.0), ramp_key(-40.0)};
  keys[1][3] = 50.0;  // a velocity louder than the next: lowered to it
  const Levels lv = from_keys(keys);
  EXPECT_EQ(lv[127], 0.0);
  EXPECT_EQ(lv[0], lv[1]);
  EXPECT_NEAR(lv[1], -30.0, 1e-12);
  for (std::size_t v = 1; v < 128; ++v) EXPECT_GE(lv[v], lv[v - 1]) << v;
  EXPECT_EQ(lv[40], lv[56]);
  EXPECT_NEAR(lv[6], -30.0 + 5.0 / 11.0 * (lv[12] + 30.0), 1e-12);

  struct Case {
    double dynamics, expect_db;
  };
  for (const Case c : {Case{24, -24}, Case{3, -6}, Case{60, -60}, Case{90, -60}}) {
    const auto g = velocity_gains(lv, c.dynamics);
    EXPECT_EQ(g[127], 1.0f);
    EXPECT_EQ(g[0], g[1]);
    // The model's own level plus the gain: velocity 1 lands the asked range below 127.
    EXPECT_NEAR(lv[1] + 20.0 * std::log10(g[1]), c.expect_db, 1e-4) << c.dynamics;
  }
  // A model with less than 1 dB of range counts as 1 dB: s = D - 1.
  Levels flat{};
  for (std::size_t v = 0; v < 128; ++v) flat[v] = -0.5 * (1.0 - double(v) / 127.0);
  const auto g = velocity_gains(flat, 20.0);
  EXPECT_NEAR(20.0 * std::log10(g[1]), flat[1] * 19.0, 1e-4);
}

TEST(Dynamics, SixtyFifthEntryEmptiesTheMemory) {
  levels::Kept kept;
  auto lv = std::make_shared<const Levels>();
  for (int i = 0; i < 64; ++i) kept.insert("key " + std::to_string(i), lv);
  EXPECT_EQ(kept.size(), 64u);
  kept.insert("key 3", lv);  // replacing is adding too
  EXPECT_EQ(kept.size(), 1u);
  for (int i = 0; i < 63; ++i) kept.insert("more " + std::to_string(i), lv);
  EXPECT_EQ(kept.size(), 64u);
  kept.insert("the 65th", lv);
  EXPECT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept.find("the 65th"), lv);
  EXPECT_EQ(kept.find("key 0"), nullptr);
}

Levels good_levels() {
  Levels lv{};
  for (std::size_t v = 0; v < 128; ++v)
    lv[v] = -40.0 * (1.0 - double(std::max<std::size_t>(v, 1)) / 127.0);
  lv[127] = 0.0;
  return lv;
}

TEST(Dynamics, LevelFileRoundTripsAndDamagedFilesAreIgnored) {
  const std::string key = "Params { values: [1.0] }|48000|0";
  const Levels lv = good_levels();
  const std::string bytes = file_bytes(key, lv);
  ASSERT_EQ(bytes.size(), key.size() + 1 + 1024);
  ASSERT_EQ(from_file_bytes(bytes, key), lv);

  auto damaged = [&](auto edit) {
    std::string b = bytes;
    edit(b);
    return from_file_bytes(b, key).has_value();
  };
  auto set_level = [](std::string& b, std::size_t keylen, std::size_t v, double x) {
    std::memcpy(b.data() + keylen + 1 + 8 * v, &x, 8);
  };
  EXPECT_FALSE(damaged([](std::string& b) { b.pop_back(); }));          // 1023 level bytes
  EXPECT_FALSE(damaged([](std::string& b) { b.push_back('\0'); }));     // 1025
  EXPECT_FALSE(damaged([](std::string& b) { b[3] = 'X'; }));            // another key
  EXPECT_FALSE(damaged([&](std::string& b) { b[key.size()] = ' '; }));  // no newline there
  EXPECT_FALSE(from_file_bytes(bytes, key + "x").has_value());
  EXPECT_FALSE(damaged([&](std::string& b) { set_level(b, key.size(), 5, std::nan("")); }));
  EXPECT_FALSE(damaged([&](std::string& b) { set_level(b, key.size(), 5, 0.5); }));
  EXPECT_FALSE(damaged([&](std::string& b) { set_level(b, key.size(), 5, -39.99); }));  // falls
  EXPECT_FALSE(damaged([&](std::string& b) { set_level(b, key.size(), 127, -0.01); }));
  // Finite and rising, but not what a measurement gives: far below any pluck, or bent between
  // the measured velocities (each would lift some notes far above full scale).
  EXPECT_FALSE(damaged([&](std::string& b) {
    for (std::size_t v = 0; v < 127; ++v) set_level(b, key.size(), v, -400.0);
  }));
  EXPECT_FALSE(damaged([&](std::string& b) {
    for (std::size_t v = 0; v < 126; ++v) set_level(b, key.size(), v, -60.0);
  }));
  EXPECT_FALSE(damaged([&](std::string& b) {
    set_level(b, key.size(), 0, -std::numeric_limits<double>::infinity());
  }));

  const auto dir =
      std::filesystem::temp_directory_path() / ("dynamics-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto file = dir / "x.levels";
  write_level_file(file, key, lv);
  EXPECT_EQ(read_level_file(file, key), lv);
  std::filesystem::remove_all(dir);
}

std::atomic<int> builds{0};
std::unique_ptr<Engine> build_voice(const Params&, double, uint64_t) {
  ++builds;
  testing::VoiceOptions o;
  o.room_key = "a room that must not be heard";
  return std::make_unique<testing::VoiceEngine>(o);
}

// The whole road with an engine whose level follows velocity exactly: measured, written,
// read back in a new process's place, and measured again when the file is damaged.
TEST(Dynamics, LevelsAreMeasuredOnceThenKept) {
  const auto home =
      std::filesystem::temp_directory_path() / ("dynamics-cache-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ASSERT_EQ(::setenv("XDG_CACHE_HOME", home.c_str(), 1), 0);
  levels::KEPT.clear();
  builds = 0;

  Params p;
  ASSERT_TRUE(p.set("dynamics", 30).ok());
  const SharedLevels a = levels::get(p, 48000.0, 3, build_voice);
  EXPECT_EQ(builds.load(), 3);
  const Levels& lv = *a;
  EXPECT_EQ(lv[127], 0.0);
  for (std::size_t i = 0; i < VELOCITIES.size(); ++i) {
    EXPECT_NEAR(lv[VELOCITIES[i]], 20.0 * std::log10(VELOCITIES[i] / 127.0), 0.05) << i;
  }

  // Another dynamics value or room: the memory answers.
  ASSERT_TRUE(p.set("dynamics", 12).ok());
  ASSERT_TRUE(p.set("reverb_amount", 0.7).ok());
  EXPECT_EQ(levels::get(p, 48000.0, 3, build_voice), a);
  EXPECT_EQ(builds.load(), 3);

  // A fresh memory: the file answers.
  levels::KEPT.clear();
  EXPECT_EQ(*levels::get(p, 48000.0, 3, build_voice), lv);
  EXPECT_EQ(builds.load(), 3);

  // A damaged file is measured again and written anew.
  const auto file = kept_file(key_text(key_params(p), 48000.0, 3));
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->parent_path(), home / "verrawork" / "fretverra-dynamics");
  EXPECT_EQ(file->extension(), ".levels");
  EXPECT_EQ(file->stem().string().size(), 16u);
  std::filesystem::resize_file(*file, std::filesystem::file_size(*file) - 1);
  levels::KEPT.clear();
  EXPECT_EQ(*levels::get(p, 48000.0, 3, build_voice), lv);
  EXPECT_EQ(builds.load(), 6);
  EXPECT_EQ(std::filesystem::file_size(*file), key_text(key_params(p), 48000.0, 3).size() + 1025);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(file->parent_path()),
                          std::filesystem::directory_iterator()),
            1);
  std::filesystem::remove_all(home);
  levels::KEPT.clear();
}

}  // namespace
}  // namespace fretverra_core::stream::dynamics

namespace fretverra_core::stream::dynamics {
namespace {

// The string engine measured for real: a table that rises with velocity, and an engine built
// with dynamics above 0 whose velocity gains span the range asked for.
TEST(Dynamics, StringEngineGetsItsVelocityGains) {
  const auto home =
      std::filesystem::temp_directory_path() / ("dynamics-strings-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ASSERT_EQ(::setenv("XDG_CACHE_HOME", home.c_str(), 1), 0);
  levels::KEPT.clear();

  Params p;
  ASSERT_TRUE(p.set("dynamics", 30).ok());
  const double rate = 24000.0;  // a lower rate keeps the measurement short
  strings::StringEngine e(p, rate, 1);
  ASSERT_TRUE(e.velocity_gain.has_value());
  const auto& g = *e.velocity_gain;
  EXPECT_EQ(g[127], 1.0f);
  EXPECT_EQ(g[0], g[1]);
  const SharedLevels lv = levels::KEPT.find(key_text(key_params(p), rate, 1));
  ASSERT_NE(lv, nullptr);
  EXPECT_LT((*lv)[1], -1.0);  // the pluck is quieter at velocity 1
  for (std::size_t v = 1; v < 128; ++v) EXPECT_GE((*lv)[v], (*lv)[v - 1]) << v;
  EXPECT_NEAR((*lv)[1] + 20.0 * std::log10(g[1]), -30.0, 1e-4);
  // A second engine with another range finds the levels in memory.
  ASSERT_TRUE(p.set("dynamics", 12).ok());
  const strings::StringEngine again(p, rate, 1);
  EXPECT_EQ(levels::KEPT.find(key_text(key_params(p), rate, 1)), lv);
  std::filesystem::remove_all(home);
  levels::KEPT.clear();
}

}  // namespace
}  // namespace fretverra_core::stream::dynamics
