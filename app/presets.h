// The built-in presets of the running product, the base sound every preset starts from, the
// player's starting sound, and the small functions that fold, update and show preset names.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "engine/params.h"
#include "engine/selections.h"

namespace fretverra {

// One built-in preset.
struct BuiltIn {
  std::string name;         // the text's "name"; empty when missing or not a string
  std::string description;  // likewise "description"
  std::string family;       // likewise "family"
  std::string_view text;    // the whole preset text, stored in the program
};

// The running product's built-in presets in their stored order. Built once, on the first call,
// for the product set at that moment (the guitar when none is set yet); every later call gives
// the same list.
const std::vector<BuiltIn>& built_ins();

// The base sound of that name: for "default" (exactly) the table defaults with the running
// product's base overrides; any other name gives "unknown preset '{}' (see `fretverra-cli
// presets`)".
verra::Result<fretverra_core::params::Params> base_preset(std::string_view name);

// The sound the player starts from: the base, and for "default" the Space choice "Studio" on it.
verra::Result<fretverra_core::params::Params> player_preset(std::string_view name);

// A name folded for comparison: its letters and digits in full lower case, the rest dropped.
using fretverra_core::selections::plain;

// The present name of an old preset name (compared folded); any other name comes back as given.
std::string current_name(std::string_view name);

// "default" is shown as the running product's default preset name; any other name as given.
std::string shown_name(std::string_view name);

namespace detail {

// Every stored preset text, whatever its product, in the stored order.
std::span<const std::string_view> stored_preset_texts();

// The built-in list of the product of that name (what built_ins keeps for the running one).
std::vector<BuiltIn> built_ins_of(std::string_view product_name);

}  // namespace detail

}  // namespace fretverra
