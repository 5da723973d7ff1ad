/*
 * Maps articulation codes to and from their names by scanning ART_NAMES; a miss gives code 255 one
 * way and an empty name the other.
 */
#include "engine/midi_events.h"

namespace fretverra_core::midi {

Art Art::from_name(std::string_view name) {
  for (const auto& [code, text] : ART_NAMES) {
    if (text == name) return Art{code};
  }
  return Art{NONE};
}

std::string_view Art::name() const {
  return code < std::size(ART_NAMES) ? ART_NAMES[code].second : std::string_view();
}

}  // namespace fretverra_core::midi
