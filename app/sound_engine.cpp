// The sound options turned into what plays: the player's parameter set and the engine.
#include "app/engine_spec.h"
#include "app/presets.h"
#include "app/sound_args.h"

namespace fretverra {

using fretverra_core::params::Params;

verra::Result<Params> SoundArgs::player_params() const {
  auto params = player_preset(preset);
  if (!params) return params;
  if (auto s = adjust(*params); !s) return verra::err(s.error());
  return params;
}

verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> SoundArgs::engine(
    const Params& params, double rate) const {
  EngineSpec spec;
  spec.seed = seed;
  spec.dynamics = 0.0;
  spec.quality = quality_level(quality);
  return spec.build(params, rate);
}

}  // namespace fretverra
