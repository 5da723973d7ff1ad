// Named choices that set a group of parameters at once: the Space list (rooms) and the
// Amplifier list (amplifier and cabinet settings).
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/params.h"

namespace fretverra_core::selections {

using Setting = std::pair<std::string_view, double>;

// One choice of a list.
struct Selection {
  std::string_view name;
  std::string_view description;             // one line for the user
  std::span<const Setting> values;          // the row's own settings
  std::optional<std::string_view> reverb;   // a reverb type's name (Space rows)
  double level;                             // what the row gives the list's level parameter
  std::optional<std::string_view> product;  // the product that offers the row; none = every one
};

// A fixed list of choices.
struct Selector {
  std::string_view name;                     // "Space" or "Amplifier"
  std::span<const std::string_view> panels;  // the knob panels whose knobs it sets
  std::string_view level;                    // its level parameter
  std::span<const std::string_view> params;  // every parameter it sets, in order
  std::span<const Selection> rows;           // the choices, in display order
  char key;                                  // letter code

  // The first row whose plain name equals the plain form of the name (any product's row).
  const Selection* find(std::string_view name) const;

  // One (parameter, value) per selector parameter, in the selector's order: the table's
  // defaults, then the row's reverb type, then its own values, then its level.
  std::vector<Setting> values(const Selection& row) const;

  // Sets every entry of values(row) with Params::set; other parameters are untouched.
  void apply(const Selection& row, params::Params& p) const;

  // The first row the parameter values (in table order) match; none = "custom".
  const Selection* current(std::span<const double> values) const;
  const Selection* current(const params::Params& p) const { return current(p.values); }
};

// The selectors, in order: Space, Amplifier.
extern const std::array<Selector, 2> SELECTORS;
inline const Selector& space() { return SELECTORS[0]; }
inline const Selector& amplifier() { return SELECTORS[1]; }

// The text's letters and digits, each in its full lower-case form; everything else dropped.
std::string plain(std::string_view text);

}  // namespace fretverra_core::selections
