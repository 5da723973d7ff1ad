// The piano engine's parameter set: one value for each row of the piano parameter table, plus
// keyboard curves for seven of them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/param_rows.h"
#include "base/result.h"

namespace ivorykit::params {

using verra::Bars;
using verra::ParamSpec;

inline constexpr std::size_t PARAM_COUNT = 130;

// The piano parameter table; position i is position i of Params::values.
extern const std::array<ParamSpec, PARAM_COUNT> PARAMS;

// The knobs that take a keyboard curve, in this order (also the text of the error message).
inline constexpr std::array<std::string_view, 7> CURVE_KNOBS{
    "hardness", "strike", "aftersound", "sustain", "damper", "velocity_brightness", "knock"};

struct Curve {
  std::size_t index;  // row of the knob
  Bars bars;
  bool operator==(const Curve&) const = default;
};

// Value of an exact table name (no aliases) in values given in table order; a name not in the
// table stops the program ("unknown param {}").
double value_of(const std::array<double, PARAM_COUNT>& values, std::string_view name);

struct Params {
  std::array<double, PARAM_COUNT> values;  // one per table row, in table order
  std::vector<Curve> curves;               // sorted by index, at most one per index, never all-zero

  // Every row's default, no curves.
  Params();

  // Row of a name: the aliases "room_size" (reverb_size), "room" and "reverb_mix"
  // (reverb_amount) first, then an exact, case-sensitive match.
  static std::optional<std::size_t> index(std::string_view name);

  // Value of an exact table name (no aliases); a name not in the table stops the program.
  double get(std::string_view name) const;

  // Sets one value after checking it against its row's range; "pattern" is accepted and ignored.
  verra::Status set(std::string_view name, double value);

  // Stores, replaces or (all bars zero) removes a curve knob's eight bars.
  verra::Status set_curve(std::string_view name, const Bars& bars);

  // A copy with the macros `tone` and `resonance_mix` folded into the values they steer.
  // Not idempotent: resolving a resolved set applies the adjustments again.
  Params resolved() const;

  // The value of row `index` at a MIDI key: the set's value plus the row's curve offset there,
  // clamped to the row's range.
  double at_key(std::size_t index, int key) const;

  // Params { values: [...], curves: [(i, [...]), ...] } in the debug number form.
  std::string debug_text() const;

  bool operator==(const Params&) const = default;
};

}  // namespace ivorykit::params
