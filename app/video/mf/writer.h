// The encoder layer: H.264 pictures and AAC sound into an MP4 file (index at its end). The
// frame loop talks to it only through these interfaces, so that tests can put a fake in place.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/result.h"

namespace fretverra::video::mf {

enum class Stream : uint8_t { Pictures = 0, Sound = 1 };

// One file being written. Times and durations are in units of 100 nanoseconds; pictures are
// NV12 of the size the writer was made for, sound is interleaved 16-bit stereo at 48 kHz.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual verra::Status sample(Stream stream, std::span<const uint8_t> bytes, int64_t time,
                               int64_t duration) = 0;
  // Drains the encoders and writes the index. Errors read "the video could not be finished: {}".
  virtual verra::Status finish() = 0;
};

class Encoders {
 public:
  virtual ~Encoders() = default;
  // Whether an H.264 and an AAC encoder are there at all.
  virtual bool present() = 0;
  // A writer that has begun writing into the open descriptor `fd` (which stays the caller's),
  // at 30 pictures a second; or "{what}: {reason}".
  virtual verra::Result<std::unique_ptr<Writer>> open(int fd, uint32_t width, uint32_t height,
                                                      bool hardware) = 0;
};

// The encoders of the system's FFmpeg (libx264, the native AAC encoder, the MP4 muxer).
Encoders& ffmpeg();

// ffmpeg().present().
bool encoders_present();

}  // namespace fretverra::video::mf
