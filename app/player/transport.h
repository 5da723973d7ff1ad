// The MIDI-file transport: where the file's time 0 lies on the player's frame count, a pending
// seek, the stop and end flags, and the thread that sends the file's events, stamped with
// their frames, to the sound thread one render-ahead delay before they sound. Frames wrap as
// unsigned 64-bit numbers; their differences are compared as signed ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "app/player/channel.h"
#include "app/player/commands.h"
#include "app/player/midi_follow.h"
#include "app/player/pace.h"
#include "app/player/velocity_map.h"
#include "engine/midi_events.h"

namespace fretverra::player {

inline constexpr uint64_t NO_FRAME = std::numeric_limits<uint64_t>::max();

class Transport {
 public:
  // The values every clone shares.
  struct Shared {
    std::atomic<uint64_t> start{0};
    std::atomic<uint64_t> seek{NO_FRAME};
    std::atomic<uint64_t> from{0};
    std::atomic<bool> engine{true};
    std::atomic<bool> stopped{false};
    std::atomic<bool> done{false};
    std::atomic<uint64_t> stop_frame{NO_FRAME};
    std::shared_ptr<Pace> clock;
  };

  // Starts playing `events` (time-sorted) from now + delay.
  static Transport start(std::vector<fretverra_core::midi::Event> events, Sender<Cmd> commands,
                         Sender<TimedEvent> timed, std::shared_ptr<Pace> clock,
                         std::shared_ptr<VelocityMap> velocity, uint64_t delay_frames);

  Transport(Transport&&) noexcept = default;
  Transport& operator=(Transport&& other) noexcept;
  // The transport that `start` made stops its thread and waits for it.
  ~Transport();

  // A second transport over the same shared values, with no thread of its own.
  Transport clone() const;

  // The position in seconds, 0..length.
  double position() const;
  // Freezes the position (the first stop's) and ends the thread.
  void stop();
  // Asks for a new position, limited to 0..length.
  void seek(double seconds);
  // True while the file plays: neither stopped nor played to its end.
  bool playing() const;

  std::shared_ptr<Shared> shared;
  double length = 0.0;
  bool report_end = false;

 private:
  Transport() = default;
  void end();
  std::thread thread_;
};

// The window program's follow function for MIDI out: the song plays while `on` is set, no seek
// is pending, the transport is neither stopped nor done and the heard position has reached
// its `from` frame; the position is then (heard − start) / rate.
midiout::FollowFn follow_transport(std::shared_ptr<std::atomic<bool>> on,
                                   const Transport& transport);

}  // namespace fretverra::player
