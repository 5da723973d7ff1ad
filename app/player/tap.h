// The WAV tap: a thread that writes exactly what the device received into a 32-bit float
// stereo WAV file, named by FRETVERRA_TAP_WAV. The output feed copies every pull into the tap's
// ring; the thread empties it into the file and brings the header's sizes up to date about once
// a second, so the file can be read while it grows and is complete once the tap is released.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "app/player/commands.h"
#include "app/player/output.h"
#include "base/result.h"

namespace fretverra::player {

class Tap {
 public:
  // Most frames a WAV file of 32-bit float stereo holds before a size passes 4 GiB.
  static uint64_t max_frames();

  // Creates the file at `path` (replacing one there), writes its header and starts the
  // thread; `limit_frames` caps the frames written (the 4 GiB limit unless smaller). The error
  // is the system's or the writer's text.
  static verra::Result<std::unique_ptr<Tap>> start(const std::filesystem::path& path, double rate,
                                                   uint64_t limit_frames = max_frames());
  // Stops the thread once it has written everything in the ring, and finishes the file.
  ~Tap();
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // The ring's producer end, for the output feed: four seconds of stereo.
  const std::shared_ptr<SampleRing>& ring() const { return ring_; }

 private:
  Tap(std::filesystem::path path, std::FILE* file, uint32_t rate, uint64_t limit_frames);
  void run();
  void write_header();

  std::filesystem::path path_;
  std::FILE* file_;
  uint32_t rate_;
  uint64_t limit_frames_;
  uint64_t frames_ = 0;
  bool full_ = false;
  std::shared_ptr<SampleRing> ring_;
  std::mutex stop_lock_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
  std::thread thread_;
};

// The player's tap: only when FRETVERRA_TAP_WAV names a path and the mode is Shared or
// Exclusive. A tap that cannot be made is said on standard error ("the tap {path}: {error}")
// and the player goes on without it.
std::unique_ptr<Tap> tap_for(OutputMode mode, double rate);

}  // namespace fretverra::player
