/*
 * Packs a status word, a number and a text into one OSC reply to the composer.
 */
#include "app/video/hand/reply.h"

#include <array>
#include <bit>
#include <string>

namespace fretverra::video::hand {

void reply(const std::optional<osc::PeerAddress>& to, std::string_view status, uint32_t number,
           std::string_view text) {
  if (!to) return;
  // bit_cast keeps the bits, so 4294967295 goes out as -1.
  const std::array<osc::Arg, 3> args{osc::Arg::Str(std::string(status)),
                                     osc::Arg::Int(std::bit_cast<int32_t>(number)),
                                     osc::Arg::Str(std::string(text))};
  osc::send_reply(*to, "/kv/video", args);
}

}  // namespace fretverra::video::hand
