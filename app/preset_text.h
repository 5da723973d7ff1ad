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

// A real preset text is a few kilobytes. A text, a preset file or a host's state past this many
// bytes is refused before it is parsed, and a file before it is read.
inline constexpr std::size_t PRESET_MAX_BYTES = std::size_t(1) << 20;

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

  friend bool operator==(const PresetLayers&, const PresetLayers&) = default;
};

// One parameter set from a plain text's object or a layer object; `base` is the base preset
// used when the object names none.
verra::Result<fretverra_core::params::Params> preset_from_json(const nlohmann::json& value,
                                                               std::string_view base);

// A preset text as one JSON value: refused past PRESET_MAX_BYTES before it is parsed ("{label}:
// larger than 1 MB") and when it is no JSON ("invalid {label}: ...").
verra::Result<nlohmann::json> parse_preset_text(std::string_view text, std::string_view label);

// The layers of a parsed preset text; `label` names the source in error texts.
verra::Result<PresetLayers> preset_layers_from_json(const nlohmann::json& doc,
                                                    std::string_view label, std::string_view base);

// The layers of a preset text (parse_preset_text, then preset_layers_from_json). Reading takes
// time linear in the text's length.
verra::Result<PresetLayers> preset_layers(std::string_view text, std::string_view label,
                                          std::string_view base);

// The layers of a preset file (label "preset file {path}"): a file past PRESET_MAX_BYTES is
// refused before it is read, and a file whose text is not a JSON object with at least one of
// "base", "params", "curves", "piano" and "layers" holds no preset.
verra::Result<PresetLayers> load_preset_layers(const std::filesystem::path& path,
                                               std::string_view base);

// The layers as the four slots take them: one layer a slot. A later layer of a slot replaces an
// earlier one in the earlier one's place, taking over its room mark.
std::vector<LayerPreset> one_layer_a_slot(std::vector<LayerPreset> layers);

// Adds the set's piano block (replacing any "piano") and, when it has curves, its "curves" to
// an object being written.
void with_curves(nlohmann::json& object, const fretverra_core::params::Params& params);

}  // namespace fretverra
