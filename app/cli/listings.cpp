/*
 * Builds the listings for the presets, params and selections subcommands. Each run_ function
 * copies the engine's static tables into the plain row types, hands them to a text or JSON
 * formatter and writes the result to the given stream. The formatters see only those rows, never
 * the tables. The params JSON also needs the player's default preset, built through player_preset,
 * and that is the one step here that can fail.
 */
#include "app/cli/listings.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/cli/json_document.h"
#include "app/live/labels.h"
#include "app/presets.h"
#include "app/product.h"
#include "base/numfmt.h"
#include "engine/params.h"
#include "engine/selections.h"

namespace fretverra::listings {
namespace {

using nlohmann::json;

// Lowers ASCII A to Z only; every other byte, including UTF-8, is left as it is, so no locale is
// involved.
std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::vector<ParamRow> param_rows() {
  std::vector<ParamRow> rows;
  rows.reserve(fretverra_core::params::PARAMS.size());
  for (const auto& p : fretverra_core::params::PARAMS) {
    // The fields follow ParamRow's order, so the table's help text lands in hint and its default
    // in def.
    rows.push_back({std::string(p.name), std::string(p.help), p.min, p.max, p.default_});
  }
  return rows;
}

void write(const std::string& text, std::FILE* out) {
  std::fwrite(text.data(), 1, text.size(), out);
}

}  // namespace

bool is_curve_knob(const std::string& name) {
  const auto& knobs = fretverra_core::params::CURVE_KNOBS;
  // The name must match a CURVE_KNOBS entry exactly, case included.
  return std::find(knobs.begin(), knobs.end(), name) != knobs.end();
}

std::string preset_text(const std::string& default_name, const std::string& default_description,
                        const std::vector<PresetLine>& built_ins) {
  // The default line's name column is 14 wide while the built-in lines below use 16.
  std::string s = verra::pad_right("default", 14) + " " + default_description +
                  " (the player shows it as " + default_name + ")\n\n";
  s += "The set the player lists (--preset \"" +
       (built_ins.empty() ? std::string() : built_ins.front().name) + "\"):\n";
  for (const auto& p : built_ins) s += verra::pad_right(p.name, 16) + " " + p.description + "\n";
  return s;
}

std::string preset_json(const std::vector<ParamRow>& table) {
  json params = json::object();
  // The object keeps one value per key, so a later row with a repeated name overwrites an earlier
  // one, and nlohmann's default object writes its keys in sorted order, not table order.
  for (const auto& r : table) params[r.name] = r.def;
  json preset = {{"description", "The plucked strings with every knob at its default"},
                 {"name", "default"},
                 {"params", params}};
  return cli::json_document(json::array({preset}));
}

std::string param_text(const std::vector<ParamRow>& table) {
  std::string s;
  for (const auto& r : table) {
    s += verra::pad_right(r.name, 20) + " " + verra::pad_left(verra::fmt_msg(r.def), 7) + " [" +
         verra::fmt_msg(r.min) + " .. " + verra::fmt_msg(r.max) + "]  " + r.hint + "\n";
  }
  return s;
}

std::string param_json(const std::vector<ParamRow>& table, const PlayerPreset& player) {
  json rows = json::array();
  for (std::size_t i = 0; i < table.size(); ++i) {
    const auto& r = table[i];
    // Rows past the end of the preset's values show the row's default instead.
    double value = i < player.values.size() ? player.values[i] : r.def;
    json curve = nullptr;
    // Each curve for this row replaces the last one, so with repeated indexes the last wins; its
    // points are offsets added to the row's value, e.g. value 0.5 and point -0.1 give 0.4.
    for (const auto& [index, points] : player.curves) {
      if (index != i) continue;
      curve = json::array();
      for (double p : points) curve.push_back(p + value);
    }
    // A name with no panel is written as JSON null, not as an empty string.
    auto panel = live::panel_of(r.name);
    rows.push_back({{"curve", is_curve_knob(r.name)},
                    {"default", r.def},
                    {"hint", r.hint},
                    {"label", live::label(r.name)},
                    {"max", r.max},
                    {"min", r.min},
                    {"name", r.name},
                    {"panel", panel ? json(std::string(*panel)) : json(nullptr)},
                    {"tavrin", value},
                    {"tavrin_curve", curve}});
  }
  return cli::json_document(rows);
}

std::string selection_text(const std::vector<SelectionList>& lists) {
  std::string s;
  for (const auto& l : lists) {
    s += l.name + " (--" + lower(l.name) + "): sets ";
    // Panels are joined with ", ", e.g. "sets Body, Strings"; an empty list leaves "sets " with
    // nothing after it.
    for (std::size_t i = 0; i < l.panels.size(); ++i) s += (i ? ", " : "") + l.panels[i];
    s += "\n";
    for (const auto& c : l.choices) s += "  " + verra::pad_right(c.name, 15) + " " + c.about + "\n";
  }
  return s;
}

std::string selection_json(const std::vector<SelectionList>& lists) {
  json out = json::array();
  for (const auto& l : lists) {
    json choices = json::array();
    for (const auto& c : l.choices) {
      json knobs = json::object();
      for (const auto& [name, v] : c.knobs) knobs[name] = v;
      choices.push_back({{"about", c.about},
                         {"knobs", knobs},
                         {"name", c.name},
                         {"product", c.product ? json(*c.product) : json(nullptr)}});
    }
    out.push_back({{"choices", choices}, {"name", l.name}, {"panels", l.panels}});
  }
  return cli::json_document(out);
}

Outcome run_presets(bool json, std::FILE* out) {
  const auto& product = product::current();
  std::vector<PresetLine> built_ins;
  for (const BuiltIn& b : fretverra::built_ins()) built_ins.push_back({b.name, b.description});
  // Only the JSON form lists the parameter defaults; the text form reads the product's default
  // name and description.
  write(json ? preset_json(param_rows())
             : preset_text(std::string(product.default_preset),
                           std::string(product.default_description), built_ins),
        out);
  return std::nullopt;
}

Outcome run_params(bool json, std::FILE* out) {
  if (!json) {
    write(param_text(param_rows()), out);
    return std::nullopt;
  }
  // Only the JSON form needs the preset, so the text form of params cannot fail.
  auto sound = player_preset("default");
  if (!sound) return Failure{1, sound.error()};
  PlayerPreset player;
  player.values.assign(sound->values.begin(), sound->values.end());
  // Each curve keeps its table index, so param_json can match it to its row.
  for (const auto& c : sound->curves) player.curves.emplace_back(c.index, c.bars);
  write(param_json(param_rows(), player), out);
  return std::nullopt;
}

Outcome run_selections(bool json, std::FILE* out) {
  std::vector<SelectionList> lists;
  for (const auto& selector : fretverra_core::selections::SELECTORS) {
    SelectionList l;
    l.name = selector.name;
    l.panels.assign(selector.panels.begin(), selector.panels.end());
    for (const auto& row : selector.rows) {
      Choice c;
      c.name = row.name;
      c.about = row.description;
      if (row.product) c.product = std::string(*row.product);
      // Knobs are kept in the order the selector's values() gives them, and selection_json then
      // writes them into an object.
      for (const auto& [name, value] : selector.values(row)) c.knobs.emplace_back(name, value);
      l.choices.push_back(std::move(c));
    }
    lists.push_back(std::move(l));
  }
  write(json ? selection_json(lists) : selection_text(lists), out);
  return std::nullopt;
}

}  // namespace fretverra::listings
