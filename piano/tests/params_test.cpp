// The piano parameter table against its transcription, and the set's operations.
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "piano/params/params.h"

namespace ivorykit::params {
namespace {

// One row of the expected table: name, range and default, kept in the same order as PARAMS.
struct Row {
  const char* name;
  double min, max, def;
};

// The table as written down once, row for row.
const Row TRANSCRIBED[] = {
    {"size", 0, 1.5, 1},
    {"hammer_weight", 0.5, 2, 1},
    {"build_model", 0, 1, 1},
    {"hardness", 0, 1, 0.5},
    {"velocity_brightness", 0, 1, 0.8},
    {"dynamic_range", 12, 54, 25},
    {"unison", 0, 6, 1.5},
    {"sustain", 0, 2.5, 0.45},
    {"prompt_ratio", 1.5, 14, 5},
    {"prompt_model", 0, 2, 2},
    {"aftersound", -36, -6, -21.99},
    {"damper", 0, 1, 1},
    {"damper_scale", 0, 1, 1},
    {"release_cutoff", -90, -20, -34},
    {"stretch", 0, 1.5, 1},
    {"phantom", 0, 0.6, 0.2},
    {"resonance_mix", 0, 2, 1},
    {"body", 0, 1, 0.45},
    {"body_vary", 0, 12, 3},
    {"pick_tau", 0, 30, 0},
    {"pick_short", 0.25, 16, 1},
    {"pick_body", 0, 1, 0},
    {"pluck_rise", 0, 10, 0},
    {"pluck_phase", 0, 1, 0},
    {"hf_tilt", -2, 2, 0},
    {"air_q", 0, 6, 0},
    {"body_q", 0.1, 2, 1},
    {"thump_air", -30, 6, 0},
    {"filter_q", 0.1, 2, 1},
    {"air_mode", -30, 6, 0},
    {"knock", 0, 1, 0.35},
    {"body_low", 0, 1, 0},
    {"body_ring", 0.1, 3, 1},
    {"resonance", 0, 1, 0.65},
    {"stereo_spread", 0, 1, 1},
    {"resonance_wash", 0, 1, 0.2},
    {"resonance_model", 0, 1, 1},
    {"resonance_tone", 0, 1, 0.35},
    {"width", 0, 1, 0.6},
    {"strike_position", 0.06, 0.2, 0.12},
    {"hammer_noise", 0, 1, 0.5},
    {"attack", 0, 1, 0.75},
    {"onset", 0, 1, 1},
    {"transient", 0, 1, 0.8},
    {"irregularity", 0, 1, 0.6},
    {"soundboard", 0, 1, 0.5},
    {"string_ring", 0, 1, 0.4},
    {"treble_taper", 0, 1, 1},
    {"hf_ceiling", 0, 12000, 4500},
    {"hf_sustain", 0.25, 4, 1},
    {"hf_register", 0, 1, 1},
    {"unison_register", 0, 1, 1},
    {"decay_register", 0, 1, 1},
    {"seed", 0, 1e12, 0},
    {"character", 0, 100, 25},
    {"variation", 0, 100, 20},
    {"variation_seed", 0, 1e12, 0},
    {"seed_knobs", 0, 1, 0},
    {"seed_spread", 0, 2, 1},
    {"seed_range", 0, 2, 1},
    {"template", 0, 1e12, 0},
    {"attractor", 0, 2, 1},
    {"seed_depth", 0, 2, 1},
    {"seed_texture", 0, 2, 1},
    {"key_variation", 0, 4, 1},
    {"polarization", 0, 6, 2},
    {"rattle", 0, 1.5, 0},
    {"tone", 0, 1, 0.5},
    {"phase_scatter", 0, 1, 0.8},
    {"key_phases", 0, 1, 1},
    {"bass_taper", 0, 1, 0.6},
    {"residual", 0, 1, 1},
    {"hammer_model", 0, 1, 1},
    {"tone_match", 0, 1, 1},
    {"purity", 0, 1, 0.6},
    {"between_keys", 0, 3, 3},
    {"purity_model", 0, 1, 1},
    {"beating", 0, 1, 0.5},
    {"stereo_low", 0.35, 1, 0.35},
    {"top_dampers", 0, 1, 1},
    {"beat_model", 0, 1, 1},
    {"ring_model", 0, 1, 1},
    {"ring_tone", 0, 1, 1},
    {"hardness_model", 0, 1, 1},
    {"damper_drop", 0, 20, 11},
    {"treble_fall", 0, 1, 1},
    {"treble_motion", 0, 2, 0.25},
    {"impact", 0, 3, 0.5},
    {"measured_strike", 0, 1, 1},
    {"strike", 0, 4, 1.2},
    {"even_tone", 0, 1, 1},
    {"even_keys", 0, 1, 1},
    {"strike_level", -6, 9, 0},
    {"unison_strike", 0, 1, 0},
    {"bell", 0, 2, 0.4},
    {"ping", 0, 2, 0.5},
    {"regulation", 0, 1, 1},
    {"regulation_model", 0, 1, 1},
    {"restrike", 0, 1, 0},
    {"attack_len", 0.08, 1.5, 0.3},
    {"model_mix", 0, 1, 0},
    {"age", 0, 1, 0},
    {"tuning", 415, 466, 440},
    {"velocity_curve", -1, 1, -0.6},
    {"una_corda", 0, 1, 0.5},
    {"mic_inside", 0, 1, 0},
    {"mic_player", 0, 1, 0},
    {"mic_side", 0, 1, 1},
    {"mic_ambient", 0, 1, 0},
    {"mic_width", 0, 2, 1},
    {"eq_63", -12, 12, 0},
    {"eq_125", -12, 12, 0},
    {"eq_250", -12, 12, 0},
    {"eq_500", -12, 12, 0},
    {"eq_1k", -12, 12, 0},
    {"eq_2k", -12, 12, 0},
    {"eq_4k", -12, 12, 0},
    {"eq_8k", -12, 12, 0},
    {"presence", -6, 12, 0},
    {"reverb_amount", 0, 1, 0},
    {"reverb_decay", 0.2, 10, 1.6},
    {"reverb_size", 0, 1, 0.5},
    {"reverb_predelay", 0, 80, 12},
    {"reverb_character", 0, 64, 15},
    {"reverb_brightness", 0, 1, 0.5},
    {"gain", -40, 12, 0},
    {"piano_level", -12, 12, 0},
    {"style_level", -12, 12, 0},
    {"space_level", -12, 12, 0},
    {"dynamics", 0, 60, 0},
};

// Compares by index, so both order and contents must match. The loop also checks that every help
// text is non-empty and that min ≤ default ≤ max.
TEST(PianoParams, TableMatchesTranscription) {
  // ASSERT rather than EXPECT, so a table of the wrong length stops before indexing past the
  // shorter one.
  ASSERT_EQ(std::size(TRANSCRIBED), PARAM_COUNT);
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) {
    SCOPED_TRACE(TRANSCRIBED[i].name);
    EXPECT_EQ(PARAMS[i].name, TRANSCRIBED[i].name);
    EXPECT_EQ(PARAMS[i].min, TRANSCRIBED[i].min);
    EXPECT_EQ(PARAMS[i].max, TRANSCRIBED[i].max);
    EXPECT_EQ(PARAMS[i].default_, TRANSCRIBED[i].def);
    EXPECT_FALSE(PARAMS[i].help.empty());
    EXPECT_LE(PARAMS[i].min, PARAMS[i].default_);
    EXPECT_LE(PARAMS[i].default_, PARAMS[i].max);
    // Pairwise name check: for 130 rows that is 130·129/2 = 8385 comparisons.
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(PARAMS[j].name, PARAMS[i].name);
  }
  EXPECT_EQ(PARAMS[*Params::index("hardness")].help,
            "Hammer felt hardness: soft/warm to hard/bright");
  EXPECT_EQ(PARAMS[*Params::index("tuning")].help, "Concert pitch: frequency of A4 in Hz");
}

// Besides exact names, index accepts aliases. room and reverb_mix map to 119 (reverb_amount), and
// room_size maps to 121 (reverb_size). Lookup is case-sensitive, and an empty name finds nothing.
TEST(PianoParams, IndexAndAliases) {
  struct Case {
    const char* name;
    std::optional<std::size_t> want;
  };
  const Case cases[] = {
      {"room_size", 121}, {"room", 119},     {"reverb_mix", 119},    {"reverb_size", 121},
      {"size", 0},        {"dynamics", 129}, {"Gain", std::nullopt}, {"pattern", std::nullopt},
      {"", std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(Params::index(c.name), c.want) << c.name;
}

// An empty error means the set must succeed. Otherwise the exact message is checked.
TEST(PianoParams, SetChecksRangeAndNames) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    double value;
    const char* error;  // empty: succeeds
  };
  // The bounds are inclusive (gain 12 and tuning 415 pass), and NaN fails. The message prints the
  // value as given, such as NaN, -inf or -36.5. An alias keeps its own name in the message but
  // uses its target's range. The name pattern is accepted with any value, even NaN.
  const Case cases[] = {
      {"room", 0.3, ""},
      {"room", 2, "parameter 'room' = 2 out of range [0, 1]"},
      {"gain", 12, ""},
      {"tuning", 415, ""},
      {"gain", 20, "parameter 'gain' = 20 out of range [-40, 12]"},
      {"gain", nan, "parameter 'gain' = NaN out of range [-40, 12]"},
      {"gain", -INFINITY, "parameter 'gain' = -inf out of range [-40, 12]"},
      {"aftersound", -36.5, "parameter 'aftersound' = -36.5 out of range [-36, -6]"},
      {"room_size", -0.5, "parameter 'room_size' = -0.5 out of range [0, 1]"},
      {"Gain", 0, "unknown parameter 'Gain' (see `keyverra-cli params`)"},
      {"pattern", nan, ""},
      {"pattern", 1e300, ""},
  };
  for (const Case& c : cases) {
    Params p;
    verra::Status s = p.set(c.name, c.value);
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error(), c.error);
      // A rejected set must leave every value and curve at the defaults.
      EXPECT_EQ(p, Params()) << "a failed set changes nothing";
    }
  }
  Params p;
  ASSERT_TRUE(p.set("room", 0.3).ok());
  EXPECT_EQ(p.get("reverb_amount"), 0.3);
  // pattern is accepted but stores nothing. Zeroing reverb_amount (index 119), which room set,
  // makes p equal to the defaults again.
  ASSERT_TRUE(p.set("pattern", 7).ok());
  p.values[119] = 0;
  EXPECT_EQ(p, Params());
}

// Only seven knobs take a curve, and the error lists them in this order.
TEST(PianoParams, Curves) {
  const std::string knobs =
      "hardness, strike, aftersound, sustain, damper, velocity_brightness, knock";
  struct Case {
    const char* name;
    Bars bars;
    std::string error;
  };
  // A bar may reach at most the slider's span, max − min, in either direction. For strike that is
  // 4, so 5 fails and −4 passes. For aftersound, −36 to −6 gives 30. NaN fails, and hardness
  // accepts a bar about 0.5e-9 past its span of 1.
  const Case cases[] = {
      {"gain", {1, 0, 0, 0, 0, 0, 0, 0}, "'gain' takes no curve (those that do: " + knobs + ")"},
      {"room", {1, 0, 0, 0, 0, 0, 0, 0}, "'room' takes no curve (those that do: " + knobs + ")"},
      {"strike",
       {5, 0, 0, 0, 0, 0, 0, 0},
       "curve of 'strike': a bar beyond the slider's range of 4"},
      {"aftersound",
       {0, 0, 0, 0, 0, 0, 0, 30.5},
       "curve of 'aftersound': a bar beyond the slider's range of 30"},
      {"knock",
       {0, NAN, 0, 0, 0, 0, 0, 0},
       "curve of 'knock': a bar beyond the slider's range of 1"},
      {"strike", {-4, 0, 0, 0, 0, 0, 0, 0}, ""},
      {"hardness", {1 + 0.5e-9, 0, 0, 0, 0, 0, 0, 0}, ""},
  };
  for (const Case& c : cases) {
    Params p;
    verra::Status s = p.set_curve(c.name, c.bars);
    if (c.error.empty()) {
      EXPECT_TRUE(s.ok()) << c.name << ": " << s.error();
      EXPECT_EQ(p.curves.size(), 1u);
    } else {
      ASSERT_FALSE(s.ok()) << c.name;
      EXPECT_EQ(s.error(), c.error);
      // A rejected curve adds nothing to curves.
      EXPECT_TRUE(p.curves.empty());
    }
  }

  Params p;
  const Bars first{0.1, 0, 0, 0, 0, 0, 0, 0}, second{0, 0.2, 0, 0, 0, 0, 0, 0};
  ASSERT_TRUE(p.set_curve("knock", first).ok());
  ASSERT_TRUE(p.set_curve("hardness", first).ok());
  ASSERT_TRUE(p.set_curve("hardness", second).ok());
  ASSERT_EQ(p.curves.size(), 2u);
  // Curves are kept sorted by parameter index: hardness is 3 and knock is 30. Setting a curve
  // again replaces the old one in place.
  EXPECT_EQ(p.curves[0], (Curve{3, second}));  // hardness before knock, the second curve kept
  EXPECT_EQ(p.curves[1], (Curve{30, first}));
  // Setting all-zero bars removes that parameter's curve and leaves only hardness.
  ASSERT_TRUE(p.set_curve("knock", Bars{}).ok());
  ASSERT_EQ(p.curves.size(), 1u);
  EXPECT_EQ(p.curves[0].index, 3u);
}

TEST(PianoParams, CurveAtKeys) {
  Params p;
  ASSERT_TRUE(p.set_curve("strike", {0.1, 0.2, 0.3, 0.4, 0.6, 0.7, 0.8, 0.9}).ok());
  const std::size_t i = *Params::index("strike");
  struct Case {
    int key;
    double want;
  };
  // The eight bars sit at keys 24, 36, …, 108, twelve apart, and the result is the default 1.2
  // plus the bar value interpolated at the key. Key 30 lies halfway between 0.1 and 0.2, giving
  // 0.15. Key 66 lies between 0.4 at 60 and 0.6 at 72, giving 0.5. Keys outside 24 to 108 take the
  // end bars.
  const Case cases[] = {{21, 1.2 + 0.1},  {24, 1.2 + 0.1},  {66, 1.2 + 0.5},
                        {108, 1.2 + 0.9}, {127, 1.2 + 0.9}, {30, 1.2 + 0.15}};
  for (const Case& c : cases) EXPECT_NEAR(p.at_key(i, c.key), c.want, 1e-12) << c.key;
  ASSERT_TRUE(p.set_curve("strike", {-4, -4, -4, -4, -4, -4, -4, 4}).ok());
  // 1.2 − 4 = −2.8 is clamped up to the minimum 0, and 1.2 + 4 = 5.2 is clamped down to the
  // maximum 4.
  EXPECT_EQ(p.at_key(i, 21), 0.0);  // clamped to the row's range
  EXPECT_EQ(p.at_key(i, 108), 4.0);
}

TEST(PianoParams, ResolvedFoldsTheMacros) {
  Params neutral;
  // At the defaults the macros change nothing.
  EXPECT_EQ(neutral.resolved(), neutral);

  struct Case {
    const char* macro;
    double value;
    std::vector<std::pair<const char*, double>> want;
  };
  // tone moves several knobs by its distance from its neutral default of 0.5. At 1, hardness goes
  // from 0.5 to 0.75, aftersound rises by 4 and hf_sustain is multiplied by 2^1.3; at 0 these go
  // the other way. With resonance_mix at 2, body, soundboard and string_ring come out at twice
  // their defaults, while resonance, whose double of 1.3 would pass its maximum of 1, comes out at
  // 1.
  const Case cases[] = {
      {"tone",
       1,
       {{"hardness", 0.75},
        {"transient", 1},
        {"string_ring", 0.7},
        {"aftersound", -17.99},
        {"treble_taper", 0.65},
        {"hammer_noise", 0.65},
        {"hf_sustain", std::exp2(1.3)},
        {"tone", 1}}},
      {"tone",
       0,
       {{"treble_taper", 1},
        {"hf_sustain", std::exp2(-1.3)},
        {"hardness", 0.25},
        {"aftersound", -25.99}}},
      {"resonance_mix",
       2,
       {{"body", 0.9},
        {"soundboard", 1},
        {"resonance", 1},
        {"string_ring", 0.8},
        {"resonance_mix", 2}}},
      {"resonance_mix", 0, {{"body", 0}, {"soundboard", 0}, {"resonance", 0}, {"string_ring", 0}}},
  };
  for (const Case& c : cases) {
    Params p;
    ASSERT_TRUE(p.set(c.macro, c.value).ok());
    Params r = p.resolved();
    for (auto [name, want] : c.want)
      EXPECT_NEAR(r.get(name), want, 1e-12) << c.macro << "=" << c.value << ": " << name;
  }
  EXPECT_NEAR(std::exp2(1.3), 2.462, 5e-4);
  EXPECT_NEAR(std::exp2(-1.3), 0.406, 5e-4);

  // Not idempotent: the tone adjustments apply again.
  Params bright;
  ASSERT_TRUE(bright.set("tone", 1).ok());
  // Each pass adds 0.25 to hardness again, because tone stays at 1: 0.5 → 0.75 → 1.0.
  EXPECT_NEAR(bright.resolved().resolved().get("hardness"), 1.0, 1e-12);
}

TEST(PianoParams, DebugText) {
  Params p;
  std::string text = p.debug_text();
  // Whole numbers print with a trailing .0, and other values print in short form, such as -21.99.
  EXPECT_EQ(text.rfind("Params { values: [1.0, 1.0, 1.0, 0.5, 0.8, 25.0, ", 0), 0u) << text;
  EXPECT_NE(text.find(", -21.99, "), std::string::npos);
  EXPECT_NE(text.find(", 440.0, "), std::string::npos);
  // The last 18 characters are dynamics' default 0.0 and the empty curve list.
  EXPECT_EQ(text.substr(text.size() - 18), "0.0], curves: [] }");
  ASSERT_TRUE(p.set("strike_position", 0.1).ok());
  ASSERT_TRUE(p.set_curve("strike", {1e-5, 0, 0, 0, 0, 0, 0, -1.5e-7}).ok());
  text = p.debug_text();
  // A curve prints as (parameter index, [bars]), here strike at 89. Very small bars print in
  // exponent form, such as 1e-5 and -1.5e-7.
  EXPECT_NE(text.find("curves: [(89, [1e-5, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.5e-7])] }"),
            std::string::npos)
      << text;
  ASSERT_TRUE(p.set("seed", 1e12).ok());
  // 1e12 prints in full with .0, not in exponent form.
  EXPECT_NE(p.debug_text().find(", 1000000000000.0, "), std::string::npos);
}

TEST(PianoParamsDeath, UnknownNameStops) {
  Params p;
  // get takes only exact names: index accepts room as an alias, but get with it aborts with this
  // message.
  EXPECT_DEATH(p.get("room"), "unknown param room");
}

}  // namespace
}  // namespace ivorykit::params
