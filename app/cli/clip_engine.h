// The clip engine: already decoded versions of one piece played in a loop, with a short linear
// crossfade whenever the heard version changes or the position jumps. The screen steers it
// through shared atomic cells and reads back where it is.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "app/audio/decode.h"
#include "engine/stream/engine.h"

namespace fretverra::clips {

// The frame value that means "none" in the frame cells.
inline constexpr uint64_t NONE = std::numeric_limits<uint64_t>::max();
// Frames of a crossfade, at any rate.
inline constexpr uint64_t FADE = 480;

using Cell = std::shared_ptr<std::atomic<uint64_t>>;
using Flag = std::shared_ptr<std::atomic<bool>>;

// The steering cells. Copies share the same cells.
struct ClipControl {
  Cell selected = std::make_shared<std::atomic<uint64_t>>(0);
  Flag paused = std::make_shared<std::atomic<bool>>(false);
  Cell origin = std::make_shared<std::atomic<uint64_t>>(NONE);
  Cell jump = std::make_shared<std::atomic<uint64_t>>(NONE);
  Cell position = std::make_shared<std::atomic<uint64_t>>(0);
  uint64_t length = 0;  // frames in the loop
  uint64_t gap = 0;     // frames of silence after it
};

using fretverra_core::audio::Clip;

class ClipEngine final : public fretverra_core::stream::Engine {
 public:
  ClipEngine(std::vector<Clip> clips, const ClipControl& control);

  void event(std::size_t, fretverra_core::midi::EventKind) override {}
  // Never allocates, locks or calls the system.
  void process(std::span<float> left, std::span<float> right) override;
  bool pieces() override { return false; }
  bool idle() override { return paused->load(std::memory_order_relaxed); }
  std::size_t active_voices() override { return 0; }

  std::vector<Clip> clips;
  Cell selected;
  Flag paused;
  Cell origin;
  Cell jump;
  Cell position;
  std::size_t current = 0;
  std::size_t previous = 0;
  uint64_t fade = 0;
  uint64_t pos = 0;
  uint64_t previous_pos = 0;
  uint64_t gap = 0;
};

// A clip's A-weighted level in dB (the curve normalised to 1 at 1 kHz): one FFT of the exact
// length up to 1,048,576 frames, the mean power of whole 65,536-frame blocks beyond.
double a_weighted_db(const Clip& clip, double rate);

}  // namespace fretverra::clips
