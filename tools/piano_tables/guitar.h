// The guitars of a SoundFont: which preset each plucked voicing ("electric", "steel", "nylon") is
// measured from, at which velocity layers, and the voicing text written from those measurements.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "tools/piano_tables/measure.h"
#include "tools/piano_tables/sf2.h"

namespace piano_tables {

struct GuitarPreset {
  std::string_view name;        // the voicing: "electric", "steel" or "nylon"
  int program;                  // bank 0
  std::span<const int> layers;  // the velocities measured
};

// A preset as the texts' "source" names it: its name, bank and program.
std::string preset_name(const sf2::Preset& p);

// The voicing's preset, or nullptr for another name.
const GuitarPreset* guitar_preset(std::string_view name);

// measure_preset of the guitar's preset at its layers; an error when the file has
// no preset at its bank and program.
verra::Result<nlohmann::json> measure_guitar(const sf2::File& file, const GuitarPreset& guitar,
                                             std::string_view source,
                                             const Progress& progress = {});

// The stored voicing text of guitar `name` from its measurement (measure_guitar's document):
// its keys, layers and partial counts as the note model expects them, the quoted cells pinned,
// every value's origin in "source". The same measurement gives the same bytes.
std::string guitar_voicing_text(std::string_view name, const nlohmann::json& measured);

}  // namespace piano_tables
