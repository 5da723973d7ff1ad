/*
 * Drives an exclusive-mode device from one output thread. `start` spawns the thread; `run` opens
 * the device, answers the request, then loops through three states: no stream (drain and retry),
 * stream not yet begun (begin), and playing (cycle). Each cycle waits for the device, pulls one
 * buffer from the feed, converts it to the device's sample kind under a gain ramp, and writes it.
 * Underruns go to `recover`; other failures go to `drop`, which stops the volume watcher and
 * closes the device so that `drain` can reopen it. The watcher and the output thread share the
 * gain and the watcher's stop flag through shared pointers.
 */
#include "app/player/exclusive.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/convert.h"
#include "base/db.h"
#include "base/numfmt.h"
#include "base/threads.h"

namespace fretverra::wasapi {

namespace {

using std::chrono::milliseconds;

// Any wait result other than Ok or Xrun, a Timeout included, drops the stream.
constexpr int WAIT_MS = 500;
constexpr milliseconds DRAIN_STEP{10};
constexpr milliseconds REOPEN_AFTER{500};
constexpr milliseconds VOLUME_STEP{30};
constexpr uint64_t QUIET_BUFFERS = 20;  // a stream's first buffers are never counted late

// Writes the low `bytes` bytes of v, least significant first; v = 0x00ABCDEF with 3 bytes gives EF
// CD AB.
void put_le(uint8_t* out, uint32_t v, std::size_t bytes) {
  for (std::size_t b = 0; b < bytes; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
}

}  // namespace

std::string_view kind_name(SampleKind kind) {
  switch (kind) {
    case SampleKind::Float32: return "32-bit float";
    case SampleKind::Int32: return "32 bits";
    case SampleKind::Int24In32:
    case SampleKind::Int24Packed: return "24 bits";
    case SampleKind::Int16: return "16 bits, dithered";
  }
  return "";
}

// Two channels per frame: 3 bytes each for packed 24-bit, 2 for 16-bit, and 4 for the float and
// 32-bit word kinds.
std::size_t frame_bytes(SampleKind kind) {
  switch (kind) {
    case SampleKind::Int24Packed: return 6;
    case SampleKind::Int16: return 4;
    default: return 8;
  }
}

std::optional<SampleKind> finest(const std::function<bool(SampleKind)>& takes) {
  for (SampleKind k : ALL_KINDS) {
    if (takes(k)) return k;
  }
  return std::nullopt;
}

// Each channel's xorshift state is advanced twice, and the second draw is subtracted from the
// first. The difference of two uniform values in [0, 1) is triangular in (-1, 1), and because it
// is added after the ×32768 scale, it is measured in 16-bit steps.
float Dither::next(std::size_t channel) {
  uint32_t& x = state[channel];
  auto step = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  const uint32_t u1 = step();
  const uint32_t u2 = step();
  return static_cast<float>(u1) * 0x1p-32f - static_cast<float>(u2) * 0x1p-32f;
}

// Full scale 1.0 is scaled to 2^31; rounding and range handling are left to round_sat.
int32_t to_int32(float x) { return verra::round_sat<int32_t>(static_cast<double>(x) * 0x1p31); }

int32_t to_int24(float x) {
  const double v = std::round(static_cast<double>(x) * 0x1p23);
  // NaN is the only value unequal to itself, so it returns 0 before it can reach the clamp and the
  // cast.
  if (v != v) return 0;
  // The clamp keeps every result inside 24 signed bits: +1.0 gives 8388607 and -1.0 gives
  // -8388608.
  return static_cast<int32_t>(std::clamp(v, -0x1p23, 0x1p23 - 1.0));
}

int16_t to_int16(float x, float dither) {
  return verra::round_sat<int16_t>(x * 32768.0f + dither);
}

void convert(SampleKind kind, bool low_24, std::span<const float> in, float from, float to,
             std::span<uint8_t> out, Dither& dither) {
  // An odd trailing sample in `in` is ignored.
  const std::size_t frames = in.size() / 2;
  const std::size_t fb = frame_bytes(kind);
  VERRA_ASSERT(out.size() >= frames * fb);
  // The gain starts at `from` and never quite reaches `to`. The next buffer starts at `to`, so
  // consecutive ramps join without a step; from 0 to 1 over 4 frames gives 0, 0.25, 0.5, 0.75.
  // With zero frames the loop never divides by n.
  const float span = to - from;
  const auto n = static_cast<float>(frames);
  for (std::size_t f = 0; f < frames; ++f) {
    const float gain = from + static_cast<float>(f) * span / n;
    uint8_t* o = out.data() + f * fb;
    for (std::size_t c = 0; c < 2; ++c) {
      const float x = in[2 * f + c] * gain;
      switch (kind) {
        case SampleKind::Float32: std::memcpy(o + 4 * c, &x, 4); break;
        case SampleKind::Int32: put_le(o + 4 * c, static_cast<uint32_t>(to_int32(x)), 4); break;
        case SampleKind::Int24In32: {
          const auto v = static_cast<uint32_t>(to_int24(x));
          // The signed value arrives sign-extended in the low bits. Shifting it left by 8 moves
          // the 24 significant bits to the top of the word, where the device reads them as a
          // 32-bit sample.
          put_le(o + 4 * c, low_24 ? v : v << 8, 4);
          break;
        }
        case SampleKind::Int24Packed:
          // Only the low three bytes are written, so each channel's sample sits at byte 3 ×
          // channel of the 6-byte frame.
          put_le(o + 3 * c, static_cast<uint32_t>(to_int24(x)), 3);
          break;
        case SampleKind::Int16:
          put_le(o + 2 * c, static_cast<uint16_t>(to_int16(x, dither.next(c))), 2);
          break;
      }
    }
  }
}

std::string open_note(std::string_view name, uint32_t buffer_frames, uint32_t rate,
                      SampleKind kind) {
  // A rate of 0 gives 0 ms instead of dividing by zero; 480 frames at 48000 Hz gives 10 ms.
  const double ms = rate == 0 ? 0.0 : static_cast<double>(buffer_frames) * 1000.0 / rate;
  std::string out(name);
  out += " (exclusive: " + verra::fmt_fixed(ms, 0) + " ms at a time, ";
  out += kind_name(kind);
  out += ")";
  return out;
}

float gain_of(float before, std::optional<bool> muted, std::optional<float> scalar,
              std::optional<float> db) {
  // The checks run in order of precedence: mute first, then a scalar that is not above 0 (NaN
  // included), then the dB level. A positive scalar alone changes nothing, and a failed dB read
  // keeps the previous gain.
  if (muted && *muted) return 0.0f;
  if (scalar && !(*scalar > 0.0f)) return 0.0f;
  if (db) return std::min(verra::db_to_gain_f32(*db), 1.0f);
  return before;
}

void watch_volume(VolumeReader* reader, const std::atomic<bool>& stop, player::AtomicF32& gain,
                  const player::DevicePace& pace) {
  if (reader == nullptr) {
    gain.store(1.0f);
    return;
  }
  while (!stop.load(std::memory_order_acquire)) {
    const std::optional<bool> muted = reader->muted();
    const std::optional<float> scalar = reader->scalar();
    const std::optional<float> db = reader->db();
    // The stored gain is passed back in, so a reading with nothing usable leaves the level where
    // it was.
    gain.store(gain_of(gain.load(), muted, scalar, db));
    pace.sleep(VOLUME_STEP);
  }
}

verra::Result<double> choose_rate(double mix_rate, std::string_view name,
                                  const std::function<bool(uint32_t)>& takes_at) {
  // Candidates outside (0, 2^32 - 1] are skipped before the cast. A fractional mix rate is tested
  // truncated but is returned as given.
  for (double r : {mix_rate, 48000.0, 44100.0, 96000.0}) {
    if (r > 0.0 && r <= 4294967295.0 && takes_at(static_cast<uint32_t>(r))) return r;
  }
  return verra::err(std::string(name) + ": no stereo format taken in exclusive mode");
}

namespace {

// The output thread: its stream when it has one, and what it keeps while the stream plays.
class OutputThread {
 public:
  OutputThread(player::OutputRequest request, Device device, player::DevicePace pace,
               std::shared_ptr<std::atomic<bool>> stop)
      : request_(std::move(request)),
        device_(std::move(device)),
        pace_(std::move(pace)),
        stop_(std::move(stop)),
        rate_(verra::round_sat<uint32_t>(request_.rate)) {}

  // The request is answered exactly once. A failed first open ends the thread before the loop;
  // otherwise the loop runs until the stop flag is raised, and the final `drop` stops the watcher
  // and closes the device.
  void run() {
    verra::name_thread("exclusive out");
    verra::raise_thread_priority(verra::ThreadRank::Output);
    verra::Result<Stream> first = device_.open(rate_);
    if (!first) {
      request_.answer.set_value(verra::err(first.error()));
      return;
    }
    request_.answer.set_value(
        open_note(first->name, first->buffer_frames, rate_, first->kind));
    stream_ = std::move(*first);
    // The reopen timer counts from this point.
    last_attempt_ = pace_.now();
    while (!stopped()) {
      if (!stream_) {
        drain();
      } else if (!begun_) {
        begin();
      } else {
        cycle();
      }
    }
    drop();
  }

 private:
  bool stopped() const { return stop_->load(std::memory_order_acquire); }

  void glitch() {
    if (request_.glitch) request_.glitch();
  }

  // No stream: keep the ring draining at about real time and try to reopen every 500 ms.
  void drain() {
    // Pulls and discards rate/100 frames, about 10 ms and so matched to DRAIN_STEP, so the feed
    // keeps moving near real time; at 48000 Hz this is 480 frames.
    scratch_.assign(2 * static_cast<std::size_t>(rate_ / 100), 0.0f);
    request_.feed->pull(scratch_, 2);
    pace_.sleep(DRAIN_STEP);
    const player::DevicePace::Instant now = pace_.now();
    // `last_attempt_` is reset after every attempt, successful or not, so a failing device is
    // retried about every 500 ms.
    if (now - last_attempt_ > REOPEN_AFTER) {
      verra::Result<Stream> again = device_.open(rate_);
      if (again) stream_ = std::move(*again);
      last_attempt_ = pace_.now();
    }
  }

  // A new gain and a new watcher stop flag are made for each stream. A previous watcher's flag
  // therefore stays raised, and the new watcher does not see it.
  void begin() {
    const Stream& s = *stream_;
    scratch_.assign(2 * static_cast<std::size_t>(s.buffer_frames), 0.0f);
    bytes_.assign(s.buffer_frames * frame_bytes(s.kind), 0);
    gain_ = std::make_shared<player::AtomicF32>(0.0f);
    watch_stop_ = std::make_shared<std::atomic<bool>>(false);
    if (s.software_volume) {
      // The lambda captures its own copies of the shared pointers, so the gain and the flag live
      // as long as either thread needs them.
      watcher_ = std::thread([volume = device_.volume, id = s.id, stop = watch_stop_,
                              gain = gain_, pace = pace_] {
        verra::name_thread("volume watcher");
        // A missing volume function or a null reader makes `watch_volume` store 1 and return.
        std::unique_ptr<VolumeReader> reader = volume ? volume(id) : nullptr;
        watch_volume(reader.get(), *stop, *gain, pace);
      });
    } else {
      gain_->store(1.0f);
    }
    // With the software volume the sound fades in from silence to the watcher's first
    // reading, even when the watcher has already stored it.
    previous_gain_ = s.software_volume ? 0.0f : 1.0f;
    // One device buffer's duration; 480 frames at 48000 Hz gives 10 ms.
    period_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::duration<double>(static_cast<double>(s.buffer_frames) / rate_));
    // A failed start closes the stream, and `drain` then retries on its timer.
    if (!s.pcm->start()) {
      drop();
      return;
    }
    // Resetting the wake time keeps the first cycle from being judged late against a stale time.
    previous_wake_ = pace_.now();
    count_ = 0;
    begun_ = true;
  }

  void cycle() {
    Stream& s = *stream_;
    const Pcm::Io waited = s.pcm->wait(WAIT_MS);
    if (waited == Pcm::Io::Xrun) {
      recover();
      return;
    }
    if (waited != Pcm::Io::Ok) {
      drop();
      return;
    }
    const player::DevicePace::Instant now = pace_.now();
    // A wake is late when more than two periods have passed since the last one; with a 10 ms
    // period, a gap above 20 ms counts. No wake is checked until more than QUIET_BUFFERS buffers
    // have been written.
    if (count_ > QUIET_BUFFERS && now - previous_wake_ > 2 * period_) glitch();
    request_.feed->pull(scratch_, 2);
    const float gain = gain_->load();
    // The ramp runs from the level of the last written buffer to the newest reading, so volume
    // changes glide rather than click.
    convert(s.kind, s.low_24, scratch_, previous_gain_, gain, bytes_, dither_);
    const Pcm::Io wrote = s.pcm->write(bytes_, s.buffer_frames);
    if (wrote == Pcm::Io::Xrun) {
      recover();
      return;
    }
    if (wrote != Pcm::Io::Ok) {
      drop();
      return;
    }
    ++count_;
    // `previous_gain_` and `previous_wake_` advance only after a successful write.
    previous_gain_ = gain;
    previous_wake_ = now;
  }

  // An underrun the device reports: counted, and the device prepared and started again.
  void recover() {
    // `begun_` stays true on success, so the next cycle goes straight back to waiting and writing
    // without another `begin`.
    glitch();
    if (!stream_->pcm->recover()) {
      drop();
      return;
    }
    // The wake time is reset, so the recovery's own delay is not reported a second time as a late
    // wake.
    previous_wake_ = pace_.now();
  }

  // Loses the stream: the watcher stops (and is joined), the device is closed.
  void drop() {
    // The flag must be raised before the join, because the watcher loops until it sees the flag
    // and the join would otherwise wait forever.
    if (watch_stop_) watch_stop_->store(true, std::memory_order_release);
    if (watcher_.joinable()) watcher_.join();
    if (stream_) {
      stream_.reset();
      // A lost stream waits REOPEN_AFTER before `drain` tries the device again.
      last_attempt_ = pace_.now();
    }
    // Cleared so that a reopened stream goes through `begin` before any cycle.
    begun_ = false;
  }

  player::OutputRequest request_;
  Device device_;
  player::DevicePace pace_;
  std::shared_ptr<std::atomic<bool>> stop_;
  const uint32_t rate_;
  std::optional<Stream> stream_;
  bool begun_ = false;
  player::DevicePace::Instant last_attempt_{};
  std::vector<float> scratch_;
  std::vector<uint8_t> bytes_;
  Dither dither_;  // kept across reopenings
  std::shared_ptr<player::AtomicF32> gain_;
  std::shared_ptr<std::atomic<bool>> watch_stop_;
  std::thread watcher_;
  float previous_gain_ = 0.0f;
  std::chrono::nanoseconds period_{0};
  player::DevicePace::Instant previous_wake_{};
  uint64_t count_ = 0;
};

}  // namespace

// The thread owns the request, device and pace; the shared stop flag is its only link to the
// returned handle.
std::unique_ptr<Exclusive> start(player::OutputRequest request, Device device, player::DevicePace pace) {
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([request = std::move(request), device = std::move(device),
                      pace = std::move(pace), stop]() mutable {
    OutputThread(std::move(request), std::move(device), std::move(pace), stop).run();
  });
  return std::make_unique<Exclusive>(stop, std::move(thread));
}

}  // namespace fretverra::wasapi
