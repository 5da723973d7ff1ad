// Small engines for testing what drives engines.
#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "engine/stream/engine.h"

namespace fretverra_core::stream::testing {

// Every NoteOn starts a tone of `ring` frames at level velocity / 127 on both channels; a
// NoteOff stops it. Records every applied event with the absolute frame where it landed.
class ToneEngine : public Engine {
 public:
  struct Applied {
    uint64_t frame;
    midi::EventKind kind;
    uint8_t channel;
  };

  explicit ToneEngine(uint64_t ring = 0, bool never_idle = false)
      : ring_(ring), never_idle_(never_idle) {}

  void event(std::size_t offset, midi::EventKind kind) override { event_on(offset, 0, kind); }
  void event_on(std::size_t offset, uint8_t channel, midi::EventKind kind) override {
    queued_.push_back({clamp_offset(offset), kind, channel});
  }
  void process(std::span<float> left, std::span<float> right) override {
    check_buffers(left, right, BLOCK);
    std::stable_sort(queued_.begin(), queued_.end(),
                     [](const Queued& a, const Queued& b) { return a.offset < b.offset; });
    std::size_t next = 0;
    for (std::size_t f = 0; f < BLOCK; ++f) {
      for (; next < queued_.size() && queued_[next].offset == f; ++next) apply(queued_[next]);
      const float v = left_ > 0 ? level_ : 0.0f;
      if (left_ > 0) --left_;
      left[f] = v;
      right[f] = v;
      ++frame_;
    }
    queued_.clear();
    ++blocks;
  }
  bool idle() override { return !never_idle_ && left_ == 0 && queued_.empty(); }
  std::size_t active_voices() override { return left_ > 0 ? 1 : 0; }

  std::vector<Applied> applied;
  std::size_t blocks = 0;

 private:
  struct Queued {
    std::size_t offset;
    midi::EventKind kind;
    uint8_t channel;
  };
  void apply(const Queued& q) {
    applied.push_back({frame_, q.kind, q.channel});
    if (q.kind.tag() == midi::Tag::NoteOn && q.kind.velocity() > 0) {
      left_ = ring_;
      level_ = q.kind.velocity() / 127.0f;
    } else if (q.kind.is_note_off()) {
      left_ = 0;
    }
  }

  uint64_t ring_;
  bool never_idle_;
  uint64_t frame_ = 0;
  uint64_t left_ = 0;
  float level_ = 0.0f;
  std::vector<Queued> queued_;
};

// Writes a constant, always has one voice, renders pieces and allocates nothing; optionally
// hands over a hall without a room ("off", output gain 0.5). Counts the events it is given.
class SteadyEngine : public Engine {
 public:
  explicit SteadyEngine(bool hall = false) : hall_(hall) {}
  void event(std::size_t, midi::EventKind) override { ++events; }
  void process(std::span<float> l, std::span<float> r) override { fill(l, r, BLOCK); }
  bool pieces() override { return true; }
  void process_piece(std::span<float> l, std::span<float> r) override { fill(l, r, l.size()); }
  bool idle() override { return false; }
  std::size_t active_voices() override { return 1; }
  std::optional<RoomHandover> take_room() override {
    if (!hall_) return std::nullopt;
    RoomHandover h;
    h.room_key = "off";
    h.out_gain = 0.5f;
    return h;
  }

  std::size_t events = 0;

 private:
  static void fill(std::span<float> l, std::span<float> r, std::size_t n) {
    std::fill_n(l.begin(), n, 0.25f);
    std::fill_n(r.begin(), n, -0.25f);
  }
  bool hall_;
};

}  // namespace fretverra_core::stream::testing
