// The OSC service for the composer as the application starts it: the remote library's listener
// with the video maker's picture colour, the local-path check of background pictures and the
// player's velocity map.
#pragma once

#include "app/core/platform.h"

namespace fretverra::live {

// Starts the real OSC service.
OscListen osc_listen();

}  // namespace fretverra::live
