// What the instrument does with a message from a MIDI keyboard: shapes the velocity of a
// note-on, then either forwards the bytes to the MIDI thru port or sends the message's events,
// stamped one render-ahead delay after now, to the sound thread; either way the events go into
// the keyboard take.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "app/player/channel.h"
#include "app/player/commands.h"
#include "app/player/key_take.h"
#include "app/player/pace.h"
#include "app/player/thru_port.h"
#include "app/player/velocity_map.h"

namespace fretverra::player {

// The callback a MIDI input connection calls with (its own time stamp, which is not used; the
// message's bytes).
using MidiCallback = std::function<void(double, std::span<const uint8_t>)>;

// What the input callback shares with the player and the application object.
struct InputParts {
  Sender<TimedEvent> events;
  std::shared_ptr<VelocityMap> velocity;
  std::shared_ptr<ThruPort> thru;
  std::shared_ptr<keytake::KeyTake> take;
  std::shared_ptr<Pace> pace;
  uint64_t delay_frames = 0;
};

// The input callback over `parts`.
MidiCallback connect_midi_thru(InputParts parts);

// An open MIDI input port; dropping it closes the port, after which the callback is not
// called again.
class MidiInput {
 public:
  virtual ~MidiInput() = default;
};

}  // namespace fretverra::player
