// The clock and the sleep of the output threads, one seam so that their tests can run them on a
// clock of their own.
#pragma once

#include <chrono>
#include <functional>

namespace fretverra::player {

struct DevicePace {
  using Instant = std::chrono::steady_clock::time_point;
  std::function<Instant()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;

  // The steady clock and a real sleep.
  static DevicePace real();
};

}  // namespace fretverra::player
