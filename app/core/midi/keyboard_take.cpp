/*
 * Turns a recorded list of keyboard events into a take measured in seconds from the first sounding
 * note. The pedals set before that note are put back at time 0. Later events are shifted to that
 * note and clamped to the take's length. At the length, note-offs for keys still held and releases
 * for pedals still down close the take. pedal_event and take_count serve the take's pedals and its
 * status-line count.
 */
#include "app/core/midi/keyboard_take.h"

#include <algorithm>
#include <array>
#include <bitset>

#include "base/numfmt.h"

namespace fretverra::live {
namespace {

using fretverra_core::midi::EventKind;
using fretverra_core::midi::Tag;

// The shortest take length in seconds, used when the Stop comes at or before the first note and
// the measured length would be zero or negative.
constexpr double SHORTEST_TAKE = 0.05;

// Tags other than the three pedals give none, so the loops below skip them.
std::optional<std::size_t> pedal_index(Tag tag) {
  switch (tag) {
    case Tag::Sustain: return 0;
    case Tag::Sostenuto: return 1;
    case Tag::Soft: return 2;
    default: return std::nullopt;
  }
}

}  // namespace

// Any index above 1 gives Soft, so an out-of-range pedal still yields an event.
EventKind pedal_event(std::size_t pedal, std::uint8_t value) {
  switch (pedal) {
    case 0: return EventKind::Sustain(value);
    case 1: return EventKind::Sostenuto(value);
    default: return EventKind::Soft(value);
  }
}

std::optional<keytake::Take> keyboard_take(std::span<const keytake::Played> played, std::uint64_t end,
                                           double rate) {
  // A note-on with velocity 0 acts as a release, so it cannot start the take.
  const auto first = std::find_if(played.begin(), played.end(), [](const keytake::Played& p) {
    return p.event.tag() == Tag::NoteOn && p.event.velocity() > 0;
  });
  if (first == played.end()) return std::nullopt;
  const std::uint64_t t0 = first->time;
  keytake::Take take;
  // Example: rate 48000, first note at 48000, Stop at 144000 gives 96000 / 48000 = 2.0 s.
  take.length = std::max((double(end) - double(t0)) / rate, SHORTEST_TAKE);
  std::array<std::uint8_t, 3> pedals{};
  // Only the last value of each pedal before the first note counts, and pedals at 0 are not
  // written.
  for (auto it = played.begin(); it != first; ++it) {
    if (auto p = pedal_index(it->event.tag())) pedals[*p] = it->event.value();
  }
  for (std::size_t p = 0; p < 3; ++p) {
    if (pedals[p] != 0) take.entries.emplace_back(0.0, pedal_event(p, pedals[p]));
  }
  std::bitset<128> held;
  for (auto it = first; it != played.end(); ++it) {
    const EventKind e = it->event;
    // Example: first note at 48000, event at 72000, rate 48000 gives 0.5 s; an event past the Stop
    // is placed at the length.
    const double at = it->time <= t0 ? 0.0 : std::min(double(it->time - t0) / rate, take.length);
    take.entries.emplace_back(at, e);
    if (e.tag() == Tag::NoteOn && e.velocity() > 0) {
      held.set(e.key() & 127u);
    } else if (e.is_note_off()) {
      held.reset(e.key() & 127u);
    } else if (auto p = pedal_index(e.tag())) {
      pedals[*p] = e.value();
    }
  }
  // Keys still down are let go at the end, in rising key order.
  for (std::size_t k = 0; k < 128; ++k) {
    if (held.test(k)) take.entries.emplace_back(take.length, EventKind::NoteOff(std::uint8_t(k)));
  }
  for (std::size_t p = 0; p < 3; ++p) {
    if (pedals[p] != 0) take.entries.emplace_back(take.length, pedal_event(p, 0));
  }
  return take;
}

std::string take_count(const keytake::Take& take) {
  // Counts every entry tagged NoteOn, so "1 note" is singular and any other count is plural.
  const auto n = std::count_if(take.entries.begin(), take.entries.end(),
                               [](const auto& e) { return e.second.tag() == Tag::NoteOn; });
  return std::to_string(n) + " note" + (n == 1 ? "" : "s") + ", " + verra::fmt_fixed(take.length, 1) +
         " s";
}

}  // namespace fretverra::live
