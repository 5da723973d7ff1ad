/*
 * Maps a sustain depth to the dampers' share, and follows events through the shared key and pedal
 * state, keeping per-key down counts and the sostenuto capture.
 */
#include "piano/stream/synth/events.h"

#include <algorithm>
#include <cmath>

namespace ivorykit::stream::synth {

double damper_amount(std::uint8_t sustain) {
  const double v = double(std::min<std::uint8_t>(sustain, 127));
  // Exponential from 1 at 0 to 0 at 127: at 64, 1000^(63/127) ≈ 30.8, so the share is about 0.030.
  return (std::pow(1000.0, 1.0 - v / 127.0) - 1.0) / 999.0;
}

bool KeysAndPedals::follow(midi::EventKind e) const {
  using midi::EventKind;
  switch (e.tag()) {
    case EventKind::KeyDown:
    case EventKind::KeyUp: {
      if (e.key() < LOWEST_KEY || e.key() > HIGHEST_KEY) return false;
      std::uint32_t& count = down[e.key() - LOWEST_KEY];
      if (e.tag() == EventKind::KeyUp) {
        // A key up with no key down is ignored, so the count never wraps.
        if (count > 0) count -= 1;
        return false;
      }
      // Counts let a key struck twice stay down until both ups arrive.
      count += 1;
      return true;
    }
    case EventKind::Sustain:
      sustain_depth = std::min<std::uint8_t>(e.value(), 127);
      return false;
    case EventKind::Sostenuto:
      if (e.value() < 64) {
        sostenuto_held.fill(false);
        sostenuto = false;
      } else if (!sostenuto) {
        // Only the press captures the keys that are down; further values of 64 or more keep the
        // captured set.
        for (std::size_t i = 0; i < KEY_COUNT; ++i) sostenuto_held[i] = down[i] != 0;
        sostenuto = true;
      }
      return false;
    case EventKind::UnaCorda:
      una_corda = e.value() >= 64;
      return false;
    default:
      return false;
  }
}

}  // namespace ivorykit::stream::synth
