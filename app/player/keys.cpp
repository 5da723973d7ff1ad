/*
 * Keeps the keyboard display in step with what is heard: send only tries the lock and pushes onto
 * the ring, while at drains the ring into pending_ and applies the reports whose frame has been
 * heard.
 */
#include "app/player/keys.h"

namespace fretverra::player {

void Keys::send(KeyReport report) {
  if (KEYS_OFF.load(std::memory_order_relaxed)) return;
  // try_to_lock keeps the sound thread from blocking; a busy lock or a full ring marks the state
  // lost.
  std::unique_lock<std::mutex> guard(lock_, std::try_to_lock);
  if (!guard.owns_lock() || !ring_.push(report)) lost_.store(true, std::memory_order_relaxed);
}

KeyState Keys::at(uint64_t heard) {
  std::lock_guard<std::mutex> guard(lock_);
  // After a lost report, pending reports, held keys and pedals are cleared; the layer lights are
  // kept.
  if (lost_.exchange(false, std::memory_order_relaxed)) {
    pending_.clear();
    state_.held.reset();
    state_.pedals = {};
  }
  while (auto r = ring_.pop()) pending_.push_back(*r);
  // Reports apply in posting order up to `heard`; later ones wait in pending_ for a later call.
  while (!pending_.empty() && pending_.front().frame <= heard) {
    const KeyReport r = pending_.front();
    pending_.pop_front();
    if (r.code < 128) {
      state_.held.set(r.code, r.state != 0);
    } else if (r.code >= KEY_SUSTAIN && r.code <= KEY_SOFT) {
      state_.pedals[r.code - KEY_SUSTAIN] = r.state;
    } else if (r.code >= KEY_LAYER && r.code < KEY_LAYER + 4) {
      state_.lights[r.code - KEY_LAYER] = {true, r.frame};
    } else if (r.code == KEY_RESET) {
      state_.held.reset();
      state_.pedals = {};
    }
  }
  if (KEYS_OFF.load(std::memory_order_relaxed)) return KeyState{};
  return state_;
}

}  // namespace fretverra::player
