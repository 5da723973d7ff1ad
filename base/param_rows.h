// What the two parameter sets (the instrument's and the piano engine's) share: a row of named
// range, the checks and messages of setting a value or a keyboard curve, a curve's offset at a
// key, and the debug text of a list of values.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace verra {

// One row of a parameter table.
struct ParamSpec {
  std::string_view name;  // lower case, words joined by underscores, unique
  std::string_view help;  // what the knob does, for listings and tooltips
  double min;             // lowest value set accepts
  double max;             // highest value set accepts
  double default_;        // the value in the default parameter set
};

// A keyboard curve: eight offsets at C1..C8 (MIDI 24, 36, ..., 108) in the knob's own unit.
inline constexpr std::size_t CURVE_BARS = 8;
using Bars = std::array<double, CURVE_BARS>;
inline constexpr std::array<int, CURVE_BARS> CURVE_ANCHORS{24, 36, 48, 60, 72, 84, 96, 108};

// Row of an exact, case-sensitive name (no aliases).
std::optional<std::size_t> find_row(std::span<const ParamSpec> table, std::string_view name);

// The row name an alias stands for ("room_size" for reverb_size, "room" and "reverb_mix" for
// reverb_amount); any other name unchanged.
std::string_view param_alias(std::string_view name);

// Sets one value by name (aliases included) after checking it against its row: "pattern" is
// accepted and ignored; an unknown name fails naming `tool`'s params listing.
Status set_value(std::span<const ParamSpec> table, std::span<double> values, std::string_view name,
                 double value, std::string_view tool);

// Checks a value for a row: finite and within [min, max], ends included. The message names the
// caller's name ("parameter 'NAME' = V out of range [MIN, MAX]").
Status check_value(const ParamSpec& row, std::string_view name, double value);

// "unknown parameter 'NAME' (see `TOOL params`)"
Error unknown_parameter(std::string_view name, std::string_view tool);

// "'NAME' takes no curve (those that do: A, B, ...)"
Error takes_no_curve(std::string_view name, std::span<const std::string_view> curve_knobs);

// Checks the bars of a curve on a row: finite, magnitude at most the row's range (+1e-9).
Status check_bars(const ParamSpec& row, std::string_view name, const Bars& bars);

// A curve's offset at a MIDI key: bar 0 below C1, bar 7 from C8 up, linear between anchors.
double curve_offset(const Bars& bars, int key);

// "[v0, v1, ...]" in the debug number form.
std::string debug_list(std::span<const double> values);

// Stops the program: a name the code asked for is not in the table ("unknown param NAME").
[[noreturn]] void unknown_param(std::string_view name);

}  // namespace verra
