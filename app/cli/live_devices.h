// What the live subcommands (play, send) reach of the machine's devices: the sound card's
// outputs, MIDI input and output ports and the OSC listener. The tool's entry fills this from
// the device and remote libraries; a part it leaves empty is answered with a sentence saying
// that this build has no such device.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/player/midi_out.h"
#include "app/player/output.h"
#include "base/result.h"

namespace fretverra::player {
class Player;
}

namespace fretverra::cli {

// A live source that runs until it is released (a MIDI input connection, an OSC listener).
class Running {
 public:
  virtual ~Running() = default;
};

// An open MIDI input whose messages go to the player, and the port's full name.
struct MidiInput {
  std::unique_ptr<Running> connection;
  std::string name;
};

// The running OSC listener: the port it listens on and its two counters.
class OscListening : public Running {
 public:
  virtual uint16_t port() const = 0;
  virtual uint64_t acted() const = 0;
  virtual uint64_t ignored() const = 0;
};

// An open MIDI output and the port's full name.
struct OpenedPort {
  std::unique_ptr<midiout::Port> port;
  std::string name;
};

struct Devices {
  // The Shared and Exclusive outputs of the player.
  player::Outputs outputs;
  // The MIDI input ports' names, in the system's order.
  std::function<std::vector<std::string>()> midi_inputs;
  // Opens the first MIDI input whose name holds `wanted` (any case) into the player.
  std::function<verra::Result<MidiInput>(player::Player&, const std::string& wanted)> connect_midi;
  // Starts the OSC listener on 127.0.0.1 at `port`, answering pings with `identity`.
  std::function<verra::Result<std::unique_ptr<OscListening>>(player::Player&, uint16_t port,
                                                             const std::string& identity)>
      listen;
  // The MIDI output ports' names, in the system's order.
  std::function<std::vector<std::string>()> midi_outputs;
  // Opens the first MIDI output whose name holds `wanted` (any case).
  std::function<verra::Result<OpenedPort>(const std::string& wanted)> connect_out;
};

// This machine's devices: the sound card's outputs, the MIDI ports and the OSC service.
Devices machine_devices();

}  // namespace fretverra::cli
