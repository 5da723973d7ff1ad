// The piano engine's events: one 64-bit word each, the tag in byte 0, the key or pedal value in
// byte 1 and a key down's velocity in byte 2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace ivorykit::midi {

struct EventKind {
  enum Tag : std::uint8_t {
    KeyDown = 0,
    KeyUp = 1,
    Sustain = 2,
    Sostenuto = 3,
    UnaCorda = 4,
    NoChange = 5,
  };

  std::uint64_t word = NoChange;

  std::uint8_t tag() const { return std::uint8_t(word); }
  // The key of a key event, the value of a pedal event.
  std::uint8_t key() const { return std::uint8_t(word >> 8); }
  std::uint8_t value() const { return std::uint8_t(word >> 8); }
  std::uint8_t velocity() const { return std::uint8_t(word >> 16); }

  static EventKind make(std::uint8_t tag, std::uint8_t byte1, std::uint8_t byte2 = 0) {
    return {std::uint64_t(tag) | std::uint64_t(byte1) << 8 | std::uint64_t(byte2) << 16};
  }
  static EventKind key_down(std::uint8_t key, std::uint8_t velocity) {
    return make(KeyDown, key, velocity);
  }
  static EventKind key_up(std::uint8_t key) { return make(KeyUp, key); }
  static EventKind pedal(Tag tag, std::uint8_t value) { return make(tag, value); }

  bool operator==(const EventKind&) const = default;
};

}  // namespace ivorykit::midi

namespace ivorykit::stream::synth {

inline constexpr std::size_t KEY_COUNT = 88;
inline constexpr std::uint8_t LOWEST_KEY = 21;
inline constexpr std::uint8_t HIGHEST_KEY = 108;

// A harmonic waiting for the next strike of its key.
struct Harmonic {
  std::size_t string = 0;
  std::uint8_t key = 0;
  std::uint8_t open_note = 0;
  std::size_t number = 2;
  bool operator==(const Harmonic&) const = default;
};

// The dampers' share left on a released string under a sustain pedal at `sustain` (0..127):
// 1 with the pedal up, 0 fully down.
double damper_amount(std::uint8_t sustain);

// The key and pedal state that events change, by reference: an engine's own, or a copy that
// looks ahead through a piece's queue.
struct KeysAndPedals {
  std::array<std::uint32_t, KEY_COUNT>& down;  // key-down counts
  std::array<bool, KEY_COUNT>& sostenuto_held;
  bool& sostenuto;
  std::uint8_t& sustain_depth;
  bool& una_corda;
  // Follows one event; true for a key down on the keyboard, which strikes. Keys outside
  // 21..108 and other events change nothing.
  bool follow(midi::EventKind e) const;
};

}  // namespace ivorykit::stream::synth
