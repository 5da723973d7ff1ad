// A deterministic playing engine for testing what drives engines: an impulse of height
// velocity / 127 at every note-on's frame, on top of a constant level; it counts its render
// calls, logs the events it is given with the absolute frame where they land, and allocates
// nothing while it plays (its lists are reserved when it is made).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/sort_in_place.h"
#include "engine/midi_events.h"
#include "engine/stream/engine.h"

namespace verra::testing {

class FakeEngine : public fretverra_core::stream::Engine {
 public:
  struct Logged {
    uint64_t frame = 0;  // absolute frame of the engine's own output where it landed
    uint8_t channel = 0;
    fretverra_core::midi::EventKind event;
  };
  struct Announced {
    uint8_t channel = 0;
    uint8_t key = 0;
    uint8_t velocity = 0;
  };

  struct Options {
    bool pieces = true;      // renders pieces of any length
    float level = 0.0f;      // constant output on both channels
    bool log = true;         // keep the events (off for long runs)
    bool idle = false;       // what idle() answers
    std::size_t voices = 0;  // what active_voices() answers
  };

  FakeEngine() : FakeEngine(Options{}) {}
  explicit FakeEngine(Options o) : opt_(o) {
    queued_.reserve(8192);
    if (opt_.log) log.reserve(8192);
    announced.reserve(1024);
  }

  // Counters and logs, read by the tests.
  std::size_t processes = 0;    // process calls
  std::size_t pieces_done = 0;  // process_piece calls
  std::size_t forgets = 0;      // forget_announced calls
  std::size_t events_seen = 0;  // every event given, logged or not
  uint64_t frame = 0;           // frames rendered so far
  std::vector<Logged> log;
  std::vector<Announced> announced;
  // Set from outside to change the answers.
  Options& options() { return opt_; }

  void event(std::size_t offset, fretverra_core::midi::EventKind kind) override {
    event_on(offset, 0, kind);
  }
  void event_on(std::size_t offset, uint8_t channel,
                fretverra_core::midi::EventKind kind) override {
    ++events_seen;
    if (queued_.size() < queued_.capacity()) queued_.push_back({offset, channel, kind});
  }
  void process(std::span<float> left, std::span<float> right) override {
    check_buffers(left, right, fretverra_core::stream::BLOCK);
    ++processes;
    run(left.first(fretverra_core::stream::BLOCK), right, fretverra_core::stream::BLOCK);
  }
  bool pieces() override { return opt_.pieces; }
  void process_piece(std::span<float> left, std::span<float> right) override {
    if (!opt_.pieces) Engine::process_piece(left, right);
    const std::size_t n = std::min(left.size(), fretverra_core::stream::BLOCK);
    check_buffers(left, right, n);
    ++pieces_done;
    if (n > 0) run(left, right, n);
  }
  bool idle() override { return opt_.idle; }
  std::size_t active_voices() override { return opt_.voices; }
  void prefetch_on(uint8_t channel, uint8_t key, uint8_t velocity) override {
    if (announced.size() < announced.capacity()) announced.push_back({channel, key, velocity});
  }
  void forget_announced() override { ++forgets; }

 private:
  struct Queued {
    std::size_t offset;
    uint8_t channel;
    fretverra_core::midi::EventKind event;
  };

  void run(std::span<float> left, std::span<float> right, std::size_t n) {
    for (std::size_t f = 0; f < n; ++f) {
      left[f] = opt_.level;
      right[f] = opt_.level;
    }
    // Offsets past the piece land on its last frame; equal offsets keep their order.
    verra::sort_in_place(
        queued_.begin(), queued_.end(),
        [](const Queued& a, const Queued& b) { return a.offset < b.offset; });
    for (const Queued& q : queued_) {
      const std::size_t at = std::min(q.offset, n - 1);
      if (opt_.log && log.size() < log.capacity()) log.push_back({frame + at, q.channel, q.event});
      if (q.event.tag() == fretverra_core::midi::Tag::NoteOn && q.event.velocity() > 0) {
        const float v = static_cast<float>(q.event.velocity()) / 127.0f;
        left[at] += v;
        right[at] += v;
      }
    }
    queued_.clear();
    frame += n;
  }

  Options opt_;
  std::vector<Queued> queued_;
};

}  // namespace verra::testing
