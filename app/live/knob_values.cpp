/*
 * Rules for the sound knobs' values. A fixed list gives the names of the sound knobs. The panel
 * titles visible at a setting are looked up in `panels()` to collect knob keys. A ParamSpec row's
 * range decides how a value snaps and how many decimals it shows. `knob_on_grid` clamps and rounds
 * values on the row's grid, and `fmt_knob` turns them into text, using words for the choice knobs
 * listed in `named_choices`.
 */
#include "app/live/knob_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "app/live/labels.h"
#include "base/convert.h"
#include "base/numfmt.h"

namespace fretverra::live {
namespace {

constexpr std::array<std::string_view, 36> SOUND_KNOBS{
    "pluck_point",    "pluck_soft",       "pluck_vary",     "pluck_dynamics",
    "pitch_glide",    "vibrato_grow",     "strum_spread",   "strum_fall",
    "string_stiffness", "hand_position",  "finger_noise",   "string_sustain",
    "string_hf",      "string_plain_sustain", "string_plain_hf", "string_plain_knee",
    "string_life",    "string_polar",     "string_double",  "string_release",
    "pickup_point",   "pickup_hz",        "pickup_q",       "pickup_width",
    "pickup_tone",    "pickup_level",     "pickup_piezo_nf", "body_size",
    "body_air",       "body_top",         "body_ring",      "body_bright",
    "body_radiate",   "body_knock",       "body_couple",    "body_modes",
};

// The words for a choice knob, indexed by the knob's rounded value.
struct Named {
  std::string_view key;
  std::vector<std::string_view> names;
};

const std::vector<Named>& named_choices() {
  static const std::vector<Named> list{
      {"amp_on", {"Off", "On"}},
      {"amp_bright", {"Off", "On"}},
      {"amp_input", {"Standard", "High"}},
      {"amp_voice", {"Clean", "Warm combo", "Crunch", "High gain", "Bass tube", "Bass clean"}},
      {"cab_speakers",
       {"1 x 8", "1 x 10", "1 x 12", "2 x 10", "2 x 12", "4 x 10 bass", "4 x 12", "1 x 15 bass",
        "8 x 10 bass"}},
      {"cab_back", {"As built", "Closed", "Open", "Ported"}},
      {"cab_mic", {"Dynamic", "Ribbon", "Condenser"}},
      {"body_modes", {"Even", "Guitar", "Classical", "Steel"}},
  };
  return list;
}

// These keys are rounded to whole numbers and are never pulled to their default.
bool whole_number_knob(std::string_view key) {
  return key == "string_count" || key == "string_third" || key == "string_low";
}

}  // namespace

std::span<const std::string_view> sound_knobs() { return SOUND_KNOBS; }

// Settings 0 and 1 match no title and give an empty list, 2 gives the three mix panels, and 3 or
// more gives all eleven. Keys follow the title order, then the panel order, and a title shared by
// several panels adds all of their keys.
std::vector<std::string_view> visible_knobs(std::uint8_t setting) {
  static constexpr std::array<std::string_view, 3> MIX{"Reverb & output", "EQ", "Touch"};
  static constexpr std::array<std::string_view, 11> ALL{
      "Pluck", "String", "String ring", "Pickup", "Body", "Body tone",
      "Amp",   "Cabinet", "Reverb & output", "EQ", "Touch"};
  std::span<const std::string_view> titles;
  if (setting == 2) titles = MIX;
  if (setting >= 3) titles = ALL;
  std::vector<std::string_view> keys;
  for (std::string_view title : titles) {
    for (const Panel& p : panels()) {
      if (p.title == title) keys.insert(keys.end(), p.keys.begin(), p.keys.end());
    }
  }
  return keys;
}

double fine_step(const verra::ParamSpec& row) {
  return std::pow(10.0, std::floor(std::log10((row.max - row.min) / 100.0)));
}

double knob_on_grid(const verra::ParamSpec& row, double value, bool fine) {
  const double step = (row.max - row.min) / 1000.0;
  double v = std::clamp(value, row.min, row.max);
  // The grid is a thousandth of the range, except for "eq_" keys, which use 0.5 (0.1 when fine).
  // `fine` changes nothing for the other keys.
  if (whole_number_knob(row.name)) {
    v = verra::round_half_away(v);
  } else {
    if (row.name.substr(0, 3) == "eq_") {
      const double grid = fine ? 0.1 : 0.5;
      v = verra::round_half_away(v / grid) * grid;
    } else {
      v = verra::round_half_away(v / step) * step;
    }
    // A value within half a step of the default becomes the default exactly. With range 0..1, step
    // 0.001 and default 0.3333, the value 0.3334 rounds to 0.333, which lies 0.0003 away and so is
    // shown as 0.3333.
    if (std::abs(v - row.default_) < step / 2.0) v = row.default_;
  }
  // Clamped again because rounding to the grid can land just outside the range.
  return std::clamp(v, row.min, row.max);
}

std::string fmt_knob(double value, const verra::ParamSpec& row) {
  for (const Named& n : named_choices()) {
    if (n.key != row.name) continue;
    // Negative values count as 0, and an index past the end takes the last name, so cab_back at 7
    // shows "Ported".
    const double r = std::max(verra::round_half_away(value), 0.0);
    const std::size_t i = std::min(verra::sat_cast<std::size_t>(r), n.names.size() - 1);
    return std::string(n.names[i]);
  }
  const double f = fine_step(row);
  const int d = std::max(0, int(verra::round_half_away(-std::log10(f))));
  const double a = std::abs(value);
  // Below 10 the text has 2 decimals, from 10 it has 1 (0 for whole values), and from 100 it has
  // none.
  int first = 2;
  if (a >= 100.0) {
    first = 0;
  } else if (a >= 10.0) {
    first = value == std::floor(value) ? 0 : 1;
  }
  std::string text = verra::fmt_fixed(value, first);
  const std::size_t dot = text.find('.');
  const int after = dot == std::string::npos ? 0 : int(text.size() - dot - 1);
  // Too few decimals for the fine step means the text is remade with `d` decimals. With range
  // 0..0.1, d is 3, so 0.05 first gives "0.05" and then "0.050".
  if (after >= d) return text;
  return verra::fmt_fixed(value, d);
}

}  // namespace fretverra::live
