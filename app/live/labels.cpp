/*
 * Maps parameter keys to the labels the window shows and groups knob keys into the main screen's
 * panels. Both are constant tables searched linearly. `label` looks a key up in the label table
 * and otherwise builds a label from the key itself. `panels` hands out the panel table, which
 * points into the per-panel key arrays. `panel_of` searches those same arrays in panel order.
 */
#include "app/live/labels.h"

#include <array>
#include <utility>

namespace fretverra::live {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Searched front to back by `label`, so the first entry for a key wins. A key missing here, such
// as "pluck_point", is not an error: it gets the built label "Pluck point". A label text may be
// shared by more than one key.
constexpr std::array<Pair, 81> kLabels{{
    {"engine", "Piano engine"},
    {"pe_voicing", "Measured guitar"},
    {"pe_strike", "Strike"},
    {"pe_hardness", "Hardness"},
    {"pe_presence", "Top presence"},
    {"pe_purity", "Purity"},
    {"pe_hf_ceiling", "Top ceiling"},
    {"pe_pluck_phase", "Partials in step"},
    {"pe_pluck_rise", "Pluck rise"},
    {"pe_phase_scatter", "Phase scatter"},
    {"pe_velocity_curve", "Velocity curve"},
    {"pe_sustain", "Ring"},
    {"pe_hf_sustain", "Top ring"},
    {"pe_hf_tilt", "Top ring by register"},
    {"pe_beating", "Movement"},
    {"pe_prompt_ratio", "First fall"},
    {"pe_aftersound", "Tail level"},
    {"pe_polarization", "Movement"},
    {"pe_residual", "Pick noise on"},
    {"pe_hammer_noise", "Pick noise"},
    {"pe_pick_short", "Pick shortness"},
    {"pe_pick_tau", "Pick tap"},
    {"pe_pick_body", "Pick into body"},
    {"pe_knock", "Thump"},
    {"pe_thump_air", "Thump air"},
    {"pe_body_q", "Thump ring"},
    {"pe_body_vary", "Thump variation"},
    {"pe_body", "Body"},
    {"pe_body_low", "Body lows"},
    {"pe_air_mode", "Body air"},
    {"pe_filter_q", "Body ring"},
    {"pe_air_q", "Air ring"},
    {"string_hf", "String HF"},
    {"string_plain_sustain", "Plain sustain"},
    {"string_plain_hf", "Plain HF"},
    {"string_plain_knee", "Plain knee"},
    {"string_life", "String life"},
    {"string_wound", "Wound strings"},
    {"string_scale", "Scale length"},
    {"pluck_vary", "Variation"},
    {"vibrato_grow", "Vibrato grows"},
    {"pickup_hz", "Pickup peak"},
    {"pickup_q", "Pickup Q"},
    {"body_radiate", "Body sparkle"},
    {"body_knock", "Body knock"},
    {"body_couple", "Body coupling"},
    {"body_modes", "Body modes"},
    {"pickup_width", "Pickup width"},
    {"pickup_piezo_nf", "Piezo nF"},
    {"pickup_level", "Pickup output"},
    {"amp_on", "Amp"},
    {"amp_voice", "Voice"},
    {"amp_gain", "Drive"},
    {"amp_bass", "Bass"},
    {"amp_middle", "Middle"},
    {"amp_treble", "Treble"},
    {"amp_presence", "Presence"},
    {"amp_resonance", "Resonance"},
    {"amp_master", "Master"},
    {"amp_sag", "Sag"},
    {"amp_bright", "Bright"},
    {"amp_tight", "Tight"},
    {"amp_input", "Input"},
    {"amp_di", "DI blend"},
    {"amp_level", "Amp level"},
    {"cab_speakers", "Speakers"},
    {"cab_size", "Cabinet size"},
    {"cab_back", "Back"},
    {"cab_cone", "Cone"},
    {"cab_mic", "Microphone"},
    {"cab_mic_distance", "Mic distance"},
    {"cab_mic_place", "Mic place"},
    {"eq_63", "EQ 63 Hz"},
    {"eq_125", "EQ 125 Hz"},
    {"eq_250", "EQ 250 Hz"},
    {"eq_500", "EQ 500 Hz"},
    {"eq_1k", "EQ 1 kHz"},
    {"eq_2k", "EQ 2 kHz"},
    {"eq_4k", "EQ 4 kHz"},
    {"eq_8k", "EQ 8 kHz"},
    {"reverb_predelay", "Reverb pre-delay"},
}};

// Each array's order is the order its panel shows its knobs. `Panel::keys` spans point into these
// arrays, which have static storage, so the spans stay valid for the whole run.
constexpr std::string_view kPluck[] = {"pluck_point",    "pluck_soft",  "pluck_vary",
                                       "pluck_dynamics", "pitch_glide", "vibrato_grow",
                                       "strum_spread",   "strum_fall"};
constexpr std::string_view kString[] = {"string_count",  "string_low",   "string_third",
                                        "string_wound",  "string_scale", "string_stiffness",
                                        "hand_position", "finger_noise"};
constexpr std::string_view kStringRing[] = {
    "string_sustain",  "string_hf",         "string_plain_sustain",
    "string_plain_hf", "string_plain_knee", "string_life",
    "string_polar",    "string_double",     "string_release"};
constexpr std::string_view kPianoTone[] = {
    "pe_voicing",    "pe_strike",      "pe_hardness",   "pe_presence",      "pe_purity",
    "pe_hf_ceiling", "pe_pluck_phase", "pe_pluck_rise", "pe_phase_scatter", "pe_velocity_curve"};
constexpr std::string_view kPianoRing[] = {"pe_sustain",     "pe_hf_sustain",   "pe_hf_tilt",
                                           "pe_beating",     "pe_prompt_ratio", "pe_aftersound",
                                           "pe_polarization"};
constexpr std::string_view kPickBody[] = {
    "pe_residual", "pe_hammer_noise", "pe_pick_short", "pe_pick_tau",  "pe_pick_body",
    "pe_knock",    "pe_thump_air",    "pe_body_q",     "pe_body_vary", "pe_body",
    "pe_body_low", "pe_air_mode",     "pe_filter_q",   "pe_air_q"};
constexpr std::string_view kPickup[] = {"pickup_mix",   "pickup_point",   "pickup_hz",
                                        "pickup_q",     "pickup_width",   "pickup_tone",
                                        "pickup_level", "pickup_piezo_nf"};
constexpr std::string_view kBody[] = {"body_mix", "body_size", "body_air", "body_top", "body_ring"};
constexpr std::string_view kBodyTone[] = {"body_bright", "body_radiate", "body_knock",
                                          "body_couple", "body_modes"};
constexpr std::string_view kAmp[] = {"amp_on",       "amp_voice",     "amp_gain",   "amp_master",
                                     "amp_level",    "amp_bass",      "amp_middle", "amp_treble",
                                     "amp_presence", "amp_resonance", "amp_sag",    "amp_bright",
                                     "amp_tight",    "amp_input",     "amp_di"};
constexpr std::string_view kCabinet[] = {"cab_speakers", "cab_size", "cab_back",
                                         "cab_cone",     "cab_mic",  "cab_mic_distance",
                                         "cab_mic_place"};
constexpr std::string_view kReverbOutput[] = {"reverb_amount",   "reverb_decay",      "reverb_size",
                                              "reverb_predelay", "reverb_brightness", "gain"};
constexpr std::string_view kEq[] = {"eq_63", "eq_125", "eq_250", "eq_500",
                                    "eq_1k", "eq_2k",  "eq_4k",  "eq_8k"};
constexpr std::string_view kTouch[] = {"dynamic_range", "tuning"};

// Screen order of the panels. `panel_of` walks this table in this order, so if a key were listed
// under two panels, the earlier panel's title would be returned.
constexpr std::array<Panel, 14> kPanels{{
    {"Pluck", kPluck},
    {"String", kString},
    {"String ring", kStringRing},
    {"Piano tone", kPianoTone},
    {"Piano ring", kPianoRing},
    {"Pick & body", kPickBody},
    {"Pickup", kPickup},
    {"Body", kBody},
    {"Body tone", kBodyTone},
    {"Amp", kAmp},
    {"Cabinet", kCabinet},
    {"Reverb & output", kReverbOutput},
    {"EQ", kEq},
    {"Touch", kTouch},
}};

}  // namespace

// Linear search through the label table. A hit returns a copy of the stored label.
std::string label(std::string_view key) {
  for (const auto& [k, l] : kLabels) {
    if (k == key) return std::string(l);
  }
  // Fallback: "cab_mic_place" without a table entry would become "Cab mic place". Only underscores
  // are replaced; other characters are kept as they are.
  std::string s(key);
  for (char& c : s) {
    if (c == '_') c = ' ';
  }
  // Only an ASCII lower-case first byte is raised. A key starting with a digit, an upper-case
  // letter or a multi-byte UTF-8 character keeps its first character. An empty key returns an
  // empty string.
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// A view over the static panel table; no copy is made and it never changes.
std::span<const Panel> panels() { return kPanels; }

// Tries every key of every panel in screen order and returns the first panel holding the key. Keys
// in no panel, such as those only in the label table like "engine", give none.
std::optional<std::string_view> panel_of(std::string_view key) {
  for (const auto& p : kPanels) {
    for (auto k : p.keys) {
      if (k == key) return p.title;
    }
  }
  return std::nullopt;
}

}  // namespace fretverra::live
