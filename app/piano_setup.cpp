/*
 * Builds the piano engine's inputs from an instrument parameter set. piano_params starts from the
 * piano set's defaults, applies the preset's piano block, then the pe_* values, then dynamics, so
 * a later step overrides an earlier one for the same name. pluck_setup turns the string set,
 * stiffness, pickup, voicing and pluck values into a PluckSetup. Refused values are ignored by
 * discarding the set calls' results.
 */
#include "app/piano_setup.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/convert.h"
#include "engine/stream/strings/string_set.h"

namespace fretverra {

using fretverra_core::params::Params;
using json = nlohmann::json;

namespace {

// The pluck set-up's voicing names by the rounded pe_voicing.
const char* voicing_name(double code) {
  // Rounding maps near values onto a name, e.g. 1.6 gives "steel"; 0 or 4 give no name.
  const double r = verra::round_half_away(code);
  if (r == 1.0) return "electric";
  if (r == 2.0) return "steel";
  if (r == 3.0) return "nylon";
  return nullptr;
}

}  // namespace

void read_piano_block(const json& block, ivorykit::params::Params& piano) {
  if (!block.is_object()) return;
  if (auto params = block.find("params"); params != block.end() && params->is_object()) {
    for (const auto& [name, value] : params->items()) {
      if (!value.is_number()) continue;
      (void)piano.set(name, value.get<double>());
    }
  }
  if (auto curves = block.find("curves"); curves != block.end() && curves->is_object()) {
    for (const auto& [name, value] : curves->items()) {
      if (!value.is_array()) continue;
      std::vector<double> numbers;
      for (const json& e : value)
        if (e.is_number()) numbers.push_back(e.get<double>());
      // Only numeric elements are collected, so an array that holds exactly CURVE_BARS numbers
      // among other entries still counts.
      if (numbers.size() != verra::CURVE_BARS) continue;
      verra::Bars bars;
      std::copy(numbers.begin(), numbers.end(), bars.begin());
      (void)piano.set_curve(name, bars);
    }
  }
}

ivorykit::params::Params piano_params(const Params& p) {
  ivorykit::params::Params piano;
  if (p.piano) read_piano_block(*p.piano, piano);
  for (const auto& row : fretverra_core::params::PARAMS) {
    // substr(3) drops the "pe_" prefix, so "pe_x" is set as "x".
    if (!row.name.starts_with("pe_") || row.name == "pe_voicing") continue;
    (void)piano.set(row.name.substr(3), p.get(row.name));
  }
  // A dynamics of 0 or below keeps whatever the block or the defaults gave.
  if (const double dynamics = p.get("dynamics"); dynamics > 0) (void)piano.set("dynamics", dynamics);
  return piano;
}

ivorykit::pluck::PluckSetup pluck_setup(const Params& p) {
  ivorykit::pluck::PluckSetup s;
  const fretverra_core::pluck::Strings strings =
      fretverra_core::pluck::Strings::from_params(p.values);
  // Open notes are clamped to the MIDI range 0 to 127.
  for (int32_t note : strings.open) s.open_notes.push_back(uint8_t(std::clamp(note, 0, 127)));
  // Every string gets the same stiffness, scaled down: 50 becomes 0.0005.
  s.stiffness.assign(s.open_notes.size(), p.get("string_stiffness") * 0.00001);
  // Without a positive mix, the pickup keeps its default.
  if (p.get("pickup_mix") > 0)
    s.pickup = ivorykit::pluck::PickupSetup{p.get("pickup_point"), p.get("pickup_width"),
                                            p.get("pickup_hz"),    p.get("pickup_q"),
                                            p.get("pickup_tone"),  p.get("pickup_mix")};
  // A recognised pe_voicing takes precedence over the block's voicing string.
  if (const char* name = voicing_name(p.get("pe_voicing"))) {
    s.voicing = name;
  } else if (p.piano && p.piano->is_object()) {
    if (auto v = p.piano->find("voicing"); v != p.piano->end() && v->is_string())
      s.voicing = v->get<std::string>();
  }
  s.pluck_point = p.get("pluck_point");
  // Softness grows exponentially: a pluck_soft of 0 gives 0.0015 and 1 gives 0.03.
  s.softness = 0.0015 * std::pow(20.0, p.get("pluck_soft"));
  s.top_fret = 22;
  return s;
}

}  // namespace fretverra
