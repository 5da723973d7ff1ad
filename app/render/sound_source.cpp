#include "app/render/render_steps.h"

namespace fretverra {

SoundSource sound_source() {
  return {
      [](const SoundArgs&) -> verra::Result<fretverra_core::params::Params> {
        return verra::err("the playing engine is not in this build yet");
      },
      [](const SoundArgs&, const fretverra_core::params::Params&, double)
          -> verra::Result<std::unique_ptr<fretverra_core::stream::Engine>> {
        return verra::err("the playing engine is not in this build yet");
      },
  };
}

}  // namespace fretverra
