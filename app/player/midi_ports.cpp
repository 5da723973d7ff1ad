/*
 * Helpers around MIDI ports: choosing a port by name, the error text when none matches, checking
 * and retrying sends, and NoteLedger, which keeps which notes are on so a reset can turn them off.
 */
#include "app/player/midi_ports.h"

#include "base/text.h"

namespace fretverra::midiout {

namespace {

constexpr int RETRIES = 10;

}  // namespace

// An exact case-insensitive match wins over a substring: "synth" among "Big Synth" and "SYNTH"
// picks index 1.
std::optional<std::size_t> choose_port(const std::vector<std::string>& names,
                                       std::string_view wanted) {
  const std::string want = verra::ascii_lower(wanted);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (verra::ascii_lower(names[i]) == want) return i;
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (verra::ascii_lower(names[i]).find(want) != std::string::npos) return i;
  }
  return std::nullopt;
}

std::string no_output_text(std::string_view wanted, const std::vector<std::string>& names) {
  std::string text = "no MIDI output port matching '" + std::string(wanted) + "' (";
  if (names.empty()) return text + "this machine has none)";
  text += "there are: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) text += ", ";
    text += names[i];
  }
  return text + ")";
}

bool sendable(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return false;
  // A SysEx message may be any length; any other must be at most three bytes.
  return bytes[0] == 0xF0 || bytes.size() <= 3;
}

bool send_retrying(const std::function<Attempt()>& attempt,
                   const std::function<void(std::chrono::milliseconds)>& sleep) {
  // Only Full is retried: at most RETRIES + 1 = 11 attempts with a 1 ms sleep between them.
  for (int tries = 0;; ++tries) {
    switch (attempt()) {
      case Attempt::Sent: return true;
      case Attempt::Failed: return false;
      case Attempt::Full: break;
    }
    if (tries == RETRIES) return false;
    sleep(std::chrono::milliseconds(1));
  }
}

void NoteLedger::sent(std::span<const uint8_t> bytes) {
  if (bytes.size() < 2) return;
  const unsigned high = bytes[0] & 0xF0u;
  const unsigned channel = bytes[0] & 0x0Fu;
  const unsigned key = bytes[1] & 0x7Fu;
  const uint8_t velocity = bytes.size() >= 3 ? bytes[2] : 0;
  if (high == 0x90) {
    // Each channel has 128 slots, so channel 2 key 60 is slot 316; a note-on at velocity 0 clears
    // it.
    on_[channel * 128 + key] = velocity > 0;
  } else if (high == 0x80) {
    on_[channel * 128 + key] = false;
  } else if (high == 0xB0 && (bytes[1] == 120 || bytes[1] == 123)) {
    for (unsigned k = 0; k < 128; ++k) on_[channel * 128 + k] = false;
  }
}

// Gives a note-off for every note still on, then sustain 0 and controller 123 on all 16 channels;
// on_ itself is left unchanged.
std::vector<Message> NoteLedger::reset() const {
  std::vector<Message> out;
  for (unsigned i = 0; i < on_.size(); ++i) {
    if (on_[i])
      out.push_back({static_cast<uint8_t>(0x80 | (i / 128)), static_cast<uint8_t>(i % 128), 0});
  }
  for (uint8_t ch = 0; ch < 16; ++ch) {
    out.push_back({static_cast<uint8_t>(0xB0 | ch), 64, 0});
    out.push_back({static_cast<uint8_t>(0xB0 | ch), 123, 0});
  }
  return out;
}

}  // namespace fretverra::midiout

namespace fretverra::player {

std::optional<std::size_t> choose_input(const std::vector<std::string>& names,
                                        std::string_view wanted) {
  // Only a substring match is tried, and the first name containing `wanted` wins.
  const std::string want = verra::ascii_lower(wanted);
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (verra::ascii_lower(names[i]).find(want) != std::string::npos) return i;
  }
  return std::nullopt;
}

std::string no_input_text(std::string_view wanted) {
  return "no MIDI input matching '" + std::string(wanted) + "'";
}

}  // namespace fretverra::player
