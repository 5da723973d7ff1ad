// The application's keyboard playing: the key held on the window's keyboard and the keys
// released on the engine path, and the keyboard take with its player, loop and channel.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "app/player/key_take.h"

namespace fretverra::live {

class KeyboardPlay {
 public:
  std::optional<std::uint8_t> held_key;
  // Keys released on the engine path, with the frame at which the release is heard.
  std::vector<std::pair<std::uint8_t, std::uint64_t>> released_keys;
  std::shared_ptr<const keytake::Take> key_take;
  std::optional<keytake::Playing> take_player;
  std::shared_ptr<std::atomic<bool>> take_loop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint8_t>> take_channel =
      std::make_shared<std::atomic<std::uint8_t>>(0);
};

}  // namespace fretverra::live
