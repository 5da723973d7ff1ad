// Lets an engine that renders only whole 1024-frame blocks play in pieces of any length: it
// renders a block into buffers of its own and hands it out piece by piece. Events take effect
// at the start of the inner engine's next block.
#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "engine/stream/engine.h"

namespace fretverra::player {

class InBlocks final : public fretverra_core::stream::Engine {
 public:
  explicit InBlocks(std::unique_ptr<fretverra_core::stream::Engine> inner);

  fretverra_core::stream::Engine& inner() { return *inner_; }

  void event(std::size_t offset, fretverra_core::midi::EventKind kind) override;
  void process(std::span<float> left, std::span<float> right) override;
  bool pieces() override { return true; }
  void process_piece(std::span<float> left, std::span<float> right) override;
  bool idle() override { return inner_->idle(); }
  std::size_t active_voices() override { return inner_->active_voices(); }
  void prefetch(uint8_t key, uint8_t velocity) override { inner_->prefetch(key, velocity); }
  void forget_announced() override {}
  std::size_t notes_ahead() override { return 0; }
  fretverra_core::stream::StageTimes take_parts() override { return inner_->take_parts(); }
  fretverra_core::stream::StageTimes last_piece() override { return inner_->last_piece(); }
  void prefetch_on(uint8_t channel, uint8_t key, uint8_t velocity) override {
    inner_->prefetch_on(channel, key, velocity);
  }
  void event_on(std::size_t offset, uint8_t channel, fretverra_core::midi::EventKind kind) override;
  fretverra_core::stream::layers::LayerMix* layers() override { return inner_->layers(); }
  std::optional<fretverra_core::stream::RoomHandover> take_room() override { return std::nullopt; }

 private:
  std::array<float, fretverra_core::stream::BLOCK> left_{};
  std::array<float, fretverra_core::stream::BLOCK> right_{};
  std::unique_ptr<fretverra_core::stream::Engine> inner_;
  std::size_t position_ = fretverra_core::stream::BLOCK;
};

}  // namespace fretverra::player
