/*
 * Adapts a whole-block engine to pieces of any length by rendering one inner block into its own
 * buffers and copying it out frame by frame.
 */
#include "app/player/in_blocks.h"

#include "base/result.h"

namespace fretverra::player {

using fretverra_core::stream::BLOCK;

InBlocks::InBlocks(std::unique_ptr<fretverra_core::stream::Engine> inner)
    : inner_(std::move(inner)) {
  VERRA_ASSERT(inner_ != nullptr);
}

// The offset is dropped: every event goes in at offset 0 of the inner engine's next block.
void InBlocks::event(std::size_t, fretverra_core::midi::EventKind kind) { inner_->event(0, kind); }

void InBlocks::event_on(std::size_t, uint8_t channel, fretverra_core::midi::EventKind kind) {
  inner_->event_on(0, channel, kind);
}

void InBlocks::process(std::span<float> left, std::span<float> right) {
  inner_->process(left, right);
}

void InBlocks::process_piece(std::span<float> left, std::span<float> right) {
  const std::size_t n = left.size();
  if (n == 0) return;
  VERRA_ASSERT(right.size() >= n);
  for (std::size_t j = 0; j < n; ++j) {
    // `position_` starts at BLOCK, so the first piece renders a block before copying anything.
    if (position_ == BLOCK) {
      inner_->process(left_, right_);
      position_ = 0;
    }
    left[j] = left_[position_];
    right[j] = right_[position_];
    ++position_;
  }
}

}  // namespace fretverra::player
