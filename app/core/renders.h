// Render to audio: the open MIDI file played offline by the sound as it is and written as a
// 24-bit stereo FLAC file with the next free number in the recordings folder, on a thread of
// its own; a second Render stops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/engine_spec.h"
#include "app/offline_sound.h"
#include "app/touch.h"
#include "base/result.h"
#include "dsp/file_level.h"

namespace fretverra::live {

struct Slot;
struct HeardLayers;

// What a finished render gives: the message for the status line and the written file.
struct RenderDone {
  std::string message;
  std::filesystem::path path;
};

// A running render as the application keeps it.
// A thread that is asked to stop (through its flag) and joined when it is dropped or replaced.
struct StoppingThread {
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;

  StoppingThread() = default;
  StoppingThread(std::shared_ptr<std::atomic<bool>> flag, std::thread t)
      : stop(std::move(flag)), thread(std::move(t)) {}
  StoppingThread(StoppingThread&&) noexcept = default;
  StoppingThread& operator=(StoppingThread&& other) noexcept {
    finish();
    stop = std::move(other.stop);
    thread = std::move(other.thread);
    return *this;
  }
  StoppingThread(const StoppingThread&) = delete;
  StoppingThread& operator=(const StoppingThread&) = delete;
  ~StoppingThread() { finish(); }

 private:
  void finish() {
    if (!thread.joinable()) return;
    if (stop) stop->store(true);
    thread.join();
  }
};

struct Rendering {
  std::future<verra::Result<RenderDone>> result;
  std::shared_ptr<std::atomic<std::uint32_t>> progress;  // per mille, 0..1000
  std::shared_ptr<std::atomic<bool>> stop;
  StoppingThread thread;  // the render's own, stopped and joined when the rendering is dropped
};

// Everything the render thread needs, moved into it.
struct RenderJob {
  fretverra_core::loudness::FileLevel level;
  std::filesystem::path midi_file;
  std::filesystem::path recordings;
  std::vector<HeardLayer> layers;
  touch::Touch touch;
  std::string name_word;
  std::string silent_note;
  EngineSpec spec;
  std::shared_ptr<std::atomic<std::uint32_t>> progress =
      std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  double rate = 48000.0;
  bool ring_out = true;
};

// The stop error's beginning, which the per-frame update shows unchanged.
inline constexpr std::string_view RENDER_STOPPED = "The render was stopped";

// The render itself, on the caller's thread.
verra::Result<RenderDone> render_to_flac(const RenderJob& job);

// Starts the render thread: the record to keep until its result arrives.
Rendering start_render(RenderJob job);

// The heard layers as an offline render plays them: the room-only layer, when there is one,
// kept silent.
std::vector<HeardLayer> render_layers(const HeardLayers& heard);

// ", without {} (muted or not soloed)" naming the slots in use that are not heard (bit i of
// `heard` set when slot i is); empty when every slot in use sounds.
std::string silent_slots_note(std::span<const Slot> slots, std::uint8_t heard);

// A word for a file name: spaces become '_', letters, digits, '_' and '-' stay, the rest goes;
// "untitled" when nothing is left.
std::string file_word(std::string_view text);

// The file's name without its last extension, undecodable bytes replaced; "..", a name without
// a dot and one whose only dot is its first character, whole.
std::string file_stem(const std::filesystem::path& file);

// The name word of a render: the MIDI file's name without its extension and the edited sound's
// name, each as a file word, joined by "_".
std::string render_name_word(const std::filesystem::path& midi_file, std::string_view sound_name);

}  // namespace fretverra::live
