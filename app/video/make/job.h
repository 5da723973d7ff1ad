// What one song video needs, what it gives back, and what it shares with whoever watches it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/touch.h"
#include "app/video/draw/look.h"
#include "base/files.h"
#include "base/result.h"
#include "engine/stream/engine.h"

namespace fretverra::video::make {

// Builds the sound's engine at a sample rate; called once.
using EngineFactory = std::function<verra::Result<std::unique_ptr<fretverra_core::stream::Engine>>(
    double)>;

// How the sound is brought to -14 LUFS: the window program's file level, or the tool's levelling
// (which leaves a sound without measurable loudness as it is and says "silence").
enum class Levelling : uint8_t { Window, Tool };

struct Job {
  std::filesystem::path midi;
  std::filesystem::path folder;  // created when missing
  std::optional<touch::Touch> touch;
  EngineFactory engine;
  draw::Look look;
  bool hardware = true;  // the first attempt may use the graphics hardware's encoder
  Levelling levelling = Levelling::Window;
  // Test switches: a hardware attempt that fails after this many pictures, and an encoder
  // layer that reports no encoder at all.
  std::optional<uint64_t> fail_hardware_after;
  bool no_encoder = false;
};

struct Made {
  std::filesystem::path path;
  std::string level;     // what the levelling of the sound said
  double seconds = 0.0;  // the song plus its tail
  double took = 0.0;     // seconds from the job's start to the saved file
  bool software = false;  // the hardware attempt failed and the software encoder made it
};

// Shared between the job and its watcher; plain atomic loads and stores, no lock.
struct Progress {
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
  std::atomic<uint32_t> per_mille{0};  // 0..250 sound, 250..1000 pictures, 1000 saved
  std::atomic<uint32_t> seconds_left{NO_ESTIMATE};
  std::atomic<bool> cancel{false};

  static constexpr uint32_t NO_ESTIMATE = 4'294'967'295u;
};

inline constexpr const char* CANCELLED = "The video was cancelled. Nothing was saved.";

// Deletes its work file when it goes, ignoring every failure (the file may not exist); while it
// stands, a signal that ends the program removes the file too.
class Unfinished {
 public:
  explicit Unfinished(std::filesystem::path p) : path_(std::move(p)), listed_(path_) {}
  Unfinished(const Unfinished&) = delete;
  Unfinished& operator=(const Unfinished&) = delete;
  ~Unfinished() {
    std::error_code ec;
    std::filesystem::remove(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  verra::ListedTemporary listed_;
};

// The work files beside a final path F: F with the extension "mp4.part", written by the
// encoder, and "mp4.part2", the copy with the index first.
std::filesystem::path encoded_path(const std::filesystem::path& final_path);
std::filesystem::path index_first_path(const std::filesystem::path& final_path);

}  // namespace fretverra::video::make
