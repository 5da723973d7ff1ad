// MIDI out along a moving song position: `Shaped` (a port that shapes note-on velocities), the
// `Follower`, which locks onto a song position that runs steadily and plays a time-sorted list
// of messages along it, and the `Sender`, the thread that steps a follower every millisecond.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/player/joined_thread.h"
#include "app/player/midi_out.h"
#include "app/player/midi_song.h"
#include "app/player/pace.h"
#include "app/player/velocity_map.h"

namespace fretverra::midiout {

// A port that shapes the velocity of note-ons through the player's map while its `all` flag
// is set, and changes nothing else.
class Shaped final : public Sink {
 public:
  Shaped(std::unique_ptr<Port> port, std::shared_ptr<player::VelocityMap> velocity)
      : port(std::move(port)), velocity(std::move(velocity)) {}
  void send(Message message) override;

  std::unique_ptr<Port> port;
  std::shared_ptr<player::VelocityMap> velocity;
};

class Follower {
 public:
  Follower(Song events, std::unique_ptr<Sink> sink)
      : events(std::move(events)), sink(std::move(sink)) {}

  // Bookkeeping of sounding notes and sent controllers, then the sink.
  void send(Message message);
  // One step: whether the song plays, its position and the follower's time, in seconds.
  void step(bool playing, double position, double time);
  // Turns off every note the follower left on and lifts every controller it sent.
  void silence();

  bool pending = false;
  double candidate_position = 0.0;
  double candidate_time = 0.0;
  bool following = false;
  double position = 0.0;
  double time = 0.0;
  std::size_t cursor = 0;
  Song events;
  std::vector<std::pair<uint8_t, uint8_t>> sounding;     // (status, key)
  std::vector<std::pair<uint8_t, uint8_t>> controllers;  // (status, number)
  std::unique_ptr<Sink> sink;
};

// Whether the song plays and its position in seconds.
struct Follow {
  bool playing = false;
  double position = 0.0;
};
using FollowFn = std::function<Follow()>;

// The running MIDI-out thread. Dropping it raises the stop flag and waits for the thread,
// which silences the sink before the sink (and its port) is dropped.
class Sender {
 public:
  static Sender start(Song events, std::unique_ptr<Sink> sink, FollowFn follow,
                      std::shared_ptr<player::Pace> pace);
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);

 private:
  player::JoinedThread thread_;
};

}  // namespace fretverra::midiout
