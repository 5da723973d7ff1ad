// The parameter table: 145 rows of name, help text, range and default, and the rows named in
// code, found when the code compiles.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "amp/amp_params.h"
#include "base/param_rows.h"

namespace fretverra_core::params {

// One row of the parameter table.
using verra::ParamSpec;

// The array below must list exactly this many rows. An extra initialiser does not compile. A
// missing one leaves a trailing row value-initialised, with an empty name, which table_is_sound
// rejects. Params::values has one slot per row, so this count sizes both the table and every value
// span. value_of and value_at assert a span's length against it, and the section comments in the
// table (0, 1-31 up to 142-144) number the rows against it. Adding or removing a row therefore
// means changing this count, and it moves every later row's index.
inline constexpr std::size_t PARAM_COUNT = 145;

namespace table {

// The amplifier and cabinet rows come from the amplifier's own table, texts included.
consteval ParamSpec amp(std::string_view name) {
  // Evaluated when the code compiles, because the function is consteval. Each amplifier and
  // cabinet row copies its name, help, range and default from the amplifier's entry. A change of
  // text or range there changes the row here, and table_is_sound checks these rows like any other.
  const tubeverra::AmpParam& a = tubeverra::amp_param(name);
  // The fields go in the order every literal row uses: name, help, min, max, default. For example,
  // the tuning row with 415, 466, 440 has a range of 415 to 466 Hz and a default of 440.
  return ParamSpec{a.name, a.help, a.min, a.max, a.default_};
}

}  // namespace table

// The table; position i is position i of Params::values.
inline constexpr std::array<ParamSpec, PARAM_COUNT> PARAMS{{
    // 0: which engine plays
    {"engine",
     "Which engine plays: 0 = the plucked strings (the basses'), 1 = KeyVerra's strings with a "
     "pluck, its own knobs in the preset's \"piano\" block",
     0, 1, 0},
    // 1-31: the piano engine's own knobs when it plays with a pluck
    {"pe_voicing",
     "Piano engine: the measured guitar it plays (0 = the preset's own, 1 = electric, 2 = steel, "
     "3 = nylon)",
     0, 3, 0},
    {"pe_strike",
     "Piano engine: how fast a note drops right after the pluck (1 = 1.7 times as fast as "
     "recorded)",
     0, 4, 1.2},
    {"pe_hardness",
     "Piano engine: hardness of what strikes the string, soft and warm (0) to hard and bright (1)",
     0, 1, 0.5},
    {"pe_presence", "Piano engine: a broad lift or cut around 2.5 kHz, dB; 0 = untouched", -6, 12,
     0},
    {"pe_purity", "Piano engine: evens out each note's partials (0 = as measured, 1 = smooth)", 0,
     1, 0.6},
    {"pe_hf_ceiling",
     "Piano engine: frequency (Hz) above which the strings' loss stops growing; 0 = off", 0, 12000,
     4500},
    {"pe_pluck_phase", "Piano engine: 1 = a plucked note's partials start in step; 0 = scattered",
     0, 1, 0},
    {"pe_pluck_rise",
     "Piano engine: rise time of a plucked note, ms; 0 = from the width of the finger or pick", 0,
     10, 0},
    {"pe_phase_scatter",
     "Piano engine: how much the body scrambles the phases of the upper partials (0 = not at all)",
     0, 1, 0.8},
    {"pe_velocity_curve",
     "Piano engine: velocity response (above 0 a lighter touch, below 0 a harder one; 0 = "
     "straight)",
     -1, 1, -0.6},
    {"pe_sustain",
     "Piano engine: how slowly the ring (the slow stage of the decay) dies; 0 = no ring", 0, 2.5,
     0.45},
    {"pe_hf_sustain",
     "Piano engine: how long the high partials ring, against the measured (1 = as measured)", 0.25,
     4, 1},
    {"pe_hf_tilt",
     "Piano engine: the high partials' ring by register, times 2^tilt per octave from E4; 0 = "
     "the same everywhere",
     -2, 2, 0},
    {"pe_beating", "Piano engine: depth of the slow beating within each note (0 = none)", 0, 1,
     0.5},
    {"pe_prompt_ratio", "Piano engine: how many times faster the first fall is than the long tail",
     1.5, 14, 5},
    {"pe_aftersound", "Piano engine: level of the slow tail under the first sound, dB", -36, -6,
     -21.99},
    {"pe_polarization",
     "Piano engine: pitch spread between a string's two directions of vibration, cents; 0 = none",
     0, 6, 2},
    {"pe_residual",
     "Piano engine: 1 = the measured pick and finger noise at the start of each note; 0 = a noise "
     "made by rule",
     0, 1, 1},
    {"pe_hammer_noise",
     "Piano engine: level of the pick or finger noise at the start of each note (0 = none)", 0, 1,
     0.5},
    {"pe_pick_short",
     "Piano engine: the pick noise made this many times shorter than measured (1 = as measured)",
     0.25, 16, 1},
    {"pe_pick_tau",
     "Piano engine: the pick noise as a tap with this time constant, ms; 0 = its measured course",
     0, 30, 0},
    {"pe_pick_body",
     "Piano engine: share of the pick or finger noise sent through the body (0 = none)", 0, 1, 0},
    {"pe_knock", "Piano engine: level of the thump at the start of each note (0 = none)", 0, 1,
     0.35},
    {"pe_thump_air",
     "Piano engine: the thump's air resonance against its other body modes, dB; 0 = even", -30, 6,
     0},
    {"pe_body_q",
     "Piano engine: how long the thump's body modes ring, as a factor on the measured (1 = as "
     "measured)",
     0.1, 2, 1},
    {"pe_body_vary",
     "Piano engine: how much the thump's body modes vary from pluck to pluck, dB; 0 = the same "
     "every time",
     0, 12, 3},
    {"pe_body", "Piano engine: amount of body resonance (0 = none)", 0, 1, 0.45},
    {"pe_body_low",
     "Piano engine: share of the strings' sound below 300 Hz that rings the body (0 = none)", 0, 1,
     0},
    {"pe_air_mode", "Piano engine: the body's air resonance against its other modes, dB; 0 = even",
     -30, 6, 0},
    {"pe_filter_q",
     "Piano engine: how long the body's measured modes ring, as a factor (1 = as measured)", 0.1, 2,
     1},
    {"pe_air_q",
     "Piano engine: how long the body's air resonance rings, as a factor (0 = as the other modes)",
     0, 6, 0},
    // 32-48: the strings
    {"string_count", "Number of strings (a guitar has 6, a bass 4)", 1, 10, 6},
    {"string_low",
     "The lowest open string as a MIDI note (40 = a guitar's low E, 28 = a bass's low E)", 16, 60,
     40},
    {"string_third",
     "Which string, counting from 1 at the lowest, is tuned a major third above the one under it "
     "(the others are a fourth apart); 0 = all fourths",
     0, 10, 5},
    {"string_sustain",
     "How long the strings ring: the ring time of the low partials to -60 dB, seconds (higher "
     "partials die sooner, see String HF)",
     0.2, 30, 6},
    {"string_hf",
     "String HF: the frequency (Hz) at which a partial rings half as long as the string sustain "
     "says; higher = brighter, longer-ringing highs",
     50, 5000, 1000},
    {"string_plain_sustain",
     "Ring time of the plain (unwound) strings, seconds to -60 dB; 0 = the same as the string "
     "sustain",
     0, 60, 0},
    {"string_plain_hf",
     "String HF of the plain strings, Hz: where their partials ring half as long; 0 = the same as "
     "the string HF",
     0, 100000, 0},
    {"string_plain_knee",
     "Plain strings: below this frequency (Hz) their partials ring longer, twice as long at it; "
     "0 = off",
     0, 10000, 0},
    {"string_plain_bend",
     "Plain strings: above this frequency (Hz) their ring time falls away steeply, to half at it; "
     "0 = off",
     0, 20000, 0},
    {"string_wound_bend",
     "Wound strings: above this frequency (Hz) their ring time falls away steeply, to half at it; "
     "0 = off",
     0, 20000, 0},
    {"string_life",
     "String life: how much each partial's two vibrations differ in pitch and decay, as on fresh "
     "strings; 0 = plain, lifeless partials",
     0, 1, 0},
    {"string_stiffness",
     "The strings' stiffness, which pulls the upper partials sharp (inharmonicity); 0 = perfectly "
     "flexible strings",
     0, 100, 8},
    {"string_polar",
     "Detune between a string's two directions of vibration, cents: a slow beat in the tone; 0 = "
     "none",
     0, 5, 0.6},
    {"string_double",
     "Share of each partial that dies at a second rate, as real strings do (a fast first fall, a "
     "long tail); 0 = one decay",
     0, 1, 0.35},
    {"string_release", "How long a released note takes to die away, seconds", 0.02, 3, 0.15},
    {"string_wound", "How many strings are wound, counting from the lowest", 0, 10, 4},
    {"string_scale",
     "Scale length: the open strings' vibrating length, metres (about 0.65 on a guitar)", 0.4, 1.2,
     0.65},
    // 49-75: the hand and the pluck
    {"hand_position",
     "The fret where the fretting hand starts; notes are played near where the hand is", 0, 12, 0},
    {"finger_noise",
     "Level of the finger noises: squeaks of a hand sliding on wound strings and the tick of a "
     "finger leaving a fret (0 = none)",
     0, 1, 0.5},
    {"pluck_point",
     "Where the string is plucked, as a share of its length from the bridge (0.5 = the middle): "
     "nearer the bridge is brighter",
     0.03, 0.5, 0.18},
    {"pluck_soft",
     "Width of the plucking finger or pick: 0 = a thin, hard pick (bright) to 1 = a broad "
     "fingertip (round)",
     0, 1, 0.6},
    {"pluck_flesh",
     "Frequency (Hz) above which the flesh of the finger rounds off the pluck's highs steeply; 0 "
     "= off",
     0, 10000, 0},
    {"pick_attack",
     "Level of a pick's short, bright burst at the start of each note, against the note (0 = none)",
     0, 12, 0},
    {"pick_attack_hz", "Centre frequency of the pick attack's burst, Hz", 1000, 8000, 2500},
    {"pick_attack_ms", "How long the pick attack's burst lasts, ms to -60 dB", 10, 400, 100},
    {"pluck_place_vary",
     "How far the pluck point wanders from note to note, as a share of the string's length; 0 = "
     "always the same place",
     0, 0.1, 0},
    {"held_cents",
     "How far a held note's pitch drifts, cents (a player's hand is never quite still); 0 = steady",
     0, 10, 0.6},
    {"held_time", "How quickly a held note's pitch and level drift: the drift's time, seconds",
     0.05, 2, 0.4},
    {"held_level_db", "How far a held note's level drifts, dB; 0 = steady", 0, 12, 0},
    {"pluck_spread",
     "How far the pluck is smeared along the string, as a share of its length: fills in the gaps "
     "a sharp pluck point leaves in the tone; 0 = an exact point",
     0, 0.05, 0},
    {"low_fast",
     "Share of the low partials (up to 250 Hz, none from 500 Hz) that die away quickly after the "
     "pluck; 0 = none",
     0, 0.95, 0},
    {"low_fast_ms", "How quickly that share of the low partials dies away, ms to -60 dB", 30, 2000,
     300},
    {"rattle", "Level of the string rattling against the frets, dB; -80 = none", -80, 0, -80},
    {"rattle_ms", "How long the fret rattle lasts, ms", 30, 4000, 150},
    {"pluck_rise",
     "Rise time of each pluck, ms: how long the string takes to leave the finger; 0 = at once", 0,
     60, 0},
    {"pluck_from_rest",
     "1 = the string is held aside and let go from rest (each partial starts at the top of its "
     "swing); 0 = it is set moving by the pluck",
     0, 1, 0},
    {"pluck_vary",
     "How much each pluck differs from the last in place, level and softness, as a player's do; "
     "0 = every pluck alike",
     0, 1, 0.5},
    {"vibrato_grow", "How long a vibrato takes to reach its full depth, seconds", 0.3, 4, 1.2},
    {"pluck_dynamics",
     "How much the tone follows the velocity: harder plucks brighter, softer ones rounder; 0 = "
     "only the level changes",
     0, 1, 0.5},
    {"strum_spread",
     "Time a strum takes across the strings, ms, at a medium velocity (harder strums are quicker)",
     0, 150, 30},
    {"strum_fall", "How much softer the last string of a strum is than the first, dB", 0, 12, 3},
    {"keyboard_mode",
     "Keyboard mode (the Keys switch on each layer's card): 1 = every key its own note, as on a "
     "keyboard, none stopped by another on its string (each still on the string and fret that "
     "gives its tone); 0 = one note a string, as on a guitar",
     0, 1, 0},
    {"let_ring_lift",
     "1 = when a new chord begins, the fingers of the old one lift and its notes stop, as a "
     "player's do; 0 = they ring on",
     0, 1, 0},
    {"pitch_glide",
     "How sharp a hard pluck starts before it settles into tune, cents at full velocity; 0 = none",
     0, 40, 6},
    // 76-103: the pickup and the body
    {"pickup_mix",
     "Share of the sound heard through the magnetic pickup; the rest is the strings' own sound "
     "(1 = all pickup)",
     0, 1, 1},
    {"pickup_point",
     "Where the pickup sits, as a share of the string's length from the bridge: nearer the bridge "
     "is thinner and brighter",
     0.02, 0.5, 0.12},
    {"pickup_hz", "The pickup's resonance peak, Hz", 800, 12000, 3500},
    {"pickup_q", "How sharp the pickup's resonance peak is (Q)", 0.2, 8, 2},
    {"body_mix",
     "Share of the sound that comes through the instrument's body (an acoustic's box); 0 = no "
     "body",
     0, 1, 0},
    {"body_air", "Frequency of the body's air resonance (the sound hole), Hz", 50, 150, 100},
    {"body_air_level", "Level of the body's air resonance (1 = usual)", 0, 2, 1},
    {"body_reflex",
     "1 = a steeper cut under the air resonance (24 dB an octave instead of 12); 0 = the usual", 0,
     1, 0},
    {"body_back",
     "Level of the back plate's resonance (with the classical and steel-string bodies); 0 = none",
     0, 3, 0},
    {"body_back_hz", "Frequency of the back plate's resonance, Hz", 150, 400, 230},
    {"body_top", "Frequency of the top plate's first resonance, Hz", 140, 320, 200},
    {"body_ring", "Ring time of the body's low resonances, seconds to -60 dB", 0.05, 1.5, 0.134},
    {"body_size", "The body's size against the usual (1): bigger lowers every resonance", 0.7, 3,
     1},
    {"body_bright",
     "Tilt of the body's higher resonances: 0 = dark (-6 dB an octave) to 1 = bright (+6 dB an "
     "octave); 0.5 = even",
     0, 1, 0.5},
    {"body_radiate",
     "Sparkle: the body's resonances lifted from 900 Hz to 8 kHz, dB an octave; 0 = none", 0, 12,
     0},
    {"body_knock", "Level of the body's knock at each pluck (needs a body); 0 = none", 0, 1, 0},
    {"body_step",
     "Level of the body's thump as each pluck lets the string's push on the bridge go (needs a "
     "body); 0 = none",
     0, 3, 0},
    {"body_couple",
     "How strongly the body draws energy from the strings near its resonances, shortening those "
     "notes (scaled by the body mix); 0 = not at all",
     0, 8, 3.3},
    {"body_modes",
     "The body's resonances: 0 = two low resonances and many small ones spread evenly from 300 "
     "Hz, 1 = a guitar's own (air, top and back, the top's next modes to 1 kHz), 2 = a classical "
     "guitar's box, 3 = a steel-string box",
     0, 3, 0},
    {"string_sympathy", "How strongly the other strings ring along in sympathy; 0 = not at all", 0,
     3, 0},
    {"body_width",
     "Stereo from the body: share of the right channel that hears the body from a second place "
     "(without the amp); 0 = the same body on both sides",
     0, 1, 0},
    {"pickup_width",
     "Width of the pickup's magnetic window along the string, as a share of its length: softens "
     "the highs; 0 = a point",
     0, 0.1, 0},
    {"pickup_circuit",
     "The tone control: 1 = a 500 kilohm audio-taper pot with 22 nF across the pickup; 0 = the "
     "older law that moves the pickup's peak down from the knob's top",
     0, 1, 0},
    {"pickup_coils",
     "Distance between a humbucker's two coils, as a share of the string's length; 0 = a single "
     "coil",
     0, 0.06, 0},
    {"pickup_aperture",
     "Width of each coil's magnetic window, as a share of the string's length; 0 = a point", 0,
     0.03, 0},
    {"pickup_tone", "The tone knob: 1 = open, every high; 0 = closed, dark", 0, 1, 1},
    {"pickup_piezo_nf",
     "A piezo bridge pickup in place of the magnetic one, its capacitance in nF; 0 = no piezo", 0,
     10, 0},
    {"pickup_level", "The pickup's output, dB: how hard it drives the amp", -12, 12, 0},
    // 104-125: the amplifier and cabinet
    table::amp("amp_on"),
    table::amp("amp_voice"),
    table::amp("amp_gain"),
    table::amp("amp_bass"),
    table::amp("amp_middle"),
    table::amp("amp_treble"),
    table::amp("amp_presence"),
    table::amp("amp_resonance"),
    table::amp("amp_master"),
    table::amp("amp_sag"),
    table::amp("amp_bright"),
    table::amp("amp_tight"),
    table::amp("amp_input"),
    table::amp("amp_di"),
    table::amp("amp_level"),
    table::amp("cab_speakers"),
    table::amp("cab_size"),
    table::amp("cab_back"),
    table::amp("cab_cone"),
    table::amp("cab_mic"),
    table::amp("cab_mic_distance"),
    table::amp("cab_mic_place"),
    // 126-127: level range and concert pitch
    {"dynamic_range", "Loudness range from the softest pluck to the hardest, in dB", 12, 54, 25},
    {"tuning", "Concert pitch: frequency of A4 in Hz", 415, 466, 440},
    // 128-135: the equaliser
    {"eq_63",
     "Equaliser, everything under about 90 Hz (a shelf): the weight of the bass. dB; 0 = "
     "untouched. After the strings, before the room",
     -12, 12, 0},
    {"eq_125",
     "Equaliser, around 125 Hz: the body of the low notes. dB; 0 = untouched. After the strings, "
     "before the room",
     -12, 12, 0},
    {"eq_250",
     "Equaliser, around 250 Hz: warmth, or mud. dB; 0 = untouched. After the strings, before the "
     "room",
     -12, 12, 0},
    {"eq_500",
     "Equaliser, around 500 Hz: the middle's fullness, or boxiness. dB; 0 = untouched. After the "
     "strings, before the room",
     -12, 12, 0},
    {"eq_1k",
     "Equaliser, around 1 kHz: the middle's presence. dB; 0 = untouched. After the strings, "
     "before the room",
     -12, 12, 0},
    {"eq_2k",
     "Equaliser, around 2 kHz: the strike's bite. dB; 0 = untouched. After the strings, before "
     "the room",
     -12, 12, 0},
    {"eq_4k",
     "Equaliser, around 4 kHz: clarity and edge. dB; 0 = untouched. After the strings, before the "
     "room",
     -12, 12, 0},
    {"eq_8k",
     "Equaliser, everything over about 5.7 kHz (a shelf): air and sparkle. dB; 0 = untouched. "
     "After the strings, before the room",
     -12, 12, 0},
    // 136-141: the generated reverb
    {"reverb_amount",
     "Reverb added on top of the dry sound (0 = off; the dry sound always stays at full level)", 0,
     1, 0},
    {"reverb_decay", "Reverb decay time (RT60, seconds): how long the tail lasts", 0.2, 10, 1.6},
    {"reverb_size",
     "Space size: 0 = small room (early reflections close together) .. 1 = large hall (spread "
     "out)",
     0, 1, 0.5},
    {"reverb_predelay",
     "Pre-delay (ms): gap before the reverb starts; more keeps the instrument clear in front of it",
     0, 80, 12},
    {"reverb_character",
     "The reverb's room (set by the reverb type, not a panel knob): 0 = the first generator, for "
     "presets saved before; 1 and up = a room shape (its proportions, how its surfaces treat bass "
     "and treble, how they scatter, where the listener sits)",
     0, 64, 15},
    {"reverb_brightness", "Reverb brightness: 0 = dark (highs die fast) .. 1 = bright", 0, 1, 0.5},
    // 142-144: output level and dynamic range
    {"gain", "Output gain in dB", -40, 12, 0},
    {"space_level",
     "Level (dB) that comes with the Space list's choice, so that the choices are equally loud "
     "(set by the list, not a panel knob; added to the output gain)",
     -12, 12, 0},
    {"dynamics",
     "Dynamic range in dB from the softest pluck to the hardest, as a loudness meter reads single "
     "notes at velocities 1 to 127 (set beside the volume, not a panel knob); 0 = the sound's own",
     0, 60, 0},
}};

// Row of a name: the aliases "room_size" (reverb_size), "room" and "reverb_mix" (reverb_amount)
// first, then an exact, case-sensitive match.
constexpr std::optional<std::size_t> find_row(std::string_view name) {
  // Aliases are rewritten before the scan, so they resolve to the rows of reverb_size and
  // reverb_amount. Because the rewrite comes first, a row literally named room, room_size or
  // reverb_mix could never be found by its own name. Params::index, value_of and row_index all
  // reach rows through this function, so each of them accepts the aliases.
  if (name == "room_size") {
    // Example: find_row("room_size") becomes a search for reverb_size. That is row 138, after
    // reverb_amount at 136 and reverb_decay at 137.
    name = "reverb_size";
  } else if (name == "room" || name == "reverb_mix") {
    // Both 'room' and 'reverb_mix' give row 136, so reading either through Params::get reads
    // reverb_amount's value.
    name = "reverb_amount";
  }
  // A linear scan of all 145 rows. table_is_sound makes names unique, so the first match is the
  // only one. At run time a lookup costs up to 145 string comparisons, a cost that Row avoids by
  // finding its row when the code compiles.
  for (std::size_t i = 0; i < PARAM_COUNT; ++i)
    if (PARAMS[i].name == name) return i;
  // Empty for any name without a row, including one that differs only in case: 'Gain' finds
  // nothing, while 'gain' finds row 142.
  return std::nullopt;
}

// The row of a name (aliases included) for code run when the program compiles; a name that is
// no row fails to compile.
consteval std::size_t row_index(std::string_view name) {
  // consteval, so the call must be evaluated while compiling, with a name known then.
  const std::optional<std::size_t> i = find_row(name);
  // A throw reached in a consteval call makes it no constant expression, so the build fails at the
  // calling line and nothing is thrown at run time. The string is only what a compiler may show.
  if (!i) throw "no parameter of that name";
  // Example: row_index("eq_63") yields 128, the first equaliser row, and row_index("reverb_mix")
  // yields 136.
  return *i;
}

// A row named in code: `Row{"body_size"}`, or a name given where a Row is taken, is looked up
// when the code compiles, so reading it costs an index and a name that is no row (aliases
// included) fails to compile.
struct Row {
  // Set once when the Row is built. The Row holds only this index, so Params::operator[] and
  // value_at read values[index] with no search.
  std::size_t index;
  // Taking a reference to a char array lets a string literal convert implicitly to Row, as in
  // p["gain"]. N counts the terminating null, hence N - 1 for the name's length. For example,
  // "gain" has N = 5, becomes the four-character name and resolves to row 142. The constructor is
  // consteval, so a Row is only ever built when the code compiles, and a misspelt name in code
  // stops the build rather than the running program.
  template <std::size_t N>
  consteval Row(const char (&name)[N]) : index(row_index(std::string_view(name, N - 1))) {}
};

}  // namespace fretverra_core::params
