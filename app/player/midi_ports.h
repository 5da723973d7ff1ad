// What every MIDI port layer shares, whatever library drives the device: choosing a port by
// name, the texts of a missing port, which raw messages a port takes, a send that retries an
// output that is momentarily full, and what a port turns off when it is dropped.
#pragma once

#include <bitset>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/player/midi_input.h"
#include "app/player/midi_out.h"
#include "base/result.h"

namespace fretverra::midiout {

// The port `wanted` names: the first whose name equals it ignoring case, else the first whose
// name holds it ignoring case (so an empty text chooses the first port); none when none does.
std::optional<std::size_t> choose_port(const std::vector<std::string>& names,
                                       std::string_view wanted);

// "no MIDI output port matching '{wanted}' (there are: {names})", or "(this machine has none)".
std::string no_output_text(std::string_view wanted, const std::vector<std::string>& names);

// An open output with its full name.
struct Connected {
  std::unique_ptr<Port> port;
  std::string name;
};

// Whether a port takes `bytes` as one message: a system exclusive message (0xF0 first) of any
// length, or any other message of 1 to 3 bytes.
bool sendable(std::span<const uint8_t> bytes);

// One attempt to hand a message to a device.
enum class Attempt { Sent, Full, Failed };

// Tries `attempt`; while the device is full, again after 1 ms of `sleep`, at most 10 times.
// True when it was sent.
bool send_retrying(const std::function<Attempt()>& attempt,
                   const std::function<void(std::chrono::milliseconds)>& sleep);

// The notes a port has left on, kept from what it sent, for the reset when it is dropped.
class NoteLedger {
 public:
  // Notes a message sent: a note-on with a velocity holds its key, a note-off or a silent
  // note-on frees it, all sound or notes off frees the channel.
  void sent(std::span<const uint8_t> bytes);
  // The reset: a note-off for every key left on (channels and keys ascending), then
  // controllers 64 and 123 at 0 on each of the 16 channels.
  std::vector<Message> reset() const;

 private:
  std::bitset<16 * 128> on_;
};

}  // namespace fretverra::midiout

namespace fretverra::player {

// An open input with its full name.
struct ListeningInput {
  std::unique_ptr<MidiInput> input;
  std::string name;
};

// The first input port whose name holds `wanted`, ignoring case; none when none does.
std::optional<std::size_t> choose_input(const std::vector<std::string>& names,
                                        std::string_view wanted);

// "no MIDI input matching '{wanted}'".
std::string no_input_text(std::string_view wanted);

}  // namespace fretverra::player
