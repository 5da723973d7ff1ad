// The texts of the listing subcommands (presets, params, selections), made from plain views of
// the tables they read, as text for reading or as one JSON document for programs.
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/failure.h"

namespace fretverra::listings {

// One row of the parameter table.
struct ParamRow {
  std::string name;
  std::string hint;
  double min = 0, max = 0, def = 0;
};

// One built-in preset.
struct PresetLine {
  std::string name;
  std::string description;
};

// The player preset as the parameter document shows it: one value per table row, and the
// curves (row index, eight points).
struct PlayerPreset {
  std::vector<double> values;
  std::vector<std::pair<std::size_t, std::array<double, 8>>> curves;
};

// One choice of a selection list, with the knobs it sets.
struct Choice {
  std::string name;
  std::string about;
  std::optional<std::string> product;
  std::vector<std::pair<std::string, double>> knobs;
};

// One selection list.
struct SelectionList {
  std::string name;
  std::vector<std::string> panels;
  std::vector<Choice> choices;
};

// Whether a key takes a curve along the keyboard (one of the parameter set's CURVE_KNOBS).
bool is_curve_knob(const std::string& name);

std::string preset_text(const std::string& default_name, const std::string& default_description,
                        const std::vector<PresetLine>& built_ins);
std::string preset_json(const std::vector<ParamRow>& table);
std::string param_text(const std::vector<ParamRow>& table);
std::string param_json(const std::vector<ParamRow>& table, const PlayerPreset& player);
std::string selection_text(const std::vector<SelectionList>& lists);
std::string selection_json(const std::vector<SelectionList>& lists);

// The three subcommands over the program's own tables: each writes its listing to `out`
// (params --json fails with status 1 when the player's preset cannot be built, writing
// nothing).
Outcome run_presets(bool json, std::FILE* out);
Outcome run_params(bool json, std::FILE* out);
Outcome run_selections(bool json, std::FILE* out);

}  // namespace fretverra::listings
