// The interface every playing engine offers: timed events in, stereo 32-bit float audio out,
// in blocks of 1024 frames or, when the engine can, in shorter pieces.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "dsp/room.h"
#include "engine/midi_events.h"
#include "engine/stream/stage_times.h"

namespace fretverra_core::stream {

namespace layers {
class LayerMix;
}

// Frames of one block.
inline constexpr std::size_t BLOCK = 1024;

// Offsets beyond the block land on its last frame.
inline constexpr std::size_t clamp_offset(std::size_t offset) {
  return offset < BLOCK - 1 ? offset : BLOCK - 1;
}

// Set while run statistics are wanted: engines read it at the start of every block or piece
// and time their stages only while it is set.
inline std::atomic<bool> MEASURING{false};

// A process-wide slot that is set at most once with a function of no arguments; threads that
// render for the sound thread call it when they start. Read without a lock once set.
class StartHook {
 public:
  using Fn = void (*)();
  // Stores `fn` when the slot is empty; returns false (and keeps the first) otherwise.
  bool set(Fn fn) {
    Fn expected = nullptr;
    return fn_.compare_exchange_strong(expected, fn, std::memory_order_acq_rel);
  }
  Fn get() const { return fn_.load(std::memory_order_acquire); }
  // Calls the stored function, if any.
  void run() const {
    if (Fn fn = get()) fn();
  }

 private:
  std::atomic<Fn> fn_{nullptr};
};

// The player stores its thread-raising function here; layer worker threads call it.
inline StartHook SOUND_THREAD_START;

// An engine's room handed over to a caller who runs it from then on.
struct RoomHandover {
  // Names the room's settings; two rooms with equal keys (byte for byte) can replace each other.
  std::string room_key;
  // Absent when the engine has its room switched off.
  std::unique_ptr<room::Room> room;
  // The gain the engine applied after its room.
  float out_gain = 1.0f;
};

// The two stages of an engine whose blocks split in two, for an offline render that runs them on
// two threads one block apart. The front applies the block's queued events and renders the
// instrument's own signal into one of the engine's hand-over slots; the back turns that slot into
// the block's 1024 stereo frames. front then back, block after block, gives exactly what
// `process` gives. Each stage is called from one thread at a time and in block order; the back of
// one block may run while the fronts of the next few run (a slot is not used by a front again
// before the back has taken it).
class BlockStages {
 public:
  // Applies the queued events and renders the block's signal into `slot`.
  virtual void front(std::size_t slot) = 0;
  // Renders the block whose signal is in `slot` into 1024 frames of each buffer.
  virtual void back(std::size_t slot, std::span<float> left, std::span<float> right) = 0;
  // The two halves of Engine::idle: the front's part after its last block, the back's after its
  // own last block.
  virtual bool front_idle() = 0;
  virtual bool back_idle() = 0;

 protected:
  ~BlockStages() = default;
};

// A playing engine. Built on a worker thread, moved to the thread that plays it and used by
// that one thread only. For every block or piece the caller first gives all its events, then
// calls `process` or `process_piece` once.
class Engine {
 public:
  virtual ~Engine() = default;

  // Queues `kind` for the next block or piece at min(offset, 1023); equal offsets take
  // effect in the order given.
  virtual void event(std::size_t offset, midi::EventKind kind) = 0;
  // Applies the queued events and writes (not adds) 1024 frames into each buffer.
  virtual void process(std::span<float> left, std::span<float> right) = 0;
  // True when the engine can render pieces; asking is also the notice that pieces may follow.
  virtual bool pieces() { return false; }
  // Like `process` for min(left.size(), 1024) frames, offsets counted from the piece's start.
  // A piece of 0 frames renders nothing and keeps the queued events.
  virtual void process_piece(std::span<float> left, std::span<float> right);
  // Nothing sounds, nothing is queued, no tail: silence until the next event.
  virtual bool idle() = 0;
  // Voices sounding now.
  virtual std::size_t active_voices() = 0;
  // A note on this key and velocity is about to come.
  virtual void prefetch(uint8_t key, uint8_t velocity) {
    (void)key;
    (void)velocity;
  }
  // Drops what was announced or queued ahead for notes not yet started.
  virtual void forget_announced() {}
  // Notes being prepared ahead.
  virtual std::size_t notes_ahead() { return 0; }
  // The record since the last call, tail words set now; the engine's record is then zeroed.
  virtual StageTimes take_parts() { return {}; }
  // The record of the last block or piece alone.
  virtual StageTimes last_piece() { return {}; }
  // `prefetch` for a note on a MIDI channel; engines without channel routing ignore it.
  virtual void prefetch_on(uint8_t channel, uint8_t key, uint8_t velocity) {
    (void)channel;
    prefetch(key, velocity);
  }
  // `event` for a MIDI channel; engines without channel routing ignore it.
  virtual void event_on(std::size_t offset, uint8_t channel, midi::EventKind kind) {
    (void)channel;
    event(offset, kind);
  }
  // The layer mixer, when this engine is one.
  virtual layers::LayerMix* layers() { return nullptr; }
  // Hands the engine's room over; afterwards the engine runs neither its room nor its output
  // gain. Called at most once, before the engine renders.
  virtual std::optional<RoomHandover> take_room() { return std::nullopt; }
  // The engine's two stages with at least `slots` hand-over slots, when its blocks split; null
  // when they do not. Asking makes the slots: never on the sound thread.
  virtual BlockStages* stages(std::size_t slots) {
    (void)slots;
    return nullptr;
  }

 protected:
  // Stops the program when a buffer cannot hold the frames to render.
  static void check_buffers(std::span<float> left, std::span<float> right, std::size_t frames);
};

}  // namespace fretverra_core::stream
