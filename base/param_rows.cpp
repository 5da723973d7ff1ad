// Checks, messages and curve offsets shared by the parameter sets.
#include "base/param_rows.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "base/numfmt.h"

namespace verra {

// Exact match only, first match wins; set_value passes param_alias's result when aliases should
// apply.
std::optional<std::size_t> find_row(std::span<const ParamSpec> table, std::string_view name) {
  for (std::size_t i = 0; i < table.size(); ++i)
    if (table[i].name == name) return i;
  return std::nullopt;
}

// An alias returns a view of a string literal; any other name returns the caller's own view, valid
// only as long as the caller's text.
std::string_view param_alias(std::string_view name) {
  if (name == "room_size") return "reverb_size";
  if (name == "room" || name == "reverb_mix") return "reverb_amount";
  return name;
}

Status set_value(std::span<const ParamSpec> table, std::span<double> values, std::string_view name,
                 double value, std::string_view tool) {
  // "pattern" succeeds before any lookup, so no value changes and no range check runs.
  if (name == "pattern") return {};
  // The row is looked up by the resolved name, but the messages quote the name as given, so "room"
  // shows as "room".
  std::optional<std::size_t> i = find_row(table, param_alias(name));
  if (!i) return unknown_parameter(name, tool);
  // The check comes before the store, so a failing value leaves values unchanged. values is
  // indexed by table row and must be at least as long as the table.
  if (Status s = check_value(table[*i], name, value); !s) return s;
  values[*i] = value;
  return {};
}

Status check_value(const ParamSpec& row, std::string_view name, double value) {
  // isfinite is needed because NaN compares false against both bounds and would pass the range
  // test alone. The value uses fmt_readable, since it may be huge or tiny; the bounds come from
  // the table.
  if (!std::isfinite(value) || value < row.min || value > row.max)
    return err("parameter '" + std::string(name) + "' = " + fmt_readable(value) + " out of range [" +
               fmt_msg(row.min) + ", " + fmt_msg(row.max) + "]");
  return {};
}

Error unknown_parameter(std::string_view name, std::string_view tool) {
  return err("unknown parameter '" + std::string(name) + "' (see `" + std::string(tool) +
             " params`)");
}

Error takes_no_curve(std::string_view name, std::span<const std::string_view> curve_knobs) {
  // An empty curve_knobs gives "(those that do: )".
  std::string list;
  for (std::string_view n : curve_knobs) {
    if (!list.empty()) list += ", ";
    list += n;
  }
  return err("'" + std::string(name) + "' takes no curve (those that do: " + list + ")");
}

Status check_bars(const ParamSpec& row, std::string_view name, const Bars& bars) {
  // Bars are offsets, so each may span the whole slider either way: min -12 and max 12 give range
  // 24, so -24 passes and 24.1 fails; 1e-9 lets a bar of exactly range pass despite rounding.
  double range = row.max - row.min;
  for (double b : bars)
    if (!std::isfinite(b) || std::fabs(b) > range + 1e-9)
      return err("curve of '" + std::string(name) + "': a bar beyond the slider's range of " +
                 fmt_msg(range));
  return {};
}

double curve_offset(const Bars& bars, int key) {
  std::size_t n = 0;
  // n counts the anchors at or below key; the anchors rise, so anchor n-1 is the last at or below
  // key. Key 42: 24 and 36 count, n is 2, lo 36, hi 48, t 0.5, halfway between bars[1] and
  // bars[2].
  for (int a : CURVE_ANCHORS)
    if (a <= key) ++n;
  // These two cases keep CURVE_ANCHORS[n] and bars[n] inside the arrays: key below 24 gives n 0,
  // key 108 or above gives n 8.
  if (n == 0) return bars[0];
  if (n == CURVE_BARS) return bars[CURVE_BARS - 1];
  double lo = CURVE_ANCHORS[n - 1], hi = CURVE_ANCHORS[n];
  double t = (double(key) - lo) / (hi - lo);
  return (1.0 - t) * bars[n - 1] + t * bars[n];
}

std::string debug_list(std::span<const double> values) {
  // An empty span gives "[]".
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ", ";
    out += fmt_debug(values[i]);
  }
  out += "]";
  return out;
}

void unknown_param(std::string_view name) {
  // The length is passed with %.* because a string_view need not end in a null byte; abort then
  // stops without unwinding.
  std::fprintf(stderr, "unknown param %.*s\n", int(name.size()), name.data());
  std::abort();
}

}  // namespace verra
