/*
 * Updates the two meters once per frame. fall lets each level decay by 15% but never below the
 * frame's peak. hold raises the held peaks, or restarts them from this frame's peaks once 1.5 s
 * have passed since their last rise.
 */
#include "app/core/level_meters.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>

namespace fretverra::live {

void LevelMeters::fall(const std::array<float, 2>& peaks) {
  for (std::size_t i = 0; i < 2; ++i) {
    const float fallen = meters[i] * 0.85f;
    meters[i] = std::isnan(fallen) ? peaks[i] : std::max(peaks[i], fallen);
  }
}

void LevelMeters::hold(const std::array<float, 2>& peaks, Instant now) {
  const bool expired = now - hold_since > std::chrono::milliseconds(1500);
  if (peaks[0] > peak_hold[0] || peaks[1] > peak_hold[1] || expired) {
    if (expired) peak_hold = {0.0f, 0.0f};
    for (std::size_t i = 0; i < 2; ++i) peak_hold[i] = std::max(peak_hold[i], peaks[i]);
    hold_since = now;
  }
}

}  // namespace fretverra::live
