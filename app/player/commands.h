// What the application side and the sound thread send each other: timed events, commands,
// the reports of a recorded take, and the shared statistics record.
#pragma once

#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "app/player/channel.h"
#include "engine/midi_events.h"
#include "engine/stream/engine.h"
#include "engine/stream/stage_times.h"

namespace fretverra_core::stream::layers {
class LayerMix;
}

namespace fretverra::player {

// How the player's sound leaves it; chosen once when the player starts.
enum class OutputMode : uint8_t { Shared = 0, Exclusive = 1, Silent = 2, Host = 3 };

// "Shared", "Exclusive", "Silent" or "Host".
std::string_view mode_name(OutputMode mode);

// The one message every source of notes sends to the sound thread: the event is heard at
// frame `time` of the output clock, on MIDI channel `channel` (0..15).
struct TimedEvent {
  uint64_t time = 0;
  uint8_t channel = 0;
  fretverra_core::midi::EventKind event;
};

// A callable run once on the layer mixer; move-only, so it may own a freshly built engine.
class LayersEdit {
 public:
  LayersEdit() = default;
  template <typename F, typename = std::enable_if_t<!std::is_same_v<std::decay_t<F>, LayersEdit>>>
  LayersEdit(F f) : fn_(std::make_unique<Held<std::decay_t<F>>>(std::move(f))) {}
  LayersEdit(LayersEdit&&) noexcept = default;
  LayersEdit& operator=(LayersEdit&&) noexcept = default;

  explicit operator bool() const { return fn_ != nullptr; }
  // Calls the edit (once; it is used up afterwards).
  void operator()(fretverra_core::stream::layers::LayerMix& mix) {
    auto fn = std::move(fn_);
    if (fn) fn->call(mix);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void call(fretverra_core::stream::layers::LayerMix& mix) = 0;
  };
  template <typename F>
  struct Held final : Base {
    explicit Held(F f) : f(std::move(f)) {}
    void call(fretverra_core::stream::layers::LayerMix& mix) override { f(mix); }
    F f;
  };
  std::unique_ptr<Base> fn_;
};

// The commands of the sound thread.
struct Cmd {
  // The engine becomes the current engine; the one before rings out and fades.
  struct Engine {
    std::unique_ptr<fretverra_core::stream::Engine> engine;
  };
  // All sound off.
  struct Panic {};
  // Arms the take recorder (on) or stops or disarms it (off); `limit` in seconds.
  struct Record {
    std::optional<double> limit;
    bool on = false;
  };
  // Runs the edit on the current engine's layer mixer; dropped when it has none.
  struct Layers {
    LayersEdit edit;
  };
  std::variant<Engine, Panic, Record, Layers> what;
};

// The reports of a recorded take: Start, then Block and Event in time order, then End.
struct Rec {
  // One second of interleaved stereo from before the take's first note.
  struct Start {
    std::vector<float> preroll;
  };
  // One rendered block after the limiter, interleaved stereo.
  struct Block {
    std::vector<float> samples;
  };
  // A recorded event, `at` frames from the take's first sample.
  struct Event {
    uint64_t at = 0;
    uint8_t channel = 0;
    fretverra_core::midi::EventKind event;
  };
  // The take is over; `trim` frames of trailing silence may be cut.
  struct End {
    uint64_t trim = 0;
  };
  std::variant<Start, Block, Event, End> what;
};

// One interval's measurement, for the run statistics.
struct Measurement {
  fretverra_core::stream::StageTimes parts;  // summed over the interval's engines
  uint64_t limiter_ns = 0;
  uint64_t engines = 0;
  uint64_t load = 0;  // per mille
  double audio_seconds = 0.0;
  double busiest_fraction = 0.0;
  fretverra_core::stream::StageTimes busiest_piece;  // the slowest block's sums
  uint64_t busiest_frames = 0;
  float limiter_db = 0.0f;
  bool parts_measured = false;
};

// A 32-bit float kept as its bit pattern and raised by compare-and-swap; for values of 0 and
// above the integer order is the float order.
class AtomicMaxF32 {
 public:
  void raise(float v) {
    if (!(v > 0.0f)) return;  // NaN, negatives and 0 never raise it
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    uint32_t now = bits_.load(std::memory_order_relaxed);
    while (bits > now && !bits_.compare_exchange_weak(now, bits, std::memory_order_relaxed)) {
    }
  }
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }
  // Gives the maximum and starts again from 0.
  float take() { return std::bit_cast<float>(bits_.exchange(0, std::memory_order_relaxed)); }

 private:
  std::atomic<uint32_t> bits_{0};
};

// A 32-bit float read and written whole from any thread.
class AtomicF32 {
 public:
  AtomicF32() : AtomicF32(0.0f) {}
  explicit AtomicF32(float v) : bits_(std::bit_cast<uint32_t>(v)) {}
  void store(float v) { bits_.store(std::bit_cast<uint32_t>(v), std::memory_order_relaxed); }
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<uint32_t> bits_;
};

// Counters and flags shared by the sound thread, the output, the OSC limiter reporter and the
// application object; none of them waits for another.
struct Stats {
  Stats() { underrun_positions.reserve(4096); }

  std::array<AtomicF32, 16> channel_levels{};  // dB of the last level event per channel
  std::mutex underrun_lock;
  std::vector<uint64_t> underrun_positions;  // under `underrun_lock`
  std::atomic<uint64_t> voices{0};
  std::atomic<uint64_t> load{0};  // per mille
  std::atomic<uint64_t> underruns{0};
  std::atomic<uint64_t> late_events{0};
  std::atomic<uint64_t> retiring_engines{0};
  std::mutex measurement_lock;
  std::optional<Measurement> measurement;  // under `measurement_lock`
  std::atomic<uint64_t> frames_played{0};
  std::atomic<uint64_t> pulls{0};
  std::atomic<uint64_t> largest_pull{0};
  std::atomic<uint64_t> frames_rendered{0};
  std::atomic<uint64_t> take_length{0};
  AtomicMaxF32 peak_left;
  AtomicMaxF32 peak_right;
  AtomicF32 volume{0.0f};  // dB
  AtomicMaxF32 limiter_window;
  AtomicMaxF32 limiter_osc;
  std::atomic<bool> started{false};
  std::atomic<bool> muted{false};
  std::atomic<uint8_t> recorder_state{0};  // RECORDER_IDLE, _ARMED or _RECORDING
};

inline constexpr uint8_t RECORDER_IDLE = 0;
inline constexpr uint8_t RECORDER_ARMED = 1;
inline constexpr uint8_t RECORDER_RECORDING = 2;

// The output gain for a volume in dB: 10^((volume + 6) / 20).
float output_gain(float volume_db);

}  // namespace fretverra::player
