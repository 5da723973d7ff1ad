// What the live sources (MIDI input, transport, take player, MIDI-out sender) read the time
// from and wait with: the output clock's heard frame and a monotonic clock with sleep. Tests
// put a simulated clock in its place.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "app/player/output.h"

namespace fretverra::player {

class Pace {
 public:
  virtual ~Pace() = default;
  // The frame being heard at the output now.
  virtual uint64_t heard() const = 0;
  // Frames per second of `heard`.
  virtual double rate() const = 0;
  // Nanoseconds of a monotonic clock.
  virtual uint64_t now_ns() const = 0;
  // Waits about `d`.
  virtual void sleep(std::chrono::nanoseconds d) = 0;
};

// Seconds as frames at `rate`, to the nearest frame (halves away from zero), held to the
// unsigned 64-bit range.
uint64_t nearest_frames(double seconds, double rate);

// The player's output clock with the system's monotonic clock and sleep.
std::shared_ptr<Pace> output_pace(std::shared_ptr<OutputClock> clock);

}  // namespace fretverra::player
