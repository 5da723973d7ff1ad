// The application's keyboard playing: the key held on the window's keyboard and the keys
// released on the engine path, and the keyboard take with its player, loop and channel.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/core/sound/sound_state.h"
#include "app/player/key_take.h"
#include "app/player/player.h"
#include "app/player/thru_port.h"

namespace fretverra::live {

class KeyboardPlay {
 public:
  // Presses `key` (releasing the key held before), or with `down` false releases the held key;
  // kept in the take, and played on thru's port while it holds one, else on the engine on
  // `channel`.
  void hold(bool down, std::uint8_t key, std::uint8_t velocity, player::Player& player,
            player::ThruPort& thru, std::uint8_t channel);
  // Pedal 0 (sustain), 1 (sostenuto) or 2 (soft) at `value`: kept in the take, and sent to
  // thru's port while it holds one, else to the engine on every channel.
  static void pedal(std::size_t pedal, std::uint8_t value, player::Player& player,
                    player::ThruPort& thru);
  // Rec and Stop: starts recording the keyboards, or makes the take of what they played. The
  // status line's sentence.
  std::string record(player::Player& player);
  // Play and Stop of the take, played on `channel` (or thru's port). The sentence.
  std::string play(player::Player& player, const std::shared_ptr<player::ThruPort>& thru,
                   std::uint8_t channel);
  // Per frame: the take's channel kept current, a finished take player dropped. True when it
  // dropped one.
  bool tick(std::uint8_t channel);

  std::optional<std::uint8_t> held_key;
  // Keys released on the engine path, with the frame at which the release is heard.
  std::vector<std::pair<std::uint8_t, std::uint64_t>> released_keys;
  std::shared_ptr<const keytake::Take> key_take;
  std::optional<keytake::Playing> take_player;
  // The sentence that `play` gave when it started the take player.
  std::string playing_said;
  std::shared_ptr<std::atomic<bool>> take_loop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint8_t>> take_channel =
      std::make_shared<std::atomic<std::uint8_t>>(0);
};

// The frame a live event is stamped with: the heard frame plus the render-ahead offset.
std::uint64_t live_time(const player::Player& player);

// The channel (0..15) of the window's keyboard: that of the edited slot when it is on, else of
// the first slot on, else of the edited slot; the lowest channel of its mask, 0 for no channel
// or every channel.
std::uint8_t screen_channel(std::span<const Slot> slots, std::size_t edited);

}  // namespace fretverra::live
