// The keyboard take: the recorder every keyboard source appends to while a take records, and
// the take player, which plays a finished take once or in a loop to the sound thread or to the
// MIDI thru port and leaves no note hanging when it ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/player/channel.h"
#include "app/player/commands.h"
#include "app/player/joined_thread.h"
#include "app/player/midi_out.h"
#include "app/player/pace.h"
#include "app/player/thru_port.h"
#include "engine/midi_events.h"

namespace fretverra::keytake {

using fretverra_core::midi::EventKind;

// One recorded entry: the player frame at which it sounds, and the event.
struct Played {
  uint64_t time = 0;
  EventKind event;

  friend bool operator==(const Played&, const Played&) = default;
};

class KeyTake {
 public:
  // Appends (time, event) while a take records; a Level event is never kept.
  void played(uint64_t time, EventKind event);
  bool recording() const;
  // Starts a recording with an empty list.
  void start();
  // Ends the recording: its list, none when none recorded.
  std::optional<std::vector<Played>> take();

 private:
  mutable std::mutex lock_;
  std::optional<std::vector<Played>> list_;
};

// A finished take, never changed while it plays.
struct Take {
  std::vector<std::pair<double, EventKind>> entries;  // seconds from the take's start
  double length = 0.0;                                // the loop length in seconds
};

// The message a note or pedal event makes on `channel` (its low four bits); none for any
// other event.
std::optional<midiout::Message> message_of(EventKind event, uint8_t channel);

// Sends one played event: to the thru port when it holds one (notes and pedals only, at once),
// else as (time, channel, event) to the sound thread. Failures are ignored.
void send_played(player::ThruPort& thru, const player::Sender<player::TimedEvent>& events,
                 uint64_t time, EventKind event, uint8_t channel);

class Playing;

// What the take player works with.
struct PlayArgs {
  player::Sender<player::TimedEvent> events;
  std::shared_ptr<player::ThruPort> thru;
  std::shared_ptr<player::Pace> pace;
  std::shared_ptr<const Take> take;
  // Kept at the current slot's first MIDI channel while the take plays.
  std::shared_ptr<std::atomic<uint8_t>> channel;
  std::shared_ptr<std::atomic<bool>> loop;
  uint64_t delay_frames = 0;
};

// A running playback. Dropping it raises `stop` and waits for the take player to end.
class Playing {
 public:
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> finished = std::make_shared<std::atomic<bool>>(false);

 private:
  friend Playing play(PlayArgs args);
  player::JoinedThread thread_;  // last: joined before the flags go
};

// Starts the take player.
Playing play(PlayArgs args);

}  // namespace fretverra::keytake
