/*
 * Returns the SoundSource whose two callbacks forward to SoundArgs::player_params and
 * SoundArgs::engine, passing the rate through unchanged.
 */
#include "app/render/render_steps.h"

namespace fretverra {

SoundSource sound_source() {
  return {
      [](const SoundArgs& sound) { return sound.player_params(); },
      [](const SoundArgs& sound, const fretverra_core::params::Params& params, double rate) {
        return sound.engine(params, rate);
      },
  };
}

}  // namespace fretverra
