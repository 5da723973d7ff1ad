// The preset text: a sound as one JSON object, either one parameter set ("base", "params",
// "curves", "piano") or a list of layers, each with its slot, level, channels, octave, delay and
// its own parameter set. Reading goes through Params::set and Params::set_curve only, so every
// range check is the parameter set's.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "engine/params.h"
#include "engine/stream/layers/layer_settings.h"

namespace fretverra {

// The four slots take four layers apart; a list may still name a slot twice or leave later
// layers on D, so a few more are read, and a longer list is refused before any of its members
// is looked at.
inline constexpr std::size_t PRESET_MAX_LAYERS = 16;

// One layer of a read sound.
struct LayerPreset {
  fretverra_core::params::Params params;
  std::size_t slot = 0;  // 0..3 for the slots A..D
  // level -40..12 dB, delay 0..250 ms, channel mask (0xFFFF = every channel), octave -3..3
  fretverra_core::stream::layers::LayerSettings settings;
  bool room = false;  // true for exactly one layer of every list the reader returns

  friend bool operator==(const LayerPreset&, const LayerPreset&) = default;
};

// What the reader gives: never an empty list, and whether the text was written as layers
// (a non-empty "layers" array) rather than as one plain parameter set.
struct PresetLayers {
  std::vector<LayerPreset> layers;
  bool layered = false;
};

// One parameter set from a plain text's object or a layer object; `base` is the base preset
// used when the object names none.
verra::Result<fretverra_core::params::Params> preset_from_json(const nlohmann::json& value,
                                                               std::string_view base);

// The layers of a preset text; `label` names the source in error texts. Reading takes time
// linear in the text's length.
verra::Result<PresetLayers> preset_layers(std::string_view text, std::string_view label,
                                          std::string_view base);

// The layers of a preset file, read whole (label "preset file {path}").
verra::Result<PresetLayers> load_preset_layers(const std::filesystem::path& path,
                                               std::string_view base);

// Adds the set's piano block (replacing any "piano") and, when it has curves, its "curves" to
// an object being written.
void with_curves(nlohmann::json& object, const fretverra_core::params::Params& params);

}  // namespace fretverra
