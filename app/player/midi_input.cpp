#include "app/player/midi_input.h"

#include <array>
#include <mutex>
#include <vector>

#include "app/player/live_midi_parser.h"

namespace fretverra::player {

namespace {

// A three-byte note-on with a velocity, shaped whatever `all` says; anything else as it came.
std::span<const uint8_t> shaped(VelocityMap& velocity, std::span<const uint8_t> bytes,
                                std::array<uint8_t, 3>& room) {
  if (bytes.size() != 3 || (bytes[0] & 0xF0) != 0x90 || bytes[2] == 0) return bytes;
  room = {bytes[0], bytes[1], velocity.shape(bytes[2])};
  return room;
}

void heard(const InputParts& p, std::span<const uint8_t> bytes) {
  std::array<uint8_t, 3> room{};
  {
    std::lock_guard<std::mutex> g(p.thru->lock);
    if (p.thru->port) {
      // The output is the input device itself: it plays the message already.
      if (!p.thru->pass_input) return;
      bytes = shaped(*p.velocity, bytes, room);
      for (const auto& event : parse_midi(bytes)) {
        p.take->played(p.pace->heard() + p.delay_frames, event);
      }
      p.thru->port->send_raw(bytes);
      return;
    }
  }
  bytes = shaped(*p.velocity, bytes, room);
  const uint64_t stamp = p.pace->heard() + p.delay_frames;
  if (bytes.empty()) return;
  const auto channel = static_cast<uint8_t>(bytes[0] & 0x0F);
  for (const auto& event : parse_midi(bytes)) {
    p.take->played(stamp, event);
    p.events.send({stamp, channel, event});
  }
}

}  // namespace

MidiCallback connect_midi_thru(InputParts parts) {
  return [p = std::move(parts)](double, std::span<const uint8_t> bytes) { heard(p, bytes); };
}

}  // namespace fretverra::player
