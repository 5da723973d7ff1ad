/*
 * Holds the two fixed lists of named choices, rooms for Space and amplifier-and-cabinet presets
 * for Amplifier, and the Selector methods that use them. Each row names only the parameters it
 * changes. values() widens a row to one value per selector parameter: the table defaults first,
 * then the row's reverb type, then its own settings, then its level. apply() writes that list
 * through Params::set. current() goes the other way and finds which row the present values match.
 * Any disagreement between these tables and the parameter or reverb tables stops the program
 * through broken().
 */
#include "engine/selections.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "dsp/reverb_types.h"

namespace fretverra_core::selections {

namespace {

using namespace std::string_view_literals;

// ---- Space ----

constexpr std::string_view SPACE_PANELS[] = {"Reverb & output"};
// Every parameter the Space selector sets, its level included. Every name in dsp::REVERB_PARAMS
// must appear here, or values() aborts for any row that names a reverb type.
constexpr std::string_view SPACE_PARAMS[] = {
    "space_level",     "reverb_amount",     "reverb_decay",    "reverb_size",
    "reverb_predelay", "reverb_brightness", "reverb_character"};
// A row's own values are put after its reverb type's values, so this entry wins over anything the
// Cavern type gives the same parameter.
constexpr Setting CAVERN[] = {{"reverb_amount", 0.5}};

// Fields in order: name, description, own settings, reverb type, level, product. Dry names no
// reverb type, so every Space parameter keeps its table default and the level is 0. No row carries
// a product, so every product offers every room.
constexpr Selection SPACE_ROWS[] = {
    {"Dry",
     "straight into the desk, no room: the instrument as it is",
     {},
     std::nullopt,
     0,
     std::nullopt},
    {"Close", "a touch of room around it, right in front", {}, "Ambience"sv, 0, std::nullopt},
    {"Player Perspective",
     "a small room, close walls, as the player hears it",
     {},
     "Small Room"sv,
     0,
     std::nullopt},
    {"Living Room", "at home, heard from a few steps away", {}, "Living Room"sv, 0, std::nullopt},
    {"Studio", "a treated recording room", {}, "Studio"sv, 0, std::nullopt},
    {"Pop Plate", "a bright studio plate", {}, "Plate"sv, 0, std::nullopt},
    {"Jazz Club", "a low ceiling, close and dark", {}, "Jazz Club"sv, 0, std::nullopt},
    {"Chamber Hall", "a mid-size hall for a soloist", {}, "Chamber Hall"sv, 0, std::nullopt},
    {"Concert Hall", "a concert hall, from the stalls", {}, "Concert Hall"sv, 0, std::nullopt},
    {"Scoring Stage", "a wide, controlled film stage", {}, "Scoring Stage"sv, 0, std::nullopt},
    {"Cathedral", "huge and very long, heard from far back", {}, "Cathedral"sv, 0, std::nullopt},
    {"Cavern", "vaster than a cathedral: very long, dark, smeared", CAVERN, "Cavern"sv, 0,
     std::nullopt},
};

// ---- Amplifier ----

constexpr std::string_view AMP_PANELS[] = {"Amp", "Cabinet"};
// Every parameter the Amplifier selector sets, amp_level included. It has no reverb_amount and
// Space has no amp_on, so each selector meets only one of current()'s two special cases.
constexpr std::string_view AMP_PARAMS[] = {
    "amp_on",       "amp_voice",     "amp_gain",         "amp_bass",     "amp_middle", "amp_treble",
    "amp_presence", "amp_resonance", "amp_master",       "amp_sag",      "amp_bright", "amp_tight",
    "amp_input",    "amp_di",        "amp_level",        "cab_speakers", "cab_size",   "cab_back",
    "cab_cone",     "cab_mic",       "cab_mic_distance", "cab_mic_place"};

// Product names; a row carrying one of these is offered only by that product.
constexpr std::string_view GUITAR = "FretVerra";
constexpr std::string_view BASS = "LowVerra";

// Each preset lists only what differs from the table defaults. values() resets every other
// AMP_PARAMS entry to its default, so moving between presets leaves nothing behind from the one
// before.
constexpr Setting CLEAN_COMBO[] = {
    {"amp_on", 1}, {"amp_gain", 4}, {"amp_treble", 6}, {"amp_bright", 0.5}, {"cab_back", 2}};
constexpr Setting ROUND_CLEAN[] = {{"amp_on", 1},       {"amp_gain", 3},       {"amp_bass", 6},
                                   {"amp_treble", 4.5}, {"amp_presence", 4.5}, {"cab_back", 2}};
constexpr Setting RIBBON_CLEAN[] = {{"amp_on", 1},          {"amp_gain", 3}, {"amp_bass", 6},
                                    {"amp_middle", 5.5},    {"cab_back", 2}, {"cab_mic", 1},
                                    {"cab_mic_distance", 4}};
constexpr Setting FUNK_CLEAN[] = {{"amp_on", 1},     {"amp_gain", 2},     {"amp_middle", 4},
                                  {"amp_treble", 7}, {"amp_presence", 6}, {"amp_sag", 0.48},
                                  {"cab_back", 2}};
constexpr Setting GLASSY_CLEAN[] = {{"amp_on", 1},       {"amp_gain", 7},       {"amp_bass", 4.5},
                                    {"amp_middle", 4.5}, {"amp_presence", 6.5}, {"amp_sag", 0.3},
                                    {"amp_bright", 1},   {"cab_back", 2}};
constexpr Setting VINTAGE_COMBO[] = {{"amp_on", 1},     {"amp_voice", 1},    {"amp_gain", 4.5},
                                     {"amp_bass", 5.5}, {"amp_middle", 5.5}, {"amp_treble", 5.5},
                                     {"amp_master", 6}, {"amp_sag", 0.5},    {"cab_back", 2},
                                     {"cab_cone", 0.6}};
constexpr Setting CRUNCH_COMBO[] = {{"amp_on", 1},   {"amp_voice", 1.79}, {"amp_gain", 4.5},
                                    {"amp_bass", 4}, {"amp_master", 7},   {"amp_sag", 0.8},
                                    {"cab_back", 2}, {"cab_cone", 0.7}};
constexpr Setting CLASSIC_CRUNCH[] = {
    {"amp_on", 1},       {"amp_voice", 3},    {"amp_gain", 2}, {"amp_middle", 7},
    {"amp_treble", 5.5}, {"cab_speakers", 6}, {"cab_back", 1}, {"cab_mic_place", 0.45}};
constexpr Setting ROCK_STACK[] = {{"amp_on", 1},
                                  {"amp_voice", 2},
                                  {"amp_gain", 8},
                                  {"amp_bass", 3.5},
                                  {"amp_middle", 6.5},
                                  {"amp_treble", 7},
                                  {"amp_presence", 7},
                                  {"amp_master", 7},
                                  {"amp_sag", 0.3},
                                  {"amp_tight", 180},
                                  {"cab_speakers", 6},
                                  {"cab_back", 1},
                                  {"cab_mic_distance", 10},
                                  {"cab_mic_place", 0.2}};
constexpr Setting LEAD_STACK[] = {
    {"amp_on", 1},         {"amp_voice", 2},    {"amp_gain", 6},     {"amp_bass", 4},
    {"amp_middle", 6},     {"amp_treble", 6},   {"amp_presence", 7}, {"amp_master", 7},
    {"amp_tight", 180},    {"cab_speakers", 6}, {"cab_back", 1},     {"cab_mic_distance", 10},
    {"cab_mic_place", 0.2}};
constexpr Setting MODERN_HIGH_GAIN[] = {
    {"amp_on", 1},     {"amp_voice", 3},    {"amp_gain", 3},       {"amp_bass", 3},
    {"amp_middle", 2}, {"amp_treble", 6.5}, {"amp_presence", 6.5}, {"amp_resonance", 2},
    {"amp_sag", 0.15}, {"cab_speakers", 6}, {"cab_back", 1},       {"cab_cone", 0.6}};
constexpr Setting METAL_STACK[] = {{"amp_on", 1},         {"amp_voice", 3},     {"amp_gain", 4.5},
                                   {"amp_bass", 3},       {"amp_middle", 4},    {"amp_treble", 4.5},
                                   {"amp_presence", 4},   {"amp_resonance", 2}, {"amp_sag", 0.15},
                                   {"cab_speakers", 6},   {"cab_back", 1},      {"cab_cone", 0.4},
                                   {"cab_mic_place", 0.6}};
constexpr Setting PIEZO_CLEAN[] = {{"amp_on", 1},   {"amp_voice", 5},   {"amp_gain", 3},
                                   {"amp_bass", 6}, {"amp_treble", 4},  {"amp_input", 1},
                                   {"amp_di", 0.5}, {"cab_speakers", 7}};
constexpr Setting TUBE_15[] = {{"amp_on", 1},   {"amp_voice", 4},    {"amp_gain", 3},
                               {"amp_bass", 6}, {"amp_middle", 5.5}, {"cab_speakers", 7}};
constexpr Setting TUBE_HEAD[] = {{"amp_on", 1},         {"amp_voice", 4},  {"amp_gain", 6.5},
                                 {"amp_bass", 6},       {"amp_middle", 6}, {"amp_treble", 7},
                                 {"amp_presence", 6.5}, {"amp_master", 6}, {"cab_speakers", 8}};
// No amp_gain entry here, so this preset plays with amp_gain at its table default.
constexpr Setting DRIVEN_HEAD[] = {{"amp_on", 1},      {"amp_voice", 3},  {"amp_bass", 6},
                                   {"amp_middle", 4},  {"amp_treble", 6}, {"amp_di", 0.55},
                                   {"cab_speakers", 8}};

// Off sets nothing of its own, so every amplifier parameter takes its table default. Every other
// row sets amp_on to 1. Rows are tested in this order by find() and current(), and the first match
// wins.
constexpr Selection AMP_ROWS[] = {
    {"Off",
     "no amp: the instrument straight out, as its pickup gives it, for an amp of your own",
     {},
     std::nullopt,
     0,
     std::nullopt},
    {"Clean Combo",
     "a clean 1x12 open-back combo with a little sparkle: for chords and lines in any style",
     CLEAN_COMBO, std::nullopt, 0, GUITAR},
    {"Round Clean", "a soft, full clean combo, the treble eased back: for jazz and ballads",
     ROUND_CLEAN, std::nullopt, 0, GUITAR},
    {"Ribbon Clean", "a dark clean combo heard through a ribbon microphone: smooth and close",
     RIBBON_CLEAN, std::nullopt, 0, GUITAR},
    {"Funk Clean",
     "a snappy clean combo, mids pulled back, treble up, the bright switch off and a little sag: "
     "for funk rhythm",
     FUNK_CLEAN, std::nullopt, 0, GUITAR},
    {"Glassy Clean",
     "a thin, biting clean combo pushed hard, bright switch on: for country and pop picking",
     GLASSY_CLEAN, std::nullopt, 0, GUITAR},
    {"Vintage Combo",
     "a small tube combo on the edge of breaking up: round, with a little hair when played hard",
     VINTAGE_COMBO, std::nullopt, 0, GUITAR},
    {"Crunch Combo",
     "a crunch amp pushed in a small open-back combo: a gritty crunch that breathes, for blues "
     "and roots rock",
     CRUNCH_COMBO, std::nullopt, 0, GUITAR},
    {"Classic Crunch",
     "a high-gain head turned down into a closed 4x12: a tight classic rock crunch", CLASSIC_CRUNCH,
     std::nullopt, 0, GUITAR},
    {"Rock Stack",
     "a crunch head driven hard into a closed 4x12, tightened below: for rock riffs and leads",
     ROCK_STACK, std::nullopt, 0, GUITAR},
    {"Lead Stack",
     "the crunch head at its middle gain into a closed 4x12: singing leads that keep their notes",
     LEAD_STACK, std::nullopt, 0, GUITAR},
    {"Modern High Gain", "a high-gain head, mids scooped, into a closed 4x12: tight, heavy rhythm",
     MODERN_HIGH_GAIN, std::nullopt, 0, GUITAR},
    {"Metal Stack",
     "the high-gain head hotter and darker, the microphone toward the cone's edge: for metal",
     METAL_STACK, std::nullopt, 0, GUITAR},
    {"Piezo Clean",
     "a clean bass head with a high input for a piezo pickup, into a 1x15, half direct",
     PIEZO_CLEAN, std::nullopt, 0, BASS},
    {"Tube 15", "a tube bass head into a 1x15: round and dark, for walking lines", TUBE_15,
     std::nullopt, 0, BASS},
    {"Tube Head", "a tube bass head driven into an 8x10: growl and punch for rock", TUBE_HEAD,
     std::nullopt, 0, BASS},
    {"Driven Head",
     "a high-gain head into an 8x10, half the direct bass under it: distorted and heavy",
     DRIVEN_HEAD, std::nullopt, 0, BASS},
};

// Reached only when the constant tables disagree with each other or with Params::set. The row and
// parameter go to stderr before the process aborts, and the function never returns.
[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// Exact, case-sensitive linear search.
bool has(std::span<const std::string_view> names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// Fields: name, panels, level parameter, parameters, rows, letter code. space() and amplifier()
// read these by index, so the order is fixed.
constexpr std::array<Selector, 2> SELECTORS{{
    {"Space", SPACE_PANELS, "space_level", SPACE_PARAMS, SPACE_ROWS, 'a'},
    {"Amplifier", AMP_PANELS, "amp_level", AMP_PARAMS, AMP_ROWS, 'g'},
}};

// Decodes the text as UTF-8 and keeps alphabetic and numeric code points, each lowered on its own.
// Example: "Pop-Plate 2" gives "popplate2" and "Reverb & output" gives "reverboutput". The result
// is UTF-8 again.
std::string plain(std::string_view text) {
  std::string out;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  // ICU takes 32-bit lengths, so input past INT32_MAX bytes is only read up to that length.
  const int32_t length = int32_t(std::min<std::size_t>(text.size(), INT32_MAX));
  int32_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT(s, i, length, c);
    // U8_NEXT has already moved i past the malformed bytes, so skipping here cannot loop forever.
    if (c < 0) continue;  // not UTF-8: no letter
    int8_t type = u_charType(c);
    bool numeric =
        type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!u_isUAlphabetic(c) && !numeric) continue;
    // The full lower-case mapping of this one character, without context.
    UChar one[2];
    int32_t n = 0;
    // Two UTF-16 units hold any code point, since a supplementary one becomes a surrogate pair.
    U16_APPEND_UNSAFE(one, n, c);
    UChar lower[8];
    UErrorCode status = U_ZERO_ERROR;
    // The empty locale gives root-locale rules. A full mapping may yield more code units than it
    // was given, so the buffer holds 8.
    int32_t m = u_strToLower(lower, 8, one, n, "", &status);
    // If lowering fails or the buffer is too small, the character is kept as it was rather than
    // dropped.
    if (U_FAILURE(status) || m > 8) {
      m = n;
      std::copy(one, one + n, lower);
    }
    // Re-encodes each lowered code point as 1 to 4 UTF-8 bytes.
    for (int32_t k = 0; k < m;) {
      UChar32 d;
      U16_NEXT(lower, k, m, d);
      char buf[4];
      int32_t len = 0;
      U8_APPEND_UNSAFE(buf, len, d);
      out.append(buf, std::size_t(len));
    }
  }
  return out;
}

// Both sides go through plain(), so "pop plate" and "POP-PLATE" both find "Pop Plate". Returns
// nullptr when no row matches.
const Selection* Selector::find(std::string_view name) const {
  std::string wanted = plain(name);
  for (const Selection& row : rows)
    if (plain(row.name) == wanted) return &row;
  return nullptr;
}

// out keeps the selector's parameter order. put() overwrites a name already in that list and
// returns false for any other name, so a table row cannot add parameters.
std::vector<Setting> Selector::values(const Selection& row) const {
  std::vector<Setting> out;
  out.reserve(params.size());
  for (std::string_view name : params) {
    // A selector parameter missing from the parameter table is handed to params::unknown_param.
    std::optional<std::size_t> i = params::Params::index(name);
    if (!i) params::unknown_param(name);
    out.emplace_back(name, params::PARAMS[*i].default_);
  }
  auto put = [&](std::string_view name, double value) {
    for (Setting& s : out)
      if (s.first == name) {
        s.second = value;
        return true;
      }
    return false;
  };
  if (row.reverb) {
    // The type is found by its exact name, not by plain(). types->values[k] belongs to
    // REVERB_PARAMS[k] by position.
    std::vector<dsp::ReverbType> types = dsp::reverb_types();
    auto type = std::find_if(types.begin(), types.end(),
                             [&](const dsp::ReverbType& t) { return t.name == *row.reverb; });
    if (type == types.end())
      broken(std::string(row.name) + ": no reverb type " + std::string(*row.reverb));
    for (std::size_t k = 0; k < dsp::REVERB_PARAMS.size(); ++k)
      if (!put(dsp::REVERB_PARAMS[k], type->values[k]))
        broken(std::string(row.name) + ": " + std::string(dsp::REVERB_PARAMS[k]) +
               " is not a knob of " + std::string(name));
  }
  // Put after the reverb type, so a row's own setting overrides the type's value for the same
  // parameter.
  for (const Setting& s : row.values)
    if (!put(s.first, s.second))
      broken(std::string(row.name) + ": " + std::string(s.first) + " is not a knob of " +
             std::string(name));
  // The level is always written last, so row.level replaces the level's default and anything set
  // before it.
  if (!put(level, row.level))
    broken(std::string(row.name) + ": " + std::string(level) + " is not a knob of " +
           std::string(name));
  return out;
}

// Writes in selector order. A refused set aborts with the row's name and the error text, so a
// partial apply is never returned to the caller.
void Selector::apply(const Selection& row, params::Params& p) const {
  for (const Setting& s : values(row)) {
    verra::Status st = p.set(s.first, s.second);
    if (!st) broken(std::string(row.name) + ": " + st.error());
  }
}

// values(row) is rebuilt for each row in display order, and the first row that matches is
// returned. The level parameter never takes part, so a row matches at any level.
const Selection* Selector::current(std::span<const double> values_) const {
  const bool has_reverb = has(params, "reverb_amount");
  const bool has_amp = has(params, "amp_on");
  auto value = [&](std::string_view name) { return params::value_of(values_, name); };
  for (const Selection& row : rows) {
    std::vector<Setting> vals = values(row);
    auto row_value = [&](std::string_view name) {
      for (const Setting& s : vals)
        if (s.first == name) return s.second;
      return std::nan("");
    };
    // While the reverb is off both in the values and in the row, the other reverb parameters are
    // ignored. Those knobs cannot be heard then.
    const bool reverb_off = has_reverb && params::value_at(values_, "reverb_amount") == 0.0 &&
                            row_value("reverb_amount") == 0.0;
    // With amp_on at 0 in both, the first such row is returned whatever the other amplifier knobs
    // hold.
    if (has_amp && params::value_at(values_, "amp_on") == 0.0 && row_value("amp_on") == 0.0)
      return &row;
    bool match = true;
    for (const Setting& s : vals) {
      if (s.first == level) continue;
      if (reverb_off && has(dsp::REVERB_PARAMS, s.first)) continue;
      // Written as a negated < so that a NaN on either side counts as a mismatch. Values within
      // 1e-9 match, so 4.0 and 4.0000000001 are equal here.
      if (!(std::fabs(value(s.first) - s.second) < 1e-9)) {
        match = false;
        break;
      }
    }
    if (match) return &row;
  }
  // No row matched: the values are a custom setting.
  return nullptr;
}

}  // namespace fretverra_core::selections
