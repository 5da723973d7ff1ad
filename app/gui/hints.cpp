/*
 * Turns a JSON object built into the program into a table from parameter key to hint text, and
 * formats the one-line hint shown for the selected slider. hint_table parses the text once, on its
 * first call, and keeps the result. hint_of looks a row up in that table and falls back to the
 * row's own help text. hint_line joins the label, the hint, the range and the preset value with
 * hint_number.
 */
#include "app/gui/hints.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/numfmt.h"
#include "slider_hints_json.h"

namespace fretverra::live::gui {

HintTable hint_table_from(std::string_view text) {
  HintTable table;
  // With exceptions turned off, text that fails to parse gives a discarded value rather than a
  // throw, so the object check below returns an empty table.
  nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return table;
  for (auto it = j.begin(); it != j.end(); ++it) {
    // A member is skipped if its key begins with '_' or its value is not a string, such as a
    // number or a nested object.
    if (it.key().starts_with('_') || !it.value().is_string()) continue;
    table[it.key()] = it.value().get<std::string>();
  }
  return table;
}

const HintTable& hint_table() {
  // A function-local static is built on the first call only, and every later call returns the same
  // table.
  static const HintTable table = hint_table_from(std::string_view(
      reinterpret_cast<const char*>(slider_hints_json), sizeof slider_hints_json));
  return table;
}

std::string_view hint_of(const verra::ParamSpec& row) {
  const HintTable& t = hint_table();
  if (auto it = t.find(std::string(row.name)); it != t.end()) return it->second;
  return row.help;
}

std::string hint_number(double v) {
  const double a = std::fabs(v);
  // Worked values: 150.3 gives "150", 12.0 gives "12", 12.5 gives "12.5" and 3.14159 gives "3.14".
  // Negative values follow the same rule by their magnitude.
  if (a >= 100.0 || (a >= 10.0 && v == std::trunc(v))) return verra::fmt_fixed(v, 0);
  if (a >= 10.0) return verra::fmt_fixed(v, 1);
  return verra::fmt_fixed(v, 2);
}

std::string hint_line(std::string_view label, std::string_view hint, double minimum,
                      double maximum, double preset_value, bool changed) {
  std::string out(label);
  out += ": ";
  out += hint;
  out += "  [" + hint_number(minimum) + " .. " + hint_number(maximum) + "], in the preset " +
         hint_number(preset_value);
  if (changed) out += "  \u00b7  * = changed, not saved";
  return out;
}

}  // namespace fretverra::live::gui
