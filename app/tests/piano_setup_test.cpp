// What the engine builder hands the piano engine: its parameter set from the piano block and
// the pe_* values, and the pluck set-up from the instrument's strings, pluck and pickup.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/engine_spec.h"
#include "app/piano_setup.h"

namespace fretverra {
namespace {

using fretverra_core::params::Params;
using json = nlohmann::json;

Params with_block(const char* block) {
  Params p;
  p.piano = std::make_shared<const json>(json::parse(block));
  return p;
}

void set_raw(Params& p, const char* name, double value) {
  p.values[*Params::index(name)] = value;
}

TEST(PianoSetup, DynamicRangeOfTheSpecOrThePreset) {
  Params preset;
  ASSERT_TRUE(preset.set("dynamics", 25).ok());
  const ivorykit::params::Params defaults;
  struct Case {
    double preset, spec, want;
  };
  for (const Case c : {Case{25, 0, 25}, Case{25, 40, 40}, Case{0, 0, defaults.get("dynamics")},
                       Case{0, 30, 30}}) {
    Params p;
    ASSERT_TRUE(p.set("dynamics", c.preset).ok());
    const EngineSpec spec{1, c.spec, ivorykit::render::QualityLevel::Draft};
    EXPECT_EQ(piano_params(spec.engine_params(p).value()).get("dynamics"), c.want)
        << c.preset << " " << c.spec;
  }
}

TEST(PianoSetup, VoicingFromTheKnobElseTheBlock) {
  struct Case {
    double code;
    const char* block;  // nullptr: no piano block
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {2, R"({"voicing": "nylon"})", "steel"},  {0, R"({"voicing": "nylon"})", "nylon"},
      {0, nullptr, std::nullopt},               {0, R"({"voicing": 3})", std::nullopt},
      {2.5, nullptr, "nylon"},                  {1.49, nullptr, "electric"},
      {1, R"({"voicing": "steel"})", "electric"}, {-1, R"({"voicing": "Harp"})", "Harp"},
      {4, R"({"voicing": ""})", ""},            {4, nullptr, std::nullopt},
      {0.49, R"([1, 2])", std::nullopt},
  };
  for (const Case& c : cases) {
    Params p = c.block ? with_block(c.block) : Params();
    set_raw(p, "pe_voicing", c.code);
    EXPECT_EQ(pluck_setup(p).voicing, c.want) << c.code << " " << (c.block ? c.block : "-");
  }
}

TEST(PianoSetup, StringsPluckAndPickup) {
  Params p;
  ASSERT_TRUE(p.set("string_count", 7).ok());
  ASSERT_TRUE(p.set("string_low", 23).ok());
  ASSERT_TRUE(p.set("string_third", 5).ok());
  ASSERT_TRUE(p.set("string_stiffness", 3).ok());
  ASSERT_TRUE(p.set("pluck_point", 0.18).ok());
  ASSERT_TRUE(p.set("pluck_soft", 0.5).ok());
  ASSERT_TRUE(p.set("pickup_point", 0.3).ok());
  ASSERT_TRUE(p.set("pickup_mix", 0).ok());
  ivorykit::pluck::PluckSetup s = pluck_setup(p);
  EXPECT_EQ(s.open_notes, (std::vector<uint8_t>{23, 28, 33, 38, 42, 47, 52}));
  EXPECT_EQ(s.stiffness, std::vector<double>(7, 3 * 0.00001));
  EXPECT_EQ(s.pluck_point, 0.18);
  EXPECT_DOUBLE_EQ(s.softness, 0.0015 * std::sqrt(20.0));
  EXPECT_EQ(s.top_fret, 22);
  EXPECT_FALSE(s.pickup.has_value());  // a mix of 0 is no pickup, whatever else is set

  ASSERT_TRUE(p.set("pickup_mix", 0.4).ok());
  s = pluck_setup(p);
  ASSERT_TRUE(s.pickup.has_value());
  EXPECT_EQ(*s.pickup, (ivorykit::pluck::PickupSetup{0.3, p.get("pickup_width"), p.get("pickup_hz"),
                                                     p.get("pickup_q"), p.get("pickup_tone"),
                                                     0.4}));

  // Notes outside MIDI's range are stored at its ends.
  set_raw(p, "string_low", -5);
  set_raw(p, "string_count", 1);
  EXPECT_EQ(pluck_setup(p).open_notes, std::vector<uint8_t>{0});
  set_raw(p, "string_low", 200);
  EXPECT_EQ(pluck_setup(p).open_notes, std::vector<uint8_t>{127});
}

TEST(PianoSetup, BlockThenTheInstrumentsKnobs) {
  Params p = with_block(R"({"params": {"strike": 3, "size": 1.2, "nonsense": 1, "hardness": "x",
      "character": 1, "dynamics": 61},
      "curves": {"hardness": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8], "strike": [1, 2, 3, 4, 5, 6, 7, 8, 9],
                 "size": [1, 2, 3, 4, 5, 6, 7, 8], "knock": [0.1, "a", 0, 0, 0, 0, 0, 0, 0.2],
                 "aftersound": "flat", "damper": [9, 9, 9, 9, 9, 9, 9, 9]}})");
  ASSERT_TRUE(p.set("pe_strike", 1.5).ok());
  const ivorykit::params::Params piano = piano_params(p);
  const ivorykit::params::Params defaults;
  EXPECT_EQ(piano.get("strike"), 1.5);  // the instrument's pe_strike wins over the block
  EXPECT_EQ(piano.get("size"), 1.2);     // no pe_ twin: the block's value
  EXPECT_EQ(piano.get("character"), 1.0);  // an integer read as a number
  EXPECT_EQ(piano.get("hardness"), p.get("pe_hardness"));
  EXPECT_EQ(piano.get("dynamics"), defaults.get("dynamics"));  // out of range: not applied
  // Curves of exactly eight numbers on knobs that take one.
  auto curve_of = [&](const char* knob) -> std::optional<verra::Bars> {
    for (const auto& c : piano.curves)
      if (c.index == ivorykit::params::Params::index(knob)) return c.bars;
    return std::nullopt;
  };
  EXPECT_EQ(piano.curves.size(), 2u);
  EXPECT_EQ(curve_of("hardness"), (verra::Bars{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}));
  EXPECT_EQ(curve_of("knock"), (verra::Bars{0.1, 0, 0, 0, 0, 0, 0, 0.2}));

  // Every pe_* knob but the voicing reaches its twin.
  for (const auto& row : fretverra_core::params::PARAMS) {
    if (!row.name.starts_with("pe_") || row.name == "pe_voicing") continue;
    EXPECT_EQ(piano.get(row.name.substr(3)), p.get(row.name)) << row.name;
  }
  // A block that is not an object changes nothing.
  ivorykit::params::Params untouched;
  read_piano_block(json::array({1, 2}), untouched);
  read_piano_block(json::parse(R"({"params": [1], "curves": 3})"), untouched);
  EXPECT_EQ(untouched, defaults);
}

}  // namespace
}  // namespace fretverra
