// Looking up, setting and curving the sound's parameters.
#include "engine/params.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/decimal.h"
#include "base/numfmt.h"
#include "base/text.h"

namespace fretverra_core::params {

namespace {

bool is_curve_knob(std::string_view name) {
  return std::find(CURVE_KNOBS.begin(), CURVE_KNOBS.end(), name) != CURVE_KNOBS.end();
}

// Checked when the code compiles. Every row needs a name and a help text, and a default inside
// [min, max]. Its name must also differ from every earlier row's; the inner loop compares each row
// with all the rows before it.
consteval bool table_is_sound() {
  for (std::size_t i = 0; i < PARAMS.size(); ++i) {
    const ParamSpec& p = PARAMS[i];
    if (p.name.empty() || p.help.empty()) return false;
    if (!(p.min <= p.default_ && p.default_ <= p.max)) return false;
    for (std::size_t j = 0; j < i; ++j)
      if (PARAMS[j].name == p.name) return false;
  }
  return true;
}
static_assert(table_is_sound(),
              "parameter table: empty text, default out of range or a repeated name");

// Rows 1 through 31 must all carry the pe_ prefix and the piano-engine help prefix. A row inserted
// before or among them shifts the others and stops the build.
consteval bool pe_rows_say_so() {
  for (std::size_t i = 1; i <= 31; ++i)
    if (!PARAMS[i].name.starts_with("pe_") || !PARAMS[i].help.starts_with("Piano engine: "))
      return false;
  return true;
}
static_assert(pe_rows_say_so(), "the piano engine's rows are 1..31 and say so");

}  // namespace

Params::Params() {
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) values[i] = PARAMS[i].default_;
}

std::optional<std::size_t> Params::index(std::string_view name) { return find_row(name); }

double value_of(std::span<const double> values, std::string_view name) {
  // The index found below counts rows of PARAMS, so a span of any other length would pair the name
  // with the wrong value.
  VERRA_ASSERT(values.size() == PARAM_COUNT);
  std::optional<std::size_t> i = Params::index(name);
  // The header declares unknown_param as stopping the program, and the dereference below relies on
  // that.
  if (!i) unknown_param(name);
  return values[*i];
}

double Params::get(std::string_view name) const { return value_of(values, name); }

verra::Status Params::set(std::string_view name, double value) {
  return verra::set_value(PARAMS, values, name, value, "fretverra-cli");
}

verra::Status Params::set_curve(std::string_view name, const Bars& bars) {
  if (!is_curve_knob(name)) return verra::takes_no_curve(name, CURVE_KNOBS);
  std::optional<std::size_t> i = index(name);
  VERRA_ASSERT(i.has_value());
  if (verra::Status s = verra::check_bars(PARAMS[*i], name, bars); !s) return s;
  // Any earlier curve of this knob is removed first. A knob therefore keeps at most one curve, and
  // all-zero bars leave it with none.
  std::erase_if(curves, [&](const Curve& c) { return c.index == *i; });
  bool any = std::any_of(bars.begin(), bars.end(), [](double b) { return b != 0.0; });
  if (any) {
    curves.push_back(Curve{*i, bars});
    // Re-sorting by row keeps curves in index order. operator== compares the vectors element by
    // element, so this order lets two sets given the same curves in different orders compare
    // equal.
    std::stable_sort(curves.begin(), curves.end(),
                     [](const Curve& a, const Curve& b) { return a.index < b.index; });
  }
  return {};
}

verra::Status Params::apply_curve(std::string_view text) {
  std::size_t eq = text.find('=');
  if (eq == std::string_view::npos)
    return verra::err("expected knob=b1,...,b" + std::to_string(CURVE_BARS) + ", got '" +
                      std::string(text) + "'");
  std::vector<double> numbers;
  std::string_view rest = text.substr(eq + 1);
  // Splits on commas. A trailing comma, or nothing after '=', yields an empty piece that goes to
  // parse_decimal like any other.
  while (true) {
    std::size_t comma = rest.find(',');
    std::optional<double> v = verra::parse_decimal(verra::trim_ascii(rest.substr(0, comma)));
    if (!v) return verra::err("invalid number in '" + std::string(text) + "'");
    numbers.push_back(*v);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Example: 'string_hf=1,2,3' gives three numbers and fails here, before the knob's name is
  // looked at.
  if (numbers.size() != CURVE_BARS)
    return verra::err("a curve has " + std::to_string(CURVE_BARS) + " bars (C1 to C8): '" +
                      std::string(text) + "'");
  Bars bars;
  std::copy(numbers.begin(), numbers.end(), bars.begin());
  return set_curve(verra::trim_ascii(text.substr(0, eq)), bars);
}

Params Params::at_key(std::uint8_t key) const {
  Params out;
  out.values = values;
  out.piano = piano;
  for (const Curve& c : curves) {
    // Each curve moves only its own knob's value; knobs without a curve keep the copied value.
    double offset = verra::curve_offset(c.bars, key);
    const ParamSpec& row = PARAMS[c.index];
    // Example: string_sustain at 6 with an offset of +30 at this key gives 36, which is clamped to
    // the row's max of 30.
    out.values[c.index] = std::fmin(row.max, std::fmax(row.min, values[c.index] + offset));
  }
  return out;
}

// Both names are Row literals, so they are found when the code compiles and read here by index
// alone.
double Params::output_gain_db() const { return (*this)["gain"] + (*this)["space_level"]; }

std::vector<std::pair<std::string_view, double>> Params::iter() const {
  std::vector<std::pair<std::string_view, double>> out;
  out.reserve(PARAM_COUNT);
  for (std::size_t i = 0; i < PARAM_COUNT; ++i) out.emplace_back(PARAMS[i].name, values[i]);
  return out;
}

std::string Params::debug_text() const {
  std::string out = "Params { values: " + verra::debug_list(values) + ", curves: [";
  for (std::size_t i = 0; i < curves.size(); ++i) {
    if (i) out += ", ";
    out += "(" + std::to_string(curves[i].index) + ", " + verra::debug_list(curves[i].bars) + ")";
  }
  out += "], piano: ";
  if (piano) {
    // Keys come out sorted, so equal blocks give equal texts; bytes that are not UTF-8 are
    // replaced rather than refused.
    out += "Some(" + piano->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
  } else {
    out += "None";
  }
  out += " }";
  return out;
}

bool operator==(const Params& a, const Params& b) {
  if (a.values != b.values || a.curves != b.curves) return false;
  // A missing piano block equals only another missing one. Two present blocks are equal when they
  // are the same object or hold equal JSON.
  if (!a.piano || !b.piano) return !a.piano && !b.piano;
  return a.piano == b.piano || *a.piano == *b.piano;
}

}  // namespace fretverra_core::params
