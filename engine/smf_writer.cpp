#include "engine/smf_writer.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

namespace fretverra_core::midi {
namespace {

void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

// A variable-length quantity of the low 28 bits of `v`.
void put_vlq(std::string& out, uint32_t v) {
  v &= 0x0FFFFFFFu;
  char bytes[4];
  int n = 0;
  bytes[n++] = static_cast<char>(v & 0x7F);
  while ((v >>= 7) != 0) bytes[n++] = static_cast<char>(0x80 | (v & 0x7F));
  while (n > 0) out += bytes[--n];
}

struct Message {
  uint8_t status;
  uint8_t data1;
  uint8_t data2;
};

uint8_t at_most_127(uint8_t v) { return std::min<uint8_t>(v, 127); }

// The channel message of an event, or none for a kind the file leaves out.
std::optional<Message> message_of(const Event& e) {
  const uint8_t ch = e.channel & 0x0F;
  const EventKind& k = e.kind;
  switch (k.tag()) {
    case Tag::NoteOn:
      return Message{static_cast<uint8_t>(0x90 | ch), at_most_127(k.key()),
                     std::max<uint8_t>(at_most_127(k.velocity()), 1)};
    case Tag::NoteOff: return Message{static_cast<uint8_t>(0x80 | ch), at_most_127(k.key()), 0};
    case Tag::Sustain: return Message{static_cast<uint8_t>(0xB0 | ch), 64, at_most_127(k.value())};
    case Tag::Sostenuto:
      return Message{static_cast<uint8_t>(0xB0 | ch), 66, at_most_127(k.value())};
    case Tag::Soft: return Message{static_cast<uint8_t>(0xB0 | ch), 67, at_most_127(k.value())};
    default: return std::nullopt;
  }
}

// Seconds as a tick of the file: negative times count as 0, halves round away from zero, held
// to the unsigned 32-bit range (NaN counts as 0).
uint32_t tick_of(double seconds) {
  const double t = std::round(std::max(seconds, 0.0) * SMF_TICKS_PER_SECOND);
  if (!(t > 0.0)) return 0;
  if (t >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(t);
}

}  // namespace

std::string to_smf(std::span<const Event> events) {
  std::vector<const Event*> order;
  order.reserve(events.size());
  for (const Event& e : events) order.push_back(&e);
  std::stable_sort(order.begin(), order.end(), [](const Event* a, const Event* b) {
    return std::strong_order(a->time, b->time) < 0;
  });

  std::string track;
  track.reserve(7 + order.size() * 4 + 4);
  // Tempo: 500,000 microseconds per quarter note.
  track.append("\x00\xFF\x51\x03\x07\xA1\x20", 7);
  uint32_t last_tick = 0;  // the previous written event's, 0 before the first
  std::optional<uint8_t> running;
  for (const Event* e : order) {
    const std::optional<Message> m = message_of(*e);
    if (!m) continue;
    const uint32_t tick = std::max(tick_of(e->time), last_tick);
    put_vlq(track, tick - last_tick);
    last_tick = tick;
    if (running != m->status) track += static_cast<char>(m->status);
    running = m->status;
    track += static_cast<char>(m->data1);
    track += static_cast<char>(m->data2);
  }
  track.append("\x00\xFF\x2F\x00", 4);

  std::string out;
  out.reserve(22 + track.size());
  out.append("MThd\x00\x00\x00\x06\x00\x00\x00\x01\x01\xE0", 14);
  out += "MTrk";
  put32(out, static_cast<uint32_t>(track.size()));
  out += track;
  return out;
}

}  // namespace fretverra_core::midi
