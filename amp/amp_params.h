// The amplifier's own parameter table: 22 named values with their help texts, ranges and
// defaults. The instrument's parameter table repeats these rows (in its own order) and takes
// their texts from here.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tubeverra {

// One row of the table: the name callers look it up by, its help text, and its range and default.
// In every row min <= default <= max.
struct AmpParam {
  std::string_view name;
  std::string_view help;
  double min;
  double max;
  double default_;
};

// The array's length. A row beyond it fails to compile, while too few rows would leave a trailing
// row with an empty name and text.
inline constexpr std::size_t AMP_PARAM_COUNT = 22;

// Choices such as amp_voice, cab_speakers, cab_back and cab_mic are numbered from 0 and held as
// doubles like the rest. amp_on defaults to 0, so the amp is off unless asked for.
inline constexpr std::array<AmpParam, AMP_PARAM_COUNT> AMP_PARAMS{{
    {"amp_on", "The amp and its cabinet: 1 = on; 0 = the instrument as it is, nothing done to it",
     0, 1, 0},
    {"amp_voice",
     "The amp's circuit: 0 Clean, 1 Warm combo, 2 Crunch, 3 High gain, 4 Bass tube, 5 Bass clean",
     0, 5, 0},
    {"amp_gain",
     "Gain: the preamp's volume control (more = more distortion; the level stays matched)", 0, 10,
     5},
    {"amp_bass", "The tone stack's bass", 0, 10, 5},
    {"amp_middle", "The tone stack's middle", 0, 10, 5},
    {"amp_treble", "The tone stack's treble", 0, 10, 5},
    {"amp_presence", "Presence: the power amp's feedback eased in the highs", 0, 10, 5},
    {"amp_resonance", "Resonance: the power amp's feedback eased in the lows", 0, 10, 5},
    {"amp_master",
     "Master: the volume before the power amp (more = the power tubes driven harder; the level "
     "stays matched)",
     0, 10, 5},
    {"amp_sag",
     "Sag: the rectifier, 0 = silicon diodes, firm; 1 = a soft tube rectifier, the supply giving "
     "way under loud playing",
     0, 1, 0.4},
    {"amp_bright",
     "Bright: the capacitor across the gain control (the highs past it, most at low gain)", 0, 1,
     0},
    {"amp_input",
     "Input: 0 = standard (1 megohm); 1 = high (10 megohm), for a piezo pickup's full low end", 0,
     1, 0},
    {"amp_di",
     "DI: the instrument's direct signal blended with the miked cabinet (0 = all cabinet, 1 = all "
     "direct), at equal loudness",
     0, 1, 0},
    {"amp_level", "The amp's level, dB, on top of its matched loudness", -24, 12, 0},
    {"amp_tight",
     "Tight: a low cut ahead of the amp, Hz (0 = off), as a pedal in front of a high-gain amp", 0,
     1000, 0},
    {"cab_speakers",
     "The cabinet: 0 1x8, 1 1x10, 2 1x12, 3 2x10, 4 2x12, 5 4x10 bass, 6 4x12, 7 1x15 bass, 8 "
     "8x10 bass",
     0, 8, 2},
    {"cab_size", "The box's size against the usual for its speakers: bigger, deeper", 0.6, 1.6, 1},
    {"cab_back", "The back: 0 = as usual for the cabinet, 1 closed, 2 open, 3 ported", 0, 3, 0},
    {"cab_cone",
     "The speaker's cone: 0 soft and damped, smooth; 1 stiff and light, bright and lively", 0, 1,
     0.5},
    {"cab_mic", "The microphone: 0 dynamic, 1 ribbon, 2 condenser", 0, 2, 0},
    {"cab_mic_distance", "The microphone's distance from the grille, cm", 1, 30, 3},
    {"cab_mic_place",
     "Where the microphone points: 0 the cone's centre (bright) to 1 its edge (dark)", 0, 1, 0.3},
}};

// The row of a name, for tables built at compile time; a name that is no row fails to compile.
consteval const AmpParam& amp_param(std::string_view name) {
  // A linear search at compile time; if two rows shared a name, the first would win.
  for (const AmpParam& p : AMP_PARAMS)
    if (p.name == name) return p;
  // Reaching the throw in a consteval function makes the call no constant expression, so an
  // unknown name stops the build; nothing is thrown while running.
  throw "no amplifier parameter of that name";
}

}  // namespace tubeverra
