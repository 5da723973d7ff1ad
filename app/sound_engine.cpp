// The sound options turned into what plays: the player's parameter set and the engine.
#include "app/engine_spec.h"
#include "app/presets.h"
#include "app/sound_args.h"

namespace fretverra {

using fretverra_core::params::Params;

verra::Result<Params> SoundArgs::player_params() const {
  auto chosen_layers = chosen();
  if (!chosen_layers) return verra::err(chosen_layers.error());
  Params params;
  if (const auto& layers = *chosen_layers) {
    params = layers->layers.front().params;
  } else {
    auto base = player_preset(preset);
    if (!base) return base;
    params = std::move(*base);
  }
  if (auto s = adjust(params); !s) return verra::err(s.error());
  return params;
}

verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> SoundArgs::engine(
    const Params& params, double rate) const {
  EngineSpec spec;
  spec.seed = seed;
  spec.dynamics = 0.0;
  spec.quality = quality_level(quality);
  auto chosen_layers = chosen();
  if (!chosen_layers) return verra::err(chosen_layers.error());
  if (!*chosen_layers || !(*chosen_layers)->layered) return spec.build(params, rate);

  // A layered sound: every layer gets the options' adjustments before anything is built.
  auto& layers = (*chosen_layers)->layers;
  for (auto& layer : layers) {
    if (auto s = adjust(layer.params); !s) return verra::err(s.error());
  }
  return verra::err("this build has no layer mixer: the chosen sound is layered (" +
                    std::to_string(layers.size()) + " layers) and can't play yet");
}

}  // namespace fretverra
