// The parameter table read back against its transcription, and the parameter set's operations.
#include <cmath>
#include <limits>
#include <map>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "amp/amp_params.h"
#include "engine/params.h"
#include "piano/params/params.h"

namespace fretverra_core::params {
namespace {

// One expected row of the instrument's parameter table: name, lower bound, upper bound and
// default.
struct Row {
  const char* name;
  double min, max, def;
};

// The table as written down once, row for row.
const Row TRANSCRIBED[] = {
    {"engine", 0, 1, 0},
    {"pe_voicing", 0, 3, 0},
    {"pe_strike", 0, 4, 1.2},
    {"pe_hardness", 0, 1, 0.5},
    {"pe_presence", -6, 12, 0},
    {"pe_purity", 0, 1, 0.6},
    {"pe_hf_ceiling", 0, 12000, 4500},
    {"pe_pluck_phase", 0, 1, 0},
    {"pe_pluck_rise", 0, 10, 0},
    {"pe_phase_scatter", 0, 1, 0.8},
    {"pe_velocity_curve", -1, 1, -0.6},
    {"pe_sustain", 0, 2.5, 0.45},
    {"pe_hf_sustain", 0.25, 4, 1},
    {"pe_hf_tilt", -2, 2, 0},
    {"pe_beating", 0, 1, 0.5},
    {"pe_prompt_ratio", 1.5, 14, 5},
    {"pe_aftersound", -36, -6, -21.99},
    {"pe_polarization", 0, 6, 2},
    {"pe_residual", 0, 1, 1},
    {"pe_hammer_noise", 0, 1, 0.5},
    {"pe_pick_short", 0.25, 16, 1},
    {"pe_pick_tau", 0, 30, 0},
    {"pe_pick_body", 0, 1, 0},
    {"pe_knock", 0, 1, 0.35},
    {"pe_thump_air", -30, 6, 0},
    {"pe_body_q", 0.1, 2, 1},
    {"pe_body_vary", 0, 12, 3},
    {"pe_body", 0, 1, 0.45},
    {"pe_body_low", 0, 1, 0},
    {"pe_air_mode", -30, 6, 0},
    {"pe_filter_q", 0.1, 2, 1},
    {"pe_air_q", 0, 6, 0},
    {"string_count", 1, 10, 6},
    {"string_low", 16, 60, 40},
    {"string_third", 0, 10, 5},
    {"string_sustain", 0.2, 30, 6},
    {"string_hf", 50, 5000, 1000},
    {"string_plain_sustain", 0, 60, 0},
    {"string_plain_hf", 0, 100000, 0},
    {"string_plain_knee", 0, 10000, 0},
    {"string_plain_bend", 0, 20000, 0},
    {"string_wound_bend", 0, 20000, 0},
    {"string_life", 0, 1, 0},
    {"string_stiffness", 0, 100, 8},
    {"string_polar", 0, 5, 0.6},
    {"string_double", 0, 1, 0.35},
    {"string_release", 0.02, 3, 0.15},
    {"string_wound", 0, 10, 4},
    {"string_scale", 0.4, 1.2, 0.65},
    {"hand_position", 0, 12, 0},
    {"finger_noise", 0, 1, 0.5},
    {"pluck_point", 0.03, 0.5, 0.18},
    {"pluck_soft", 0, 1, 0.6},
    {"pluck_flesh", 0, 10000, 0},
    {"pick_attack", 0, 12, 0},
    {"pick_attack_hz", 1000, 8000, 2500},
    {"pick_attack_ms", 10, 400, 100},
    {"pluck_place_vary", 0, 0.1, 0},
    {"held_cents", 0, 10, 0.6},
    {"held_time", 0.05, 2, 0.4},
    {"held_level_db", 0, 12, 0},
    {"pluck_spread", 0, 0.05, 0},
    {"low_fast", 0, 0.95, 0},
    {"low_fast_ms", 30, 2000, 300},
    {"rattle", -80, 0, -80},
    {"rattle_ms", 30, 4000, 150},
    {"pluck_rise", 0, 60, 0},
    {"pluck_from_rest", 0, 1, 0},
    {"pluck_vary", 0, 1, 0.5},
    {"vibrato_grow", 0.3, 4, 1.2},
    {"pluck_dynamics", 0, 1, 0.5},
    {"strum_spread", 0, 150, 30},
    {"strum_fall", 0, 12, 3},
    {"keyboard_mode", 0, 1, 0},
    {"let_ring_lift", 0, 1, 0},
    {"pitch_glide", 0, 40, 6},
    {"pickup_mix", 0, 1, 1},
    {"pickup_point", 0.02, 0.5, 0.12},
    {"pickup_hz", 800, 12000, 3500},
    {"pickup_q", 0.2, 8, 2},
    {"body_mix", 0, 1, 0},
    {"body_air", 50, 150, 100},
    {"body_air_level", 0, 2, 1},
    {"body_reflex", 0, 1, 0},
    {"body_back", 0, 3, 0},
    {"body_back_hz", 150, 400, 230},
    {"body_top", 140, 320, 200},
    {"body_ring", 0.05, 1.5, 0.134},
    {"body_size", 0.7, 3, 1},
    {"body_bright", 0, 1, 0.5},
    {"body_radiate", 0, 12, 0},
    {"body_knock", 0, 1, 0},
    {"body_step", 0, 3, 0},
    {"body_couple", 0, 8, 3.3},
    {"body_modes", 0, 3, 0},
    {"string_sympathy", 0, 3, 0},
    {"body_width", 0, 1, 0},
    {"pickup_width", 0, 0.1, 0},
    {"pickup_circuit", 0, 1, 0},
    {"pickup_coils", 0, 0.06, 0},
    {"pickup_aperture", 0, 0.03, 0},
    {"pickup_tone", 0, 1, 1},
    {"pickup_piezo_nf", 0, 10, 0},
    {"pickup_level", -12, 12, 0},
    {"amp_on", 0, 1, 0},
    {"amp_voice", 0, 5, 0},
    {"amp_gain", 0, 10, 5},
    {"amp_bass", 0, 10, 5},
    {"amp_middle", 0, 10, 5},
    {"amp_treble", 0, 10, 5},
    {"amp_presence", 0, 10, 5},
    {"amp_resonance", 0, 10, 5},
    {"amp_master", 0, 10, 5},
    {"amp_sag", 0, 1, 0.4},
    {"amp_bright", 0, 1, 0},
    {"amp_tight", 0, 1000, 0},
    {"amp_input", 0, 1, 0},
    {"amp_di", 0, 1, 0},
    {"amp_level", -24, 12, 0},
    {"cab_speakers", 0, 8, 2},
    {"cab_size", 0.6, 1.6, 1},
    {"cab_back", 0, 3, 0},
    {"cab_cone", 0, 1, 0.5},
    {"cab_mic", 0, 2, 0},
    {"cab_mic_distance", 1, 30, 3},
    {"cab_mic_place", 0, 1, 0.3},
    {"dynamic_range", 12, 54, 25},
    {"tuning", 415, 466, 440},
    {"eq_63", -12, 12, 0},
    {"eq_125", -12, 12, 0},
    {"eq_250", -12, 12, 0},
    {"eq_500", -12, 12, 0},
    {"eq_1k", -12, 12, 0},
    {"eq_2k", -12, 12, 0},
    {"eq_4k", -12, 12, 0},
    {"eq_8k", -12, 12, 0},
    {"reverb_amount", 0, 1, 0},
    {"reverb_decay", 0.2, 10, 1.6},
    {"reverb_size", 0, 1, 0.5},
    {"reverb_predelay", 0, 80, 12},
    {"reverb_character", 0, 64, 15},
    {"reverb_brightness", 0, 1, 0.5},
    {"gain", -40, 12, 0},
    {"space_level", -12, 12, 0},
    {"dynamics", 0, 60, 0},
};

// The help texts fixed word for word.
const std::map<std::string, std::string> FIXED_HELP = {
    {"engine",
     R"(Which engine plays: 0 = the plucked strings (the basses'), 1 = KeyVerra's strings with a pluck, its own knobs in the preset's "piano" block)"},
    {"pe_voicing",
     R"(Piano engine: the measured guitar it plays (0 = the preset's own, 1 = electric, 2 = steel, 3 = nylon))"},
    {"keyboard_mode",
     R"(Keyboard mode (the Keys switch on each layer's card): 1 = every key its own note, as on a keyboard, none stopped by another on its string (each still on the string and fret that gives its tone); 0 = one note a string, as on a guitar)"},
    {"amp_voice",
     R"(The amp's circuit: 0 Clean, 1 Warm combo, 2 Crunch, 3 High gain, 4 Bass tube, 5 Bass clean)"},
    {"amp_input",
     R"(Input: 0 = standard (1 megohm); 1 = high (10 megohm), for a piezo pickup's full low end)"},
    {"cab_speakers",
     R"(The cabinet: 0 1x8, 1 1x10, 2 1x12, 3 2x10, 4 2x12, 5 4x10 bass, 6 4x12, 7 1x15 bass, 8 8x10 bass)"},
    {"cab_back", R"(The back: 0 = as usual for the cabinet, 1 closed, 2 open, 3 ported)"},
    {"cab_mic", R"(The microphone: 0 dynamic, 1 ribbon, 2 condenser)"},
    {"dynamic_range", R"(Loudness range from the softest pluck to the hardest, in dB)"},
    {"tuning", R"(Concert pitch: frequency of A4 in Hz)"},
    {"eq_63",
     R"(Equaliser, everything under about 90 Hz (a shelf): the weight of the bass. dB; 0 = untouched. After the strings, before the room)"},
    {"eq_125",
     R"(Equaliser, around 125 Hz: the body of the low notes. dB; 0 = untouched. After the strings, before the room)"},
    {"eq_250",
     R"(Equaliser, around 250 Hz: warmth, or mud. dB; 0 = untouched. After the strings, before the room)"},
    {"eq_500",
     R"(Equaliser, around 500 Hz: the middle's fullness, or boxiness. dB; 0 = untouched. After the strings, before the room)"},
    {"eq_1k",
     R"(Equaliser, around 1 kHz: the middle's presence. dB; 0 = untouched. After the strings, before the room)"},
    {"eq_2k",
     R"(Equaliser, around 2 kHz: the strike's bite. dB; 0 = untouched. After the strings, before the room)"},
    {"eq_4k",
     R"(Equaliser, around 4 kHz: clarity and edge. dB; 0 = untouched. After the strings, before the room)"},
    {"eq_8k",
     R"(Equaliser, everything over about 5.7 kHz (a shelf): air and sparkle. dB; 0 = untouched. After the strings, before the room)"},
    {"reverb_amount",
     R"(Reverb added on top of the dry sound (0 = off; the dry sound always stays at full level))"},
    {"reverb_decay", R"(Reverb decay time (RT60, seconds): how long the tail lasts)"},
    {"reverb_size",
     R"(Space size: 0 = small room (early reflections close together) .. 1 = large hall (spread out))"},
    {"reverb_predelay",
     R"(Pre-delay (ms): gap before the reverb starts; more keeps the instrument clear in front of it)"},
    {"reverb_character",
     R"(The reverb's room (set by the reverb type, not a panel knob): 0 = the first generator, for presets saved before; 1 and up = a room shape (its proportions, how its surfaces treat bass and treble, how they scatter, where the listener sits))"},
    {"reverb_brightness", R"(Reverb brightness: 0 = dark (highs die fast) .. 1 = bright)"},
    {"gain", R"(Output gain in dB)"},
    {"space_level",
     R"(Level (dB) that comes with the Space list's choice, so that the choices are equally loud (set by the list, not a panel knob; added to the output gain))"},
};

// One expected row of the amplifier's table, which also carries the help text that must match word
// for word.
struct AmpRow {
  const char* name;
  const char* help;
  double min, max, def;
};

// The amplifier's own table, in its own order.
const AmpRow AMP_TRANSCRIBED[] = {
    {"amp_on",
     R"(The amp and its cabinet: 1 = on; 0 = the instrument as it is, nothing done to it)", 0, 1,
     0},
    {"amp_voice",
     R"(The amp's circuit: 0 Clean, 1 Warm combo, 2 Crunch, 3 High gain, 4 Bass tube, 5 Bass clean)",
     0, 5, 0},
    {"amp_gain",
     R"(Gain: the preamp's volume control (more = more distortion; the level stays matched))", 0,
     10, 5},
    {"amp_bass", R"(The tone stack's bass)", 0, 10, 5},
    {"amp_middle", R"(The tone stack's middle)", 0, 10, 5},
    {"amp_treble", R"(The tone stack's treble)", 0, 10, 5},
    {"amp_presence", R"(Presence: the power amp's feedback eased in the highs)", 0, 10, 5},
    {"amp_resonance", R"(Resonance: the power amp's feedback eased in the lows)", 0, 10, 5},
    {"amp_master",
     R"(Master: the volume before the power amp (more = the power tubes driven harder; the level stays matched))",
     0, 10, 5},
    {"amp_sag",
     R"(Sag: the rectifier, 0 = silicon diodes, firm; 1 = a soft tube rectifier, the supply giving way under loud playing)",
     0, 1, 0.4},
    {"amp_bright",
     R"(Bright: the capacitor across the gain control (the highs past it, most at low gain))", 0, 1,
     0},
    {"amp_input",
     R"(Input: 0 = standard (1 megohm); 1 = high (10 megohm), for a piezo pickup's full low end)",
     0, 1, 0},
    {"amp_di",
     R"(DI: the instrument's direct signal blended with the miked cabinet (0 = all cabinet, 1 = all direct), at equal loudness)",
     0, 1, 0},
    {"amp_level", R"(The amp's level, dB, on top of its matched loudness)", -24, 12, 0},
    {"amp_tight",
     R"(Tight: a low cut ahead of the amp, Hz (0 = off), as a pedal in front of a high-gain amp)",
     0, 1000, 0},
    {"cab_speakers",
     R"(The cabinet: 0 1x8, 1 1x10, 2 1x12, 3 2x10, 4 2x12, 5 4x10 bass, 6 4x12, 7 1x15 bass, 8 8x10 bass)",
     0, 8, 2},
    {"cab_size", R"(The box's size against the usual for its speakers: bigger, deeper)", 0.6, 1.6,
     1},
    {"cab_back", R"(The back: 0 = as usual for the cabinet, 1 closed, 2 open, 3 ported)", 0, 3, 0},
    {"cab_cone",
     R"(The speaker's cone: 0 soft and damped, smooth; 1 stiff and light, bright and lively)", 0, 1,
     0.5},
    {"cab_mic", R"(The microphone: 0 dynamic, 1 ribbon, 2 condenser)", 0, 2, 0},
    {"cab_mic_distance", R"(The microphone's distance from the grille, cm)", 1, 30, 3},
    {"cab_mic_place",
     R"(Where the microphone points: 0 the cone's centre (bright) to 1 its edge (dark))", 0, 1,
     0.3},
};

TEST(ParamTable, MatchesTranscriptionRowForRow) {
  // The table has one row per transcribed entry, 145 in all. Bounds and defaults are compared as
  // exact doubles, so even -21.99 must match bit for bit.
  ASSERT_EQ(std::size(TRANSCRIBED), PARAM_COUNT);
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(PARAMS[i].name, TRANSCRIBED[i].name);
    EXPECT_EQ(PARAMS[i].min, TRANSCRIBED[i].min);
    EXPECT_EQ(PARAMS[i].max, TRANSCRIBED[i].max);
    EXPECT_EQ(PARAMS[i].default_, TRANSCRIBED[i].def);
    // Every row has some help text; only the rows in FIXED_HELP have their wording checked.
    EXPECT_FALSE(PARAMS[i].help.empty());
  }
  // Rows are found by name, so the map's sorted order need not follow the table's.
  for (const auto& [name, help] : FIXED_HELP) {
    auto i = Params::index(name);
    ASSERT_TRUE(i) << name;
    EXPECT_EQ(PARAMS[*i].help, help) << name;
  }
}

TEST(ParamTable, AmplifierRowsAreTheAmplifiersOwn) {
  // The amplifier's 22 rows fill indexes 104 to 125 of the instrument's table, each with the same
  // help, bounds and default.
  ASSERT_EQ(std::size(AMP_TRANSCRIBED), tubeverra::AMP_PARAMS.size());
  for (std::size_t k = 0; k < tubeverra::AMP_PARAMS.size(); ++k) {
    const auto& a = tubeverra::AMP_PARAMS[k];
    const AmpRow& t = AMP_TRANSCRIBED[k];
    SCOPED_TRACE(t.name);
    EXPECT_EQ(a.name, t.name);
    EXPECT_EQ(a.help, t.help);
    EXPECT_EQ(a.min, t.min);
    EXPECT_EQ(a.max, t.max);
    EXPECT_EQ(a.default_, t.def);
    // The same row in the instrument's table, rows 104..125.
    auto i = Params::index(a.name);
    ASSERT_TRUE(i);
    // Both ends are inclusive: 104 is amp_on and 125 is cab_mic_place.
    EXPECT_GE(*i, 104u);
    EXPECT_LE(*i, 125u);
    EXPECT_EQ(PARAMS[*i].help, a.help);
    EXPECT_EQ(PARAMS[*i].min, a.min);
    EXPECT_EQ(PARAMS[*i].max, a.max);
    EXPECT_EQ(PARAMS[*i].default_, a.default_);
  }
  // The two tables order the rows differently: amp_tight follows amp_level in the amplifier's.
  EXPECT_EQ(PARAMS[115].name, "amp_tight");
  // Row 115 sits right after amp_bright in the instrument's table; row 14 is its place in the
  // amplifier's own.
  EXPECT_EQ(tubeverra::AMP_PARAMS[14].name, "amp_tight");
}

TEST(ParamTable, PianoRowsNameTheirEngine) {
  // Rows 1 to 31 lie between engine at 0 and string_count at 32.
  for (std::size_t i = 1; i <= 31; ++i) {
    EXPECT_TRUE(PARAMS[i].name.starts_with("pe_")) << PARAMS[i].name;
    EXPECT_TRUE(PARAMS[i].help.starts_with("Piano engine: ")) << PARAMS[i].name;
  }
}

TEST(Params, IndexResolvesAliasesAndIsCaseSensitive) {
  // room and reverb_mix are aliases of reverb_amount, row 136; room_size is an alias of
  // reverb_size, row 138.
  EXPECT_EQ(Params::index("room"), 136u);
  EXPECT_EQ(Params::index("reverb_mix"), 136u);
  EXPECT_EQ(Params::index("room_size"), 138u);
  EXPECT_EQ(Params::index("gain"), 142u);
  // Lookup is exact: case matters, and neither the empty name nor a prefix such as gai finds a
  // row; pattern has no row even though set accepts it.
  EXPECT_EQ(Params::index("Gain"), std::nullopt);
  EXPECT_EQ(Params::index("pattern"), std::nullopt);
  EXPECT_EQ(Params::index(""), std::nullopt);
  EXPECT_EQ(Params::index("gai"), std::nullopt);
}

TEST(Params, DefaultSetIsTheDefaultColumn) {
  Params p;
  // A fresh set holds each row's default, no curves and no piano block.
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) EXPECT_EQ(p.values[i], PARAMS[i].default_);
  EXPECT_TRUE(p.curves.empty());
  EXPECT_FALSE(p.piano);
  EXPECT_EQ(p.get("tuning"), 440.0);
  // get resolves aliases too: room_size reads reverb_size's default.
  EXPECT_EQ(p.get("room_size"), 0.5);
}

TEST(Params, SetChecksTheRangeWithExactMessages) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    double value;
    // The messages print numbers in shortest form (13, 12.5, 0.01) and NaN and the infinities as
    // NaN, inf and -inf; bounds are inclusive, so -40 and 12 pass.
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"gain", 12, nullptr},
      {"gain", -40, nullptr},
      {"gain", 12.5, "parameter 'gain' = 12.5 out of range [-40, 12]"},
      {"gain", 13, "parameter 'gain' = 13 out of range [-40, 12]"},
      {"gain", nan, "parameter 'gain' = NaN out of range [-40, 12]"},
      {"gain", inf, "parameter 'gain' = inf out of range [-40, 12]"},
      {"gain", -inf, "parameter 'gain' = -inf out of range [-40, 12]"},
      {"room", 2, "parameter 'room' = 2 out of range [0, 1]"},
      {"string_hf", 49.5, "parameter 'string_hf' = 49.5 out of range [50, 5000]"},
      {"held_time", 0.01, "parameter 'held_time' = 0.01 out of range [0.05, 2]"},
      {"Gain", 1, "unknown parameter 'Gain' (see `fretverra-cli params`)"},
      {"nonsense", 1, "unknown parameter 'nonsense' (see `fretverra-cli params`)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Params p;
    // An alias is reported under the name given, with its row's range. An unknown name, a case
    // variant included, points at the CLI's params listing.
    verra::Status s = p.set(c.name, c.value);
    if (c.error) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), c.error);
      EXPECT_EQ(p, Params());  // nothing changed
    } else {
      ASSERT_TRUE(s.ok()) << s.error();
      EXPECT_EQ(p.get(c.name), c.value);
    }
  }
}

TEST(Params, PatternIsAcceptedAndIgnored) {
  Params p;
  // set accepts pattern with any value, even NaN or 1e300, and stores it nowhere.
  EXPECT_TRUE(p.set("pattern", std::numeric_limits<double>::quiet_NaN()).ok());
  EXPECT_TRUE(p.set("pattern", 1e300).ok());
  EXPECT_EQ(p, Params());
}

TEST(Params, AliasSetsItsRow) {
  Params p;
  ASSERT_TRUE(p.set("room", 0.3).ok());
  EXPECT_EQ(p.get("reverb_amount"), 0.3);
  ASSERT_TRUE(p.set("room_size", 0.9).ok());
  // Setting through an alias writes the row itself, index 138 for room_size.
  EXPECT_EQ(p.values[138], 0.9);
}

TEST(Params, OutputGainAddsSpaceLevel) {
  Params p;
  ASSERT_TRUE(p.set("gain", -3.5).ok());
  ASSERT_TRUE(p.set("space_level", 2).ok());
  // The output gain is the sum: -3.5 + 2 = -1.5 dB.
  EXPECT_EQ(p.output_gain_db(), -1.5);
}

TEST(Params, IterPairsNamesWithValuesInTableOrder) {
  Params p;
  ASSERT_TRUE(p.set("dynamics", 30).ok());
  // iter lists every row in table order, paired with its current value.
  auto pairs = p.iter();
  ASSERT_EQ(pairs.size(), PARAM_COUNT);
  EXPECT_EQ(pairs.front().first, "engine");
  EXPECT_EQ(pairs.back().first, "dynamics");
  EXPECT_EQ(pairs.back().second, 30.0);
}

// Packs eight bar values in order; the curve text's errors name them C1 to C8.
Bars bars(double a, double b, double c, double d, double e, double f, double g, double h) {
  return Bars{a, b, c, d, e, f, g, h};
}

TEST(Curves, BarsAreCheckedAgainstTheSlidersRange) {
  Params p;
  // A bar may move the knob by at most the slider's span, max − min: 5000 − 50 = 4950 for
  // string_hf, in either direction.
  EXPECT_TRUE(p.set_curve("string_hf", bars(4950, 0, 0, 0, 0, 0, 0, -4950)).ok());
  // 4950.001 exceeds the span by far more than the tiny allowance, so it is refused.
  verra::Status s = p.set_curve("string_hf", bars(0, 0, 4950.001, 0, 0, 0, 0, 0));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "curve of 'string_hf': a bar beyond the slider's range of 4950");
  // The failed call left the first curve as it was.
  ASSERT_EQ(p.curves.size(), 1u);
  EXPECT_EQ(p.curves[0].bars[0], 4950);

  // A NaN bar fails the same check; pluck_soft's span is 1 − 0 = 1.
  s = p.set_curve("pluck_soft", bars(0, 0, 0, std::nan(""), 0, 0, 0, 0));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "curve of 'pluck_soft': a bar beyond the slider's range of 1");
  // Within the 1e-9 allowance.
  EXPECT_TRUE(p.set_curve("pluck_soft", bars(1 + 0.5e-9, 0, 0, 0, 0, 0, 0, 0)).ok());
}

TEST(Curves, OnlyTheCurveKnobsTakeOne) {
  Params p;
  // Only four knobs take a curve; an alias such as room and a case variant of a curve knob get the
  // same refusal, which lists them.
  for (const char* name : {"gain", "room", "String_hf"}) {
    verra::Status s = p.set_curve(name, bars(1, 0, 0, 0, 0, 0, 0, 0));
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), std::string("'") + name +
                             "' takes no curve (those that do: string_sustain, string_hf, "
                             "pluck_soft, pluck_point)");
  }
  // Refused calls add nothing to the curve list.
  EXPECT_TRUE(p.curves.empty());
}

TEST(Curves, KeptSortedAndZeroBarsRemove) {
  Params p;
  // pluck_point (row 51) is added before string_sustain (row 35), yet the list ends up sorted by
  // row.
  ASSERT_TRUE(p.set_curve("pluck_point", bars(0.1, 0, 0, 0, 0, 0, 0, 0)).ok());
  ASSERT_TRUE(p.set_curve("string_sustain", bars(1, 0, 0, 0, 0, 0, 0, 0)).ok());
  ASSERT_EQ(p.curves.size(), 2u);
  EXPECT_EQ(p.curves[0].index, 35u);
  EXPECT_EQ(p.curves[1].index, 51u);
  // A second curve for a knob replaces its first.
  ASSERT_TRUE(p.set_curve("pluck_point", bars(0, 0.2, 0, 0, 0, 0, 0, 0)).ok());
  ASSERT_EQ(p.curves.size(), 2u);
  EXPECT_EQ(p.curves[1].bars[1], 0.2);
  // An all-zero set of bars removes the knob's curve instead of storing it.
  ASSERT_TRUE(p.set_curve("string_sustain", Bars{}).ok());
  ASSERT_EQ(p.curves.size(), 1u);
  EXPECT_EQ(p.curves[0].index, 51u);
  // Curves never touch values.
  EXPECT_EQ(p.values, Params().values);
}

TEST(Curves, TextForm) {
  // The text form is knob=b1,...,b8. Spaces may surround the name and each number, and numbers may
  // carry a sign, start with a dot or use an exponent. An empty field after the eighth is an
  // invalid number rather than a ninth bar. inf and NaN parse but then fail the range check.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"pluck_soft = 0,0,0,0.1,0.2,0,0,0", nullptr},
      {" pluck_point=+1e-2, .5e-1 ,0,0,0,0,0,-0.01", nullptr},
      {"pluck_soft=1,2,3", "a curve has 8 bars (C1 to C8): 'pluck_soft=1,2,3'"},
      {"pluck_soft=1,2,3,4,5,6,7,8,9",
       "a curve has 8 bars (C1 to C8): 'pluck_soft=1,2,3,4,5,6,7,8,9'"},
      {"pluck_soft=1,2,3,4,5,6,7,8,", "invalid number in 'pluck_soft=1,2,3,4,5,6,7,8,'"},
      {"pluck_soft=1,2,x,4,5,6,7,8", "invalid number in 'pluck_soft=1,2,x,4,5,6,7,8'"},
      {"pluck_soft=", "invalid number in 'pluck_soft='"},
      {"pluck_soft", "expected knob=b1,...,b8, got 'pluck_soft'"},
      {"pluck_soft=inf,0,0,0,0,0,0,0",
       "curve of 'pluck_soft': a bar beyond the slider's range of 1"},
      {"pluck_soft=NaN,0,0,0,0,0,0,0",
       "curve of 'pluck_soft': a bar beyond the slider's range of 1"},
      {"gain=0,0,0,0,0,0,0,0",
       "'gain' takes no curve (those that do: string_sustain, string_hf, pluck_soft, pluck_point)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Params p;
    verra::Status s = p.apply_curve(c.text);
    if (c.error) {
      ASSERT_FALSE(s.ok());
      EXPECT_EQ(s.error(), c.error);
      // A rejected text leaves no curve behind.
      EXPECT_TRUE(p.curves.empty());
    } else {
      ASSERT_TRUE(s.ok()) << s.error();
      ASSERT_EQ(p.curves.size(), 1u);
    }
  }
  Params p;
  ASSERT_TRUE(p.apply_curve("pluck_soft = 0,0,0,0.1,0.2,0,0,0").ok());
  // pluck_soft is row 52, and its bars are stored as parsed.
  EXPECT_EQ(p.curves[0].index, 52u);
  EXPECT_EQ(p.curves[0].bars, bars(0, 0, 0, 0.1, 0.2, 0, 0, 0));
  ASSERT_TRUE(p.apply_curve("pluck_point=+1e-2, .5e-1 ,0,0,0,0,0,-0.01").ok());
  EXPECT_EQ(p.curves[0].index, 51u);  // pluck_point sorts before pluck_soft
  // +1e-2 and .5e-1 read as 0.01 and 0.05.
  EXPECT_EQ(p.curves[0].bars, bars(0.01, 0.05, 0, 0, 0, 0, 0, -0.01));
}

TEST(Curves, AtKeyInterpolatesBetweenAnchorsAndClamps) {
  Params p;
  // at_key adds each knob's bar for the key to its value, then clamps the sum to the row's range.
  // Bars are anchored at the C keys (C1 = 24, C4 = 60, C5 = 72, C8 = 108), interpolated between
  // neighbouring anchors and held flat outside C1 to C8.
  ASSERT_TRUE(p.set("string_sustain", 10).ok());
  // C4 = 1, C5 = 3; C1 = 0.5, C8 = 4.
  ASSERT_TRUE(p.set_curve("string_sustain", bars(0.5, 0, 0, 1, 3, 0, 0, 4)).ok());
  // The default 0.18, moved by +0.4 at C1 and -0.4 at C8, reaches both ends of pluck_point's range
  // [0.03, 0.5].
  ASSERT_TRUE(p.set_curve("pluck_point", bars(0.4, 0, 0, 0, 0, 0, 0, -0.4)).ok());
  // The piano block must come out of at_key as the same pointer.
  p.piano = std::make_shared<const nlohmann::json>(nlohmann::json{{"voicing", "steel"}});

  // At key 66 both pluck_point bars around it are 0, which leaves the default 0.18.
  struct Case {
    int key;
    double sustain;
    double point;
  } cases[] = {
      {66, 12, 0.18},   // halfway from 60 to 72
      {60, 11, 0.18},   // on an anchor
      {20, 10.5, 0.5},  // below C1: C1's bar; 0.18 + 0.4 clamped to 0.5
      {0, 10.5, 0.5},  {24, 10.5, 0.5}, {108, 14, 0.03},  // C8's bar; 0.18 - 0.4 clamped to 0.03
      {120, 14, 0.03}, {127, 14, 0.03},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    Params k = p.at_key(std::uint8_t(c.key));
    EXPECT_DOUBLE_EQ(k.get("string_sustain"), c.sustain);
    EXPECT_DOUBLE_EQ(k.get("pluck_point"), c.point);
    // The per-key set carries no curves, since they are already applied.
    EXPECT_TRUE(k.curves.empty());
    EXPECT_EQ(k.piano, p.piano);
    EXPECT_EQ(k.get("gain"), p.get("gain"));
  }
  // Clamped to the top of the row's range.
  ASSERT_TRUE(p.set("string_sustain", 29).ok());
  // Key 100 is a third of the way from C7 (96, bar 0) to C8 (108, bar 4), so 29 + 1.33 = 30.33,
  // clamped to string_sustain's maximum of 30.
  EXPECT_EQ(p.at_key(100).get("string_sustain"), 30.0);
}

TEST(Params, CopiesShareThePianoBlockButNotValues) {
  Params a;
  a.piano =
      std::make_shared<const nlohmann::json>(nlohmann::json::parse(R"({"params":{"strike":3}})"));
  Params b = a;
  // A copy shares the one piano object, while its values and curves change independently, as the
  // checks on a show.
  EXPECT_EQ(a.piano.get(), b.piano.get());
  ASSERT_TRUE(b.set("gain", -6).ok());
  ASSERT_TRUE(b.set_curve("string_hf", bars(10, 0, 0, 0, 0, 0, 0, 0)).ok());
  EXPECT_EQ(a.get("gain"), 0.0);
  EXPECT_TRUE(a.curves.empty());
  // The block has two owners, a and b.
  EXPECT_EQ(a.piano.use_count(), 2);
}

TEST(Params, DebugText) {
  Params p;
  std::string t = p.debug_text();
  // Every value is printed in table order with at least one decimal, 0.0 or 4500.0, starting from
  // engine, pe_voicing and pe_strike.
  EXPECT_TRUE(t.starts_with("Params { values: [0.0, 0.0, 1.2, 0.5, 0.0, 0.6, 4500.0, "));
  EXPECT_NE(t.find(", -21.99, "), std::string::npos);
  EXPECT_NE(t.find(", 440.0, "), std::string::npos);
  // With no curves and no piano block, the text ends with an empty list and None.
  EXPECT_TRUE(t.ends_with(", 0.0, 0.0, 0.0], curves: [], piano: None }"));

  ASSERT_TRUE(p.set("pluck_spread", 0.00001).ok());
  ASSERT_TRUE(p.set_curve("pluck_soft", bars(0, 0, 0, 0.1, 0.2, 0, 0, -1)).ok());
  ASSERT_TRUE(p.set_curve("string_sustain", bars(1, 0, 0, 0, 0, 0, 0, 0)).ok());
  p.piano = std::make_shared<const nlohmann::json>(
      nlohmann::json::parse(R"({"voicing":"nylon","params":{"strike":3.5}})"));
  t = p.debug_text();
  // A small value is printed in exponent form, 1e-5.
  EXPECT_NE(t.find(", 1e-5, "), std::string::npos);
  // Curves print as (row, bars) pairs in row order, string_sustain's 35 before pluck_soft's 52,
  // whatever order they were set in.
  EXPECT_NE(t.find("curves: [(35, [1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0]), "
                   "(52, [0.0, 0.0, 0.0, 0.1, 0.2, 0.0, 0.0, -1.0])]"),
            std::string::npos);
  // The piano block prints as compact JSON with its keys sorted, params before voicing, which is
  // nlohmann::json's default object order.
  EXPECT_TRUE(t.ends_with(R"(, piano: Some({"params":{"strike":3.5},"voicing":"nylon"}) })")) << t;

  // Equal sets give equal texts, whether or not the blocks are one object.
  Params q = p;
  q.piano = std::make_shared<const nlohmann::json>(
      nlohmann::json::parse(R"({"params":{"strike":3.5},"voicing":"nylon"})"));
  // Equality and the text compare the piano block by content, so a separate but equal JSON object
  // still matches.
  EXPECT_EQ(p, q);
  EXPECT_EQ(p.debug_text(), q.debug_text());
  ASSERT_TRUE(q.set("gain", 1).ok());
  // A changed value shows up in the text.
  EXPECT_NE(p.debug_text(), q.debug_text());
}

// The piano engine's knobs of the instrument's table stand for rows of the piano's own table:
// same range and default (pe_voicing picks a guitar and has no twin).
TEST(Params, PianoRowsHaveTwinsInThePianoTable) {
  // The 31 pe_ rows minus pe_voicing give 30 twins, each found by stripping the three-character
  // prefix.
  int twins = 0;
  for (const ParamSpec& row : PARAMS) {
    if (!row.name.starts_with("pe_") || row.name == "pe_voicing") continue;
    std::string_view twin = row.name.substr(3);
    // The piano table has its own index lookup, apart from the instrument's.
    std::optional<std::size_t> i = ivorykit::params::Params::index(twin);
    ASSERT_TRUE(i.has_value()) << row.name;
    const ParamSpec& p = ivorykit::params::PARAMS[*i];
    EXPECT_EQ(p.name, twin);
    EXPECT_EQ(p.min, row.min) << row.name;
    EXPECT_EQ(p.max, row.max) << row.name;
    EXPECT_EQ(p.default_, row.default_) << row.name;
    ++twins;
  }
  EXPECT_EQ(twins, 30);
}

TEST(ParamsDeath, GetOfAnUnknownNameStops) {
  Params p;
  // get with a name that has no row stops the process with this message, whereas set returns an
  // error status.
  EXPECT_DEATH((void)p.get("no_such_knob"), "unknown param no_such_knob");
}

}  // namespace
}  // namespace fretverra_core::params
