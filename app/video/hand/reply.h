// The answer to the composer about its video: one "/kv/video" message.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/osc/reply.h"

namespace fretverra::video::hand {

// Sends "/kv/video" with the status word, the number (the same 32 bits read as signed) and the
// text to `to`; sends nothing without a target.
void reply(const std::optional<osc::PeerAddress>& to, std::string_view status, uint32_t number,
           std::string_view text);

}  // namespace fretverra::video::hand
