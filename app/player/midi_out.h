// MIDI output as the player and the OSC service see it: a port takes complete raw messages; a
// sink takes three-byte messages (a bare port is one, sending them unchanged).
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace fretverra::midiout {

using Message = std::array<uint8_t, 3>;

// Where three-byte messages (status, data1, data2) go.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void send(Message message) = 0;
};

// A MIDI output: hands one complete message to the device, true when the device took it.
class Port : public Sink {
 public:
  virtual bool send_raw(std::span<const uint8_t> bytes) = 0;
  void send(Message message) override { send_raw(message); }
};

}  // namespace fretverra::midiout
