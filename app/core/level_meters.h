// The output's two level meters: each side's level, which falls back by 15% a frame unless the
// peak since the last frame is higher, and its peak, held at least 1.5 s after its last rise.
#pragma once

#include <array>

#include "app/core/instant.h"

namespace fretverra::live {

class LevelMeters {
 public:
  // The frame's peaks (left, right) into the levels.
  void fall(const std::array<float, 2>& peaks);
  // The frame's peaks into the held peaks at `now`.
  void hold(const std::array<float, 2>& peaks, Instant now);

  std::array<float, 2> meters{0.0f, 0.0f};
  std::array<float, 2> peak_hold{0.0f, 0.0f};
  Instant hold_since;  // the last rise of the held peaks
};

}  // namespace fretverra::live
