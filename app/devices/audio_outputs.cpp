/*
 * Builds the player's outputs: shared through RtAudio, and exclusive, which tries the shared
 * host's current rate first.
 */
#include "app/devices/audio_outputs.h"

#include "app/devices/alsa_exclusive.h"
#include "app/devices/rtaudio_shared.h"

namespace fretverra::devices {

player::Outputs audio_outputs() {
  player::Outputs out;
  out.shared = shared_out::shared_output();
  out.exclusive = wasapi::exclusive_output([] { return shared_out::rate(); });
  return out;
}

}  // namespace fretverra::devices
