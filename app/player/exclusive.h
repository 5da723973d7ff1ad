// The exclusive output: one output thread takes the device for itself at its smallest period,
// fills each device buffer from the output feed when the device asks, converts to the device's
// sample format (with a software volume for devices without a hardware one), counts late
// wake-ups, and reopens the device by itself when it is lost. The device layer sits behind
// `Device` and `Pcm`.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "app/player/commands.h"
#include "app/player/output.h"
#include "app/player/device_pace.h"
#include "base/result.h"

namespace fretverra::wasapi {

// Device sample formats, in order of preference.
enum class SampleKind : uint8_t {
  Float32 = 0,      // 32-bit float, stored unchanged
  Int32 = 1,        // 32 significant bits
  Int24In32 = 2,    // 24 bits in a 32-bit word (shifted to the top unless the stream says low)
  Int24Packed = 3,  // 24 bits in three bytes, least significant first
  Int16 = 4,        // 16 bits with triangular dither
};
constexpr SampleKind ALL_KINDS[] = {SampleKind::Float32, SampleKind::Int32, SampleKind::Int24In32,
                                    SampleKind::Int24Packed, SampleKind::Int16};

// The name in the open note: "32-bit float", "32 bits", "24 bits", "16 bits, dithered".
std::string_view kind_name(SampleKind kind);
// Bytes of one stereo frame.
std::size_t frame_bytes(SampleKind kind);
// The first kind, in order of preference, that `takes` accepts.
std::optional<SampleKind> finest(const std::function<bool(SampleKind)>& takes);

// Triangular dither for the 16-bit kind: one xorshift state per channel.
struct Dither {
  static constexpr uint64_t SEED = 0x7f4a7c159e3779b9ULL;
  uint32_t state[2] = {static_cast<uint32_t>(SEED), static_cast<uint32_t>(SEED >> 32)};
  // The next value of `channel` (0 left, 1 right) in (-1, 1) least significant bit.
  float next(std::size_t channel);
};

// One sample after its gain, in each integer form (NaN gives 0).
int32_t to_int32(float x);
int32_t to_int24(float x);
int16_t to_int16(float x, float dither);

// Writes the interleaved stereo `in` to `out` (frames × frame_bytes) in `kind`, each frame
// multiplied by a gain ramping linearly from `from` (frame 0) toward `to` across the buffer.
// `low_24` keeps the 24-bit value of Int24In32 in the low bits of its word.
void convert(SampleKind kind, bool low_24, std::span<const float> in, float from, float to,
             std::span<uint8_t> out, Dither& dither);

// "{name} (exclusive: {ms} ms at a time, {format})".
std::string open_note(std::string_view name, uint32_t buffer_frames, uint32_t rate,
                      SampleKind kind);

// An open device stream, as the output thread drives it.
class Pcm {
 public:
  enum class Io { Ok, Timeout, Xrun, Failed };
  virtual ~Pcm() = default;
  // Fills the device buffer with silence and starts playing.
  virtual bool start() = 0;
  // Waits at most `ms` until the device can take one buffer.
  virtual Io wait(int ms) = 0;
  // Writes `frames` frames of the stream's kind.
  virtual Io write(std::span<const uint8_t> bytes, uint32_t frames) = 0;
  // After an underrun: prepares the device again and starts it as `start` does.
  virtual bool recover() = 0;
};

// One open exclusive stream.
struct Stream {
  std::string name;  // the device's name; empty when it cannot be read
  std::string id;    // what the volume reader opens
  uint32_t buffer_frames = 0;
  bool software_volume = false;
  SampleKind kind = SampleKind::Float32;
  bool low_24 = false;
  std::unique_ptr<Pcm> pcm;
};

// The device's volume and mute, each read on its own and absent when it cannot be read.
class VolumeReader {
 public:
  virtual ~VolumeReader() = default;
  virtual std::optional<bool> muted() = 0;
  virtual std::optional<float> scalar() = 0;
  virtual std::optional<float> db() = 0;
};

// The device layer: opening a stream at a rate, and the volume reader of a stream's id (none
// when the volume cannot be reached).
struct Device {
  std::function<verra::Result<Stream>(uint32_t)> open;
  std::function<std::unique_ptr<VolumeReader>(const std::string&)> volume;
};

// The software gain from one reading: 0 when muted or at a scalar of 0 or less, else the dB
// level as a gain of at most 1; unchanged when nothing could be read.
float gain_of(float before, std::optional<bool> muted, std::optional<float> scalar,
              std::optional<float> db);

// The volume watcher's body: reads `reader` every 30 ms into `gain` until `stop` is up. Without
// a reader the gain becomes 1 (the stream plays at full level rather than silent).
void watch_volume(VolumeReader* reader, const std::atomic<bool>& stop, player::AtomicF32& gain,
                  const player::DevicePace& pace);

// The exclusive rate: the first of the mix rate, 48000, 44100 and 96000 at which `takes_at`
// finds a format; else "{name}: no stereo format taken in exclusive mode".
verra::Result<double> choose_rate(double mix_rate, std::string_view name,
                                  const std::function<bool(uint32_t)>& takes_at);

// The player's handle on a running exclusive output: releasing it raises the stop flag and
// joins the output thread.
class Exclusive final : public player::ThreadedOutput {
 public:
  using ThreadedOutput::ThreadedOutput;
};

// Starts the output thread for `request` on `device` and returns at once; the thread answers
// through `request.answer`: the open note, or the first open's error text (and then ends).
std::unique_ptr<Exclusive> start(player::OutputRequest request, Device device,
                                 player::DevicePace pace = player::DevicePace::real());

}  // namespace fretverra::wasapi
