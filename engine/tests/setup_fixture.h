// A pluck set-up for tests: a six-string guitar with its usual pickup.
#pragma once

#include "engine/pluck.h"

namespace fretverra_core::testing {

inline pluck::Setup default_setup() {
  pluck::Setup s;
  s.strings.open = {40, 45, 50, 55, 59, 64};
  s.strings.wound = 4;
  s.strings.scale = 0.65;
  s.tuning = 440.0;
  s.pluck_point = 0.18;
  s.pluck_soft = 0.6;
  s.pluck_dynamics = 0.5;
  s.dynamic_range = 25.0;
  s.string_sustain = 6.0;
  s.string_hf = 1000.0;
  s.stiffness = 8.0;
  s.polar = 0.6;
  s.double_share = 0.35;
  s.glide = 6.0;
  s.release = 0.15;
  s.pickup_mix = 1.0;
  s.pickup_point = 0.12;
  s.pickup_hz = 3500.0;
  s.pickup_q = 2.0;
  s.pickup_tone = 1.0;
  return s;
}

}  // namespace fretverra_core::testing
