// The piano knobs the note model reads, with their table rows found once per process: a strike
// reads dozens of them, and a name search per read would cost more than the arithmetic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "piano/params/params.h"

namespace ivorykit::model {

// X(identifier, table name)
#define IVORYKIT_KNOBS(X)                                                                                      \
  X(size, "size")                                                                                              \
  X(hammer_weight, "hammer_weight")                                                                            \
  X(build_model, "build_model") X(hardness, "hardness") X(                                                     \
      velocity_brightness, "velocity_brightness") X(dynamic_range, "dynamic_range")                            \
      X(unison, "unison") X(sustain, "sustain") X(prompt_ratio, "prompt_ratio") X(                             \
          prompt_model, "prompt_model") X(aftersound, "aftersound") X(phantom, "phantom")                      \
          X(body_vary, "body_vary") X(pick_tau, "pick_tau") X(pick_short, "pick_short") X(                     \
              pluck_rise, "pluck_rise") X(pluck_phase, "pluck_phase") X(hf_tilt, "hf_tilt")                    \
              X(air_q, "air_q") X(body_q, "body_q") X(thump_air, "thump_air") X(knock, "knock") X(             \
                  stereo_spread, "stereo_spread") X(width, "width")                                            \
                  X(strike_position, "strike_position") X(hammer_noise, "hammer_noise") X(                     \
                      attack, "attack") X(onset, "onset") X(transient, "transient")                            \
                      X(irregularity, "irregularity") X(hf_ceiling, "hf_ceiling") X(                           \
                          hf_sustain, "hf_sustain") X(hf_register, "hf_register")                              \
                          X(decay_register, "decay_register") X(polarization, "polarization") X(               \
                              phase_scatter,                                                                   \
                              "phase_scatter") X(key_phases,                                                   \
                                                 "key_phases") X(residual,                                     \
                                                                 "residual") X(hammer_model,                   \
                                                                               "hammer_model")                 \
                              X(tone_match,                                                                    \
                                "tone_match") X(purity, "purity")                                              \
                                  X(between_keys, "between_keys") X(purity_model, "purity_model") X(           \
                                      beating,                                                                 \
                                      "beating") X(beat_model,                                                 \
                                                   "beat_model") X(ring_model, "ring_model")                   \
                                      X(ring_tone, "ring_tone") X(                                             \
                                          hardness_model,                                                      \
                                          "hardness_model") X(treble_fall, "treble_fall")                      \
                                          X(treble_motion, "treble_motion") X(impact, "impact") X(             \
                                              measured_strike, "measured_strike") X(strike,                    \
                                                                                    "strike")                  \
                                              X(even_tone, "even_tone") X(                                     \
                                                  even_keys,                                                   \
                                                  "even_keys") X(strike_level, "strike_level")                 \
                                                  X(unison_strike, "unison_strike") X(                         \
                                                      bell,                                                    \
                                                      "bel"                                                    \
                                                      "l") X(ping,                                             \
                                                             "ping") X(regulation, "regulation")               \
                                                      X(regulation_model, "regulation_model")                  \
                                                          X(velocity_curve, "velocity_curve") X(               \
                                                              una_corda,                                       \
                                                              "una_corda") X(tuning, "tuning")                 \
                                                              X(stretch, "stretch") X(                         \
                                                                  treble_taper,                                \
                                                                  "treble_taper")                              \
                                                                  X(bass_taper, "bass_taper") X(               \
                                                                      damper,                                  \
                                                                      "dampe"                                  \
                                                                      "r") X(top_dampers,                      \
                                                                             "top_dampers")                    \
                                                                      X(damper_scale, "damper_"                \
                                                                                      "scale") X(              \
                                                                          seed,                                \
                                                                          "se"                                 \
                                                                          "e"                                  \
                                                                          "d") X(character,                    \
                                                                                 "character")                  \
                                                                          X(variation, "variatio"              \
                                                                                       "n") X(                 \
                                                                              variation_seed,                  \
                                                                              "variati"                        \
                                                                              "on_"                            \
                                                                              "seed") X(seed_knobs,            \
                                                                                        "seed_"                \
                                                                                        "knobs")               \
                                                                              X(seed_range,                    \
                                                                                "seed_range") X(seed_spread,   \
                                                                                                "seed_spread") \
                                                                                  X(seed_depth,                \
                                                                                    "seed_"                    \
                                                                                    "depth") X(seed_texture,   \
                                                                                               "s"             \
                                                                                               "e"             \
                                                                                               "e"             \
                                                                                               "d"             \
                                                                                               "_"             \
                                                                                               "t"             \
                                                                                               "e"             \
                                                                                               "x"             \
                                                                                               "t"             \
                                                                                               "u"             \
                                                                                               "r"             \
                                                                                               "e")            \
                                                                                      X(key_variation,         \
                                                                                        "key_"                 \
                                                                                        "variatio"             \
                                                                                        "n") X(attractor,      \
                                                                                               "a"             \
                                                                                               "t"             \
                                                                                               "t"             \
                                                                                               "r"             \
                                                                                               "a"             \
                                                                                               "c"             \
                                                                                               "t"             \
                                                                                               "o"             \
                                                                                               "r")            \
                                                                                          X(template_,         \
                                                                                            "temp"             \
                                                                                            "lat"              \
                                                                                            "e")

// The X-macro gives the ids values 0, 1, 2, … in list order, so a knob's integer is its index in
// KNOB_NAMES and in knob_row's table; std::uint8_t holds at most 256 knobs. Adjacent string
// literals in the list join into one name at compile time. Adding a knob takes one X entry, whose
// name must be a row of params::PARAMS.
enum class Knob : std::uint8_t {
#define IVORYKIT_KNOB_ID(id, name) id,
  IVORYKIT_KNOBS(IVORYKIT_KNOB_ID)
#undef IVORYKIT_KNOB_ID
};

// The same list expanded for names, in the same order as the ids; the array's size and element
// type are deduced from the entries.
inline constexpr std::array KNOB_NAMES{
#define IVORYKIT_KNOB_NAME(id, name) std::string_view(name),
    IVORYKIT_KNOBS(IVORYKIT_KNOB_NAME)
#undef IVORYKIT_KNOB_NAME
};

// The table row of a knob; the rows are found on the first call (a name missing from the table
// stops the program with "unknown param NAME", as the name search does).
std::size_t knob_row(Knob k);

// A knob's value in a parameter set: the same value as Params::get of its name.
inline double knob(const params::Params& p, Knob k) { return p.values[knob_row(k)]; }

}  // namespace ivorykit::model
