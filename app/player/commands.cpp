/*
 * Names the output modes for display, and turns the player's volume in dB into a linear output
 * gain raised by 6 dB.
 */
#include "app/player/commands.h"
#include "base/db.h"

#include <cmath>

namespace fretverra::player {

std::string_view mode_name(OutputMode mode) {
  switch (mode) {
    case OutputMode::Shared: return "Shared";
    case OutputMode::Exclusive: return "Exclusive";
    case OutputMode::Silent: return "Silent";
    case OutputMode::Host: return "Host";
  }
  // Reached only by a value outside the four named modes.
  return "Shared";
}

float output_gain(float volume_db) {
  return static_cast<float>(verra::db_to_gain(static_cast<double>(volume_db) + 6.0));
}

}  // namespace fretverra::player
