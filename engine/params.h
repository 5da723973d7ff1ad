// The sound's parameter set: one value for each row of the parameter table, keyboard curves for
// a few knobs, and the preset's piano block. Everything reads and writes sound settings through it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/param_rows.h"
#include "base/result.h"
#include "engine/params_table.h"

namespace fretverra_core::params {

// A keyboard curve: eight offsets at C1..C8 (MIDI 24, 36, ..., 108) in the knob's own unit.
using verra::Bars;
using verra::CURVE_ANCHORS;
using verra::CURVE_BARS;
// The knobs that take a curve.
inline constexpr std::array<std::string_view, 4> CURVE_KNOBS{"string_sustain", "string_hf",
                                                             "pluck_soft", "pluck_point"};

struct Curve {
  std::size_t index;  // row of the knob
  Bars bars;
  bool operator==(const Curve&) const = default;
};

// A preset's "piano" block, shared read-only by every copy of a set.
using PianoBlock = std::shared_ptr<const nlohmann::json>;

// Stops the program: a name the code asked for is not in the table.
using verra::unknown_param;

// The value of a name (aliases included) in parameter values given in table order; a name not in
// the table stops the program ("unknown param {}").
double value_of(std::span<const double> values, std::string_view name);

// The value of a row named in code, in parameter values given in table order.
inline double value_at(std::span<const double> values, Row row) {
  VERRA_ASSERT(values.size() == PARAM_COUNT);
  return values[row.index];
}

struct Params {
  std::array<double, PARAM_COUNT> values;  // one per table row, in table order
  std::vector<Curve> curves;               // sorted by index, at most one per index, never all-zero
  PianoBlock piano;                        // absent for most sounds

  // The default parameter set: the table's defaults, no curves, no piano block.
  Params();

  // Row of a name: the aliases "room_size" (reverb_size), "room" and "reverb_mix" (reverb_amount)
  // first, then an exact, case-sensitive match.
  static std::optional<std::size_t> index(std::string_view name);

  // Value of a name; a name not in the table stops the program ("unknown param {}").
  double get(std::string_view name) const;

  // Value of a row named in code: `p["body_size"]`.
  double operator[](Row row) const { return values[row.index]; }

  // Sets one value after checking it against its row's range; "pattern" is accepted and ignored.
  verra::Status set(std::string_view name, double value);

  // Stores a curve knob's eight bars; all-zero bars remove the knob's curve.
  verra::Status set_curve(std::string_view name, const Bars& bars);

  // Applies a curve written as "KNOB=B1,...,B8".
  verra::Status apply_curve(std::string_view text);

  // The set at one key: every curve added to its knob and clamped to the row's range; the
  // result has no curves and shares the piano block.
  Params at_key(std::uint8_t key) const;

  // gain + space_level, dB.
  double output_gain_db() const;

  // (name, value) pairs in table order.
  std::vector<std::pair<std::string_view, double>> iter() const;

  // Params { values: [...], curves: [(i, [...]), ...], piano: None | Some(json) }
  std::string debug_text() const;

  // Equal values, curves and piano blocks (compared by content).
  friend bool operator==(const Params& a, const Params& b);
};

}  // namespace fretverra_core::params
