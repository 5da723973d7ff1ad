// The sound options shared by the window program and lowverra-cli: preset, preset file, space,
// single parameter values, keyboard curves, quality and seed. Their rows of the command-line
// parser are in app/sound_rows.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/preset_text.h"
#include "base/result.h"
#include "engine/params.h"
#include "engine/stream/engine.h"
#include "piano/params/quality.h"

namespace fretverra {

// The render quality of the sound options, in the order of the option's words.
enum class Quality { Draft, Regular, Final };

constexpr ivorykit::render::QualityLevel quality_level(Quality q) {
  return static_cast<ivorykit::render::QualityLevel>(static_cast<int>(q));
}

struct SoundArgs {
  std::string preset = "default";
  std::optional<std::filesystem::path> preset_file;
  std::optional<std::string> space;
  std::vector<std::string> sets;    // KEY=VALUE, in command-line order
  std::vector<std::string> curves;  // KNOB=B1,...,B8, in command-line order
  Quality quality = Quality::Final;
  std::uint64_t seed = 1;
  bool verbose = false;

  // The about text a command gets from the options until it names its own.
  static constexpr const char* kAbout = "Sound selection shared by `render` and `play`";

  // True when the options choose nothing beyond the default sound (quality, seed and the
  // verbose flag are not looked at).
  bool plain() const;

  // The layers of the chosen sound: the built-in preset that --preset names (old names mapped,
  // compared folded), or the preset file read anew over the base "default" (when --preset
  // names a built-in) or over the --preset text as given. Nothing when --preset names no
  // built-in and there is no preset file; the reader's error text on failure.
  verra::Result<std::optional<PresetLayers>> chosen() const;

  // Lays --space, then each --set, then each --curve over `params`; the first failure is
  // returned and the changes made before it stay.
  verra::Status adjust(fretverra_core::params::Params& params) const;

  // The live player's parameter set of these options: the chosen preset's (a layered one's
  // first layer) or the player's preset of that name, then adjust. Prints nothing.
  verra::Result<fretverra_core::params::Params> player_params() const;
  // A playing engine at `rate`: one engine built from `params` (the player_params result),
  // seeded with --seed at --quality. Prints nothing.
  verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> engine(
      const fretverra_core::params::Params& params, double rate) const;
};

// The value reader of --preset: a name that, with an old name mapped to its present one, folds
// to the current product's default preset name becomes "default"; any other text is kept as
// typed.
std::string preset_value(const std::string& typed);

// One --set item read: the trimmed name and the value.
verra::Result<std::pair<std::string, double>> read_set_item(const std::string& item);

}  // namespace fretverra
