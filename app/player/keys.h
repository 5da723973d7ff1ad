// What the on-screen keyboard shows, in step with what the listener hears: the sound thread
// posts a report for every change at the frame where it is heard; the window asks for the
// state at the output's heard position. The sound thread never waits: a report it cannot post
// marks the state lost, and the window starts again from a clean state.
#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <mutex>

#include "app/player/spsc_ring.h"

namespace fretverra::player {

// Set once at start-up: no key report is posted and no key is shown.
inline std::atomic<bool> KEYS_OFF{false};

// Key codes besides the keys 0..127.
inline constexpr uint8_t KEY_SUSTAIN = 200;
inline constexpr uint8_t KEY_SOSTENUTO = 201;
inline constexpr uint8_t KEY_SOFT = 202;
inline constexpr uint8_t KEY_LAYER = 210;  // 210..213: layer 0..3 started a note
inline constexpr uint8_t KEY_RESET = 255;

struct KeyReport {
  uint64_t frame = 0;  // on the output clock
  uint8_t code = 0;
  uint8_t state = 0;
};

struct LayerLight {
  bool lit = false;
  uint64_t frame = 0;

  bool operator==(const LayerLight&) const = default;
};

// What the keyboard shows.
struct KeyState {
  std::bitset<128> held;
  std::array<uint8_t, 3> pedals{};  // sustain, sostenuto, soft
  std::array<LayerLight, 4> lights{};
};

class Keys {
 public:
  static constexpr std::size_t RING = 16384;

  Keys() : ring_(RING) {}

  // Sound thread: posts one report; never waits, never allocates.
  void send(KeyReport report);
  // Window: takes what was posted and applies the reports due at `heard`.
  KeyState at(uint64_t heard);
  // Holds the display's lock, as the window does while it applies reports.
  std::unique_lock<std::mutex> hold() { return std::unique_lock<std::mutex>(lock_); }

 private:
  std::mutex lock_;
  SpscRing<KeyReport> ring_;
  std::deque<KeyReport> pending_;
  KeyState state_;
  std::atomic<bool> lost_{false};
};

}  // namespace fretverra::player
