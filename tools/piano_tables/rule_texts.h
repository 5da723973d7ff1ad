// The piano's texts made from rules and the quoted cells rather than from a recording's partials:
// the strike, regulation and top-level tables, the ring table (its late slopes from the grand's
// measured roots), the ring tone and the two guitar thump tables.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace piano_tables {

// A row at a key, linear between the rows given at some keys (sorted by key), the end row's
// beyond them.
std::vector<double> through(const std::vector<std::pair<int, std::vector<double>>>& rows, int key);

// The stored ring text from the grand's measurement (measure_grand's document): late slopes of
// the first twelve partials at layers 50 (the recorded 61) and 91 (between 61 and 124), keys
// between roots linear in key; the quoted rows pinned. An error sentence when the measurement
// holds no late slopes.
verra::Result<std::string> ring_text(const nlohmann::json& grand_measured);

// The texts of rules and quoted cells, by file name: strike.json, regulation.json,
// top_level.json, ring_tone.json, thump_steel.json, thump_nylon.json.
std::vector<std::pair<std::string, std::string>> rule_texts();

}  // namespace piano_tables
