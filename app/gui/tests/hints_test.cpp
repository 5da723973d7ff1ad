// The slider hint table and the hint line.
#include "app/gui/hints.h"

#include <gtest/gtest.h>

#include "engine/params_table.h"

namespace fretverra::live::gui {
namespace {

// 113 names, the same as the size checked below. So with each one present, the table holds exactly
// these keys.
const char* const KEYS[] = {
    "pluck_point", "pluck_soft", "pluck_vary", "vibrato_grow", "pluck_dynamics", "pitch_glide",
    "strum_spread", "strum_fall", "string_count", "string_low", "string_third", "string_sustain",
    "string_hf", "string_plain_sustain", "string_plain_hf", "string_plain_knee", "string_life",
    "string_stiffness", "string_polar", "string_double", "string_release", "string_wound",
    "string_scale", "hand_position", "finger_noise", "body_modes", "body_couple", "pickup_mix",
    "pickup_point", "pickup_hz", "pickup_q", "pickup_width", "pickup_tone", "reverb_amount",
    "reverb_decay", "reverb_size", "reverb_predelay", "reverb_brightness", "gain", "eq_63",
    "eq_125", "eq_250", "eq_500", "eq_1k", "eq_2k", "eq_4k", "eq_8k", "dynamic_range", "tuning",
    "body_mix", "body_air", "body_top", "body_ring", "body_size", "body_bright", "body_radiate",
    "body_knock", "pickup_level", "pickup_piezo_nf", "amp_on", "amp_voice", "amp_gain", "amp_bass",
    "amp_middle", "amp_treble", "amp_presence", "amp_resonance", "amp_master", "amp_sag",
    "amp_bright", "amp_tight", "amp_input", "amp_di", "amp_level", "cab_speakers", "cab_size",
    "cab_back", "cab_cone", "cab_mic", "cab_mic_distance", "cab_mic_place", "engine", "pe_voicing",
    "pe_strike", "pe_hardness", "pe_presence", "pe_purity", "pe_hf_ceiling", "pe_pluck_phase",
    "pe_pluck_rise", "pe_phase_scatter", "pe_velocity_curve", "pe_sustain", "pe_hf_sustain",
    "pe_prompt_ratio", "pe_aftersound", "pe_polarization", "pe_residual", "pe_hammer_noise",
    "pe_pick_short", "pe_pick_tau", "pe_pick_body", "pe_knock", "pe_thump_air", "pe_body_q",
    "pe_body_vary", "pe_body", "pe_body_low", "pe_air_mode", "pe_filter_q", "pe_air_q",
    "pe_hf_tilt", "pe_beating",
};

// Linear search of PARAMS by name. An unknown name throws, so the test fails with an exception
// rather than continuing.
const verra::ParamSpec& row(std::string_view name) {
  for (const auto& r : fretverra_core::params::PARAMS) {
    if (r.name == name) return r;
  }
  throw std::runtime_error("no row");
}

TEST(HintTable, TheShippedText) {
  const HintTable& t = hint_table();
  EXPECT_EQ(t.size(), 113u);
  for (const char* k : KEYS) {
    ASSERT_TRUE(t.count(k)) << k;
    // The result is discarded; the call only proves the key names a real parameter row.
    row(k);  // every key is a parameter
    const std::size_t n = t.at(k).size();
    // size() counts bytes, so each hint must be at least 23 bytes long.
    EXPECT_GE(n, 23u) << k;
  }
  // The "_about" entry of the source never becomes a hint.
  EXPECT_FALSE(t.count("_about"));
  // These entries are compared word for word, punctuation included.
  const std::pair<const char*, const char*> quoted[] = {
      {"pluck_point", "Where the string is plucked: near the bridge, thin and bright; toward the middle of the string, round and hollow."},
      {"string_count", "How many strings: 4 or 5 for a bass, 6 for a guitar, more for an extended range."},
      {"vibrato_grow", "How long a growing vibrato takes to reach its full width, in seconds: the note starts clean, then the vibrato comes in and widens, as a player does on a long note. ScoreVerra asks for it."},
      {"amp_voice", "The amp's circuit: Clean, Warm combo, Crunch, High gain, Bass tube or Bass clean."},
      {"eq_63", "Equalizer: the weight of the deep bass, below about 90 Hz. 0 leaves it untouched."},
      {"gain", "The output level, in dB."},
      {"engine", "Which engine plays the strings: off, the FretVerra strings; on, the KeyVerra engine with a pluck, its own sliders shown in place of the strings' panels."},
  };
  for (const auto& [k, v] : quoted) EXPECT_EQ(t.at(k), v);
}

TEST(HintTable, FallsBackOnTheRowsHelp) {
  // keyboard_mode has no table entry, so its hint is the row's own help. gain has one, so the
  // table's text wins.
  EXPECT_EQ(hint_of(row("keyboard_mode")), row("keyboard_mode").help);
  EXPECT_EQ(hint_of(row("gain")), "The output level, in dB.");
}

TEST(HintTable, BrokenOrOddTexts) {
  // A trailing comma, text after the object, a top-level array and empty input each give an empty
  // table, not a partial one.
  EXPECT_TRUE(hint_table_from(R"({"gain": "a",})").empty());
  EXPECT_TRUE(hint_table_from(R"({"gain": "a"} x)").empty());
  EXPECT_TRUE(hint_table_from(R"(["gain"])").empty());
  EXPECT_TRUE(hint_table_from("").empty());
  // Only string values are kept and "_about" is dropped. For the repeated key "e", the later value
  // wins.
  HintTable t = hint_table_from(R"({"_about": "x", "a": 1, "b": null, "c": {}, "d": "yes", "e": "one", "e": "two"})");
  EXPECT_EQ(t, (HintTable{{"d", "yes"}, {"e", "two"}}));
}

TEST(HintLine, NumbersAndTheChangedMark) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {{440, "440"}, {415, "415"}, {466, "466"}, {12.5, "12.5"}, {6, "6.00"},
               {0.18, "0.18"}, {-12, "-12"}, {-40, "-40"}, {0.03, "0.03"}, {0.5, "0.50"},
               {4, "4.00"}, {100.4, "100"}};
  // By these cases, values below 10 in size get two decimals (6 → 6.00, 0.5 → 0.50). Larger ones
  // keep at most three significant digits with no trailing zeros (12.5, -12, 100.4 → 100).
  for (const auto& c : cases) EXPECT_EQ(hint_number(c.v), c.want) << c.v;
  // The line reads label, text, the range in brackets, then the preset value, each number
  // formatted through hint_number.
  EXPECT_EQ(hint_line("Tuning", "Concert pitch.", 415, 466, 440, false),
            "Tuning: Concert pitch.  [415 .. 466], in the preset 440");
  // The preset value 0 prints as 0.00. The true flag appends the changed-but-not-saved mark after
  // a middle dot.
  EXPECT_EQ(hint_line("Gain", "Level.", -40, 12, 0, true),
            "Gain: Level.  [-40 .. 12], in the preset 0.00  \u00b7  * = changed, not saved");
}

}  // namespace
}  // namespace fretverra::live::gui
