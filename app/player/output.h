// The output clock and the output feed: every device output pulls the player's ring through
// one feed, which ramps the gain on mute, fills what the ring cannot give with zeros and counts
// the dropout, copies what the device got into the WAV tap, advances the clock that live
// sources stamp their events with, and wakes the sound thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "app/player/commands.h"
#include "app/player/spsc_ring.h"
#include "base/result.h"

namespace fretverra::player {

// Interleaved stereo 32-bit floats, left first.
using SampleRing = SpscRing<float>;

// The sound thread waits on it while the ring is full; the feed notifies it after every pull.
struct RoomSignal {
  std::mutex lock;
  std::condition_variable cv;
};

// Where the output is, in frames since the player started.
class OutputClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  OutputClock(double rate, bool host_pulled)
      : start(std::chrono::steady_clock::now()), rate(rate), host_pulled(host_pulled) {}

  // After a pull that took `frames` from the ring, at `now`.
  void pulled(uint64_t frames, Instant now);

  // The frame being heard now: in host-pulled mode the frames handed out; otherwise the
  // frames at the last pull plus the frames that have passed since, at the rate.
  uint64_t heard() const { return heard_at(std::chrono::steady_clock::now()); }
  uint64_t heard_at(Instant now) const;

  // Frames taken from the ring, all pulls together (zero fill not counted).
  uint64_t handed_out() const { return handed_out_.load(std::memory_order_acquire); }
  struct LastPull {
    uint64_t frames = 0;  // handed out after it
    uint64_t ns = 0;      // from the start to its end
  };
  // The two values of the last pull, read as one pair.
  LastPull last_pull() const;

  const Instant start;
  const double rate;
  const bool host_pulled;

 private:
  std::atomic<uint64_t> handed_out_{0};
  // A sequence lock over the pair: odd while the one writer is between its stores.
  std::atomic<uint64_t> sequence_{0};
  std::atomic<uint64_t> frames_at_pull_{0};
  std::atomic<uint64_t> pull_ns_{0};
};

// Nanoseconds from `from` to `to`; 0 when `to` is earlier.
uint64_t nanoseconds_since(OutputClock::Instant from, OutputClock::Instant to);

// The one object through which a device output pulls the player's sound.
class OutputFeed {
 public:
  static constexpr std::size_t MAX_UNDERRUN_POSITIONS = 4096;

  OutputFeed(std::shared_ptr<Stats> stats, std::shared_ptr<SampleRing> ring,
             std::shared_ptr<OutputClock> clock, std::shared_ptr<RoomSignal> room,
             std::shared_ptr<SampleRing> tap, double rate);

  // Fills the whole interleaved `buffer` for a device of `channels` channels (1: left only;
  // 3 and more: zeros after left and right). Never waits and never allocates.
  void pull(std::span<float> buffer, std::size_t channels);

  float gain() const { return gain_; }

 private:
  std::shared_ptr<Stats> stats_;
  std::shared_ptr<SampleRing> ring_;
  std::shared_ptr<OutputClock> clock_;
  std::shared_ptr<RoomSignal> room_;
  std::shared_ptr<SampleRing> tap_;
  float gain_ = 1.0f;
  float step_;
};

// One frame's move of a mute ramp's gain toward `target` (0 or 1) by `step`, never past it. A
// gain left less than half a step short lands on the target, so that float rounding does not
// add a frame to a ramp of 1 / step frames.
inline float ramp_toward(float gain, float target, float step) {
  if (gain < target) {
    gain += step;
    return target - gain < 0.5f * step ? target : gain;
  }
  if (gain > target) {
    gain -= step;
    return gain - target < 0.5f * step ? target : gain;
  }
  return gain;
}

// A running device output (shared or exclusive). Releasing it stops its thread and waits for
// it to end.
class OutputHandle {
 public:
  virtual ~OutputHandle() = default;
};

// A device output run by one thread of its own: releasing it raises the stop flag and joins the
// thread.
class ThreadedOutput : public OutputHandle {
 public:
  ThreadedOutput(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  ~ThreadedOutput() override {
    stop_->store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
  }
  ThreadedOutput(const ThreadedOutput&) = delete;
  ThreadedOutput& operator=(const ThreadedOutput&) = delete;

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// What a device output is opened with. Its thread answers once: the output's description when
// the device plays, or the error text. A thread that ends without answering leaves `answer`
// broken.
struct OutputRequest {
  double rate = 0.0;
  std::unique_ptr<OutputFeed> feed;
  // Called by the output for a dropout the device itself reports (exclusive mode).
  std::function<void()> glitch;
  std::promise<verra::Result<std::string>> answer;
};

// A device output of one mode: its rate, asked before anything is built, and its opener,
// which starts the output's thread and returns at once with its handle.
struct DeviceOutput {
  std::function<verra::Result<double>()> rate;
  std::function<std::unique_ptr<OutputHandle>(OutputRequest)> open;
};

// The device outputs the player can start: the shared and the exclusive one.
struct Outputs {
  DeviceOutput shared;
  DeviceOutput exclusive;
};

}  // namespace fretverra::player
