/*
 * Builds the real pace from the steady clock's time and a blocking sleep of the calling thread.
 */
#include "app/player/device_pace.h"

#include <thread>

namespace fretverra::player {

DevicePace DevicePace::real() {
  return DevicePace{[] { return std::chrono::steady_clock::now(); },
              [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
}

}  // namespace fretverra::player
