// The live player: it fixes the rate and the render-ahead delay, makes the ring and the shared
// records, starts the output of its mode and then the sound thread, which renders ahead of the
// output into the ring. In the host-pulled mode it starts no thread and keeps a host-side
// renderer that the host's audio thread drives. Releasing the player stops and joins every
// thread it started.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "app/player/channel.h"
#include "app/player/commands.h"
#include "app/player/keys.h"
#include "app/player/output.h"
#include "app/player/renderer.h"
#include "base/result.h"
#include "engine/stream/engine.h"

namespace fretverra::player {

class Tap;

// Raises the calling thread to the rank of the layer mixer's workers.
void raise_sound_thread();

// The output rate of a mode, asked before anything is built: Silent 48000, Host the host's
// rate, Shared and Exclusive their device's ("no audio output device" when there is none).
verra::Result<double> output_rate(OutputMode mode, const Outputs& outputs = {},
                                  uint32_t host_rate = 0);

// The render-ahead delay after its floor, and whether the sound thread renders in pieces.
struct DelayChoice {
  double seconds = 0.0;
  bool piece_mode = false;
};
// The floor: 0.045 s; below 0.06 s asked, for a mix that renders in pieces, piece mode with
// 0.02 s (0.015 s in Exclusive mode, none in Host mode). Not a number counts as 0.045 s.
DelayChoice floor_delay(double asked, OutputMode mode, bool pieces);
// Seconds × rate, truncated and held to the unsigned 64-bit range.
uint64_t frames_of(double seconds, double rate);
// Samples of the ring for a delay: two per frame plus 24576.
std::size_t ring_samples(uint64_t delay_frames);

// The delay raised for a device whose largest pull exceeds 10 ms, or none.
struct DevicePeriod {
  uint64_t period = 0;  // the largest pull seen during the warm-up
  uint64_t asked = 0;   // the delay in frames before the raise
};
struct RaisedDelay {
  uint64_t frames = 0;
  std::optional<DevicePeriod> period;
};
RaisedDelay raise_for_device(uint64_t largest_pull, uint64_t delay_frames, double rate,
                             bool piece_mode);

// The player's side for a host that pulls the sound on its own audio thread.
class HostRender {
 public:
  HostRender(std::unique_ptr<Renderer> renderer, std::shared_ptr<OutputClock> clock, uint64_t lead);

  // Fills `left` and `right` (equal lengths) with the next frames: the renderer runs in
  // chunks of at most 1024 frames; the mute flag ramps the gain down and back over 5 ms.
  void render(std::span<float> left, std::span<float> right);

  std::unique_ptr<Renderer> renderer;
  std::shared_ptr<OutputClock> clock;
  uint64_t lead;  // the delay in frames added to the heard position of a live event
  float gain = 1.0f;
};

class Player {
 public:
  // Starts the player on `engine` with the render-ahead delay asked (seconds) in `mode`;
  // `host_rate` is the rate of the Host mode, `outputs` the devices of the Shared and
  // Exclusive modes. Gives the output's error text unchanged, or "the sound output could not
  // be opened" for an output that ended without answering; nothing is left running then.
  static verra::Result<std::unique_ptr<Player>> start(
      std::unique_ptr<fretverra_core::stream::Engine> engine, double delay, OutputMode mode,
      uint32_t host_rate = 0, const Outputs& outputs = {});
  ~Player();
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // All sound off.
  void panic();
  // Runs `edit` on the sound thread on the current engine's layer mixer.
  void layers(LayersEdit edit);
  // Stops and releases the device output (shared or exclusive) while the rest keeps running.
  void release_output();

  // Host mode: the host side, which the plug-in takes out under the lock.
  std::mutex host_lock;
  std::optional<HostRender> host;

  Receiver<Rec> reports;
  Sender<TimedEvent> events;
  Sender<Cmd> commands;
  uint64_t delay_frames = 0;
  std::shared_ptr<OutputClock> clock;
  std::shared_ptr<Stats> stats;
  std::shared_ptr<Keys> keys;
  std::string output_name;
  std::optional<DevicePeriod> device_period;
  OutputMode mode = OutputMode::Silent;
  double rate = 0.0;
  bool pieces = false;  // the mix renders in pieces
  bool piece_mode = false;

 private:
  Player() = default;
  void stop();

  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::thread sound_;
  std::thread pacing_;
  std::unique_ptr<OutputHandle> device_;
  std::unique_ptr<Tap> tap_;
};

}  // namespace fretverra::player
