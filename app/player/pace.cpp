#include "app/player/pace.h"

#include <thread>

namespace fretverra::player {

Pace Pace::real() {
  return Pace{[] { return std::chrono::steady_clock::now(); },
              [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); }};
}

}  // namespace fretverra::player
