// The player's device outputs on Linux: shared over RtAudio, exclusive on the card's hw: device.
#pragma once

#include "app/player/output.h"

namespace fretverra::devices {

player::Outputs audio_outputs();

}  // namespace fretverra::devices
