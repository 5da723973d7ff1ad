// The slider hints: one or two sentences for players a slider, keyed by its parameter key,
// kept as a JSON text inside the program and read once, at the first lookup.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/param_rows.h"

namespace fretverra::live::gui {

using HintTable = std::unordered_map<std::string, std::string>;

// The table of a hint text: the members of its object whose key does not begin with "_" and
// whose value is a string; an empty table when the text is not one JSON object.
HintTable hint_table_from(std::string_view text);
// The table of the program's own text, built once.
const HintTable& hint_table();
// The hint of the parameter row: the table's, else the row's own help text.
std::string_view hint_of(const verra::ParamSpec& row);

// A number of the hint line: no decimals from 100 up or for whole numbers from 10 up, one
// decimal from 10 up, two below 10.
std::string hint_number(double v);
// The hint line of the selected slider.
std::string hint_line(std::string_view label, std::string_view hint, double minimum,
                      double maximum, double preset_value, bool changed);

}  // namespace fretverra::live::gui
