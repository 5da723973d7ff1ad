/*
 * Implements the output clock's sequence-locked record of the last pull and the feed's pull. Each
 * pull copies what the ring holds into the device buffer under the mute ramp, zero-fills the rest
 * and logs an underrun, mirrors the buffer into the tap, then records the taken frames on the
 * clock and wakes the sound thread waiting for room.
 */
#include "app/player/output.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/convert.h"
#include "base/result.h"

namespace fretverra::player {

uint64_t nanoseconds_since(OutputClock::Instant from, OutputClock::Instant to) {
  if (to <= from) return 0;
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(to - from).count());
}

void OutputClock::pulled(uint64_t frames, Instant now) {
  // fetch_add returns the old count, so adding `frames` gives the total after this pull.
  const uint64_t total = handed_out_.fetch_add(frames, std::memory_order_acq_rel) + frames;
  const uint64_t ns = nanoseconds_since(start, now);
  const uint64_t s = sequence_.load(std::memory_order_relaxed);
  // Writer side of the sequence lock: the odd value marks the pair as being written, the release
  // fence keeps it ahead of the pair's stores, and the final even store publishes both.
  sequence_.store(s + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  frames_at_pull_.store(total, std::memory_order_relaxed);
  pull_ns_.store(ns, std::memory_order_relaxed);
  sequence_.store(s + 2, std::memory_order_release);
}

OutputClock::LastPull OutputClock::last_pull() const {
  for (;;) {
    const uint64_t before = sequence_.load(std::memory_order_acquire);
    LastPull out{frames_at_pull_.load(std::memory_order_relaxed),
                 pull_ns_.load(std::memory_order_relaxed)};
    std::atomic_thread_fence(std::memory_order_acquire);
    // The reader retries when it began during a write (odd count) or the count moved while it read
    // the pair.
    if ((before & 1) == 0 && sequence_.load(std::memory_order_relaxed) == before) return out;
  }
}

uint64_t OutputClock::heard_at(Instant now) const {
  if (host_pulled) return handed_out();
  const LastPull last = last_pull();
  // Extrapolates from the last pull: at rate 48000, 2 ms after it adds 96 frames; a `now` before
  // that pull adds none.
  const double since_ns =
      static_cast<double>(nanoseconds_since(start, now)) - static_cast<double>(last.ns);
  const uint64_t frames = since_ns > 0.0 ? verra::sat_cast<uint64_t>(since_ns * 1e-9 * rate) : 0;
  // The sum saturates at the 64-bit maximum instead of wrapping.
  return frames > std::numeric_limits<uint64_t>::max() - last.frames
             ? std::numeric_limits<uint64_t>::max()
             : last.frames + frames;
}

OutputFeed::OutputFeed(std::shared_ptr<Stats> stats, std::shared_ptr<SampleRing> ring,
                       std::shared_ptr<OutputClock> clock, std::shared_ptr<RoomSignal> room,
                       std::shared_ptr<SampleRing> tap, double rate)
    : stats_(std::move(stats)),
      ring_(std::move(ring)),
      clock_(std::move(clock)),
      room_(std::move(room)),
      tap_(std::move(tap)),
      step_(static_cast<float>(1.0 / (0.005 * rate))) {}

void OutputFeed::pull(std::span<float> buffer, std::size_t channels) {
  VERRA_ASSERT(channels > 0);
  Stats& stats = *stats_;
  const std::size_t frames = buffer.size() / channels;

  // Pulls counted 0 and 1 before the add never set the largest pull; the compare-exchange loop
  // raises it only while this pull is larger, retrying when another update intervened.
  if (stats.pulls.fetch_add(1, std::memory_order_relaxed) >= 2) {
    uint64_t largest = stats.largest_pull.load(std::memory_order_relaxed);
    while (frames > largest &&
           !stats.largest_pull.compare_exchange_weak(largest, frames, std::memory_order_relaxed)) {
    }
  }
  const float target = stats.muted.load(std::memory_order_relaxed) ? 0.0f : 1.0f;

  // The ring holds two samples per frame, so 1000 readable samples give at most 500 frames.
  const std::size_t n = std::min(frames, ring_->readable() / 2);
  float gain = gain_;
  for (std::size_t f = 0; f < n; ++f) {
    gain = ramp_toward(gain, target, step_);
    float* out = buffer.data() + f * channels;
    out[0] = ring_->peek(2 * f) * gain;
    if (channels >= 2) out[1] = ring_->peek(2 * f + 1) * gain;
    for (std::size_t c = 2; c < channels; ++c) out[c] = 0.0f;
  }
  gain_ = gain;
  ring_->release(2 * n);
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(n * channels), buffer.end(), 0.0f);

  const uint64_t played = stats.frames_played.fetch_add(frames, std::memory_order_relaxed);
  // An underrun counts only after the sound thread has marked the start. Its position is the frame
  // where zeros began, kept under a try-lock so the pull never waits, and within the reserved
  // capacity so it never allocates.
  if (n < frames && stats.started.load(std::memory_order_relaxed)) {
    stats.underruns.fetch_add(1, std::memory_order_relaxed);
    std::unique_lock<std::mutex> lock(stats.underrun_lock, std::try_to_lock);
    if (lock.owns_lock() &&
        stats.underrun_positions.size() <
            std::min(stats.underrun_positions.capacity(), MAX_UNDERRUN_POSITIONS)) {
      stats.underrun_positions.push_back(played + n);
    }
  }

  if (tap_) {
    std::size_t room = tap_->writable();
    // Room is kept even so the tap takes whole stereo frames only.
    if (room % 2 == 1) --room;
    const std::size_t k = std::min(2 * frames, room);
    const std::size_t last = channels - 1;
    // Published in batches of whole frames.
    std::array<float, 512> batch;
    for (std::size_t j = 0; j < k;) {
      const std::size_t m = std::min(batch.size(), k - j);
      for (std::size_t b = 0; b < m; ++b, ++j) {
        // Tap sample j comes from frame j / 2, channel j % 2 held to the last channel, so a mono
        // device gives its one channel as both left and right.
        batch[b] = buffer[(j / 2) * channels + std::min(last, j % 2)];
      }
      (void)tap_->push_some(std::span<const float>(batch.data(), m));
    }
  }

  // Only frames taken from the ring advance the clock; the zero fill does not.
  clock_->pulled(n, std::chrono::steady_clock::now());
  room_->cv.notify_one();
}

}  // namespace fretverra::player
