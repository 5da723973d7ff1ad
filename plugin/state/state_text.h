// The state the host keeps in its project: the sound text, read whole from the host's stream
// and read once into what it holds before anything of the running instrument is touched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "app/preset_text.h"
#include "app/touch.h"
#include "base/result.h"

namespace fretverra_vst {

// The label of the host's state in error texts.
inline constexpr std::string_view STATE_LABEL = "sound kept by the host";

// What a sound text holds, read from its one parse.
struct SoundState {
  fretverra::PresetLayers sound;
  // Any finite "volume" held to -18..18 dB; else 0.
  float volume_db = 0.0f;
  // "dynamics": 18 when missing or not a finite number, 0 for none (0 or less), else 6..60.
  double dynamics = 18.0;
  // "touch" when it is a valid touch text; else the default touch.
  fretverra::touch::Touch touch;
  // "sliders" when it is an integer from 1 to 3; else 3.
  std::uint8_t sliders = 3;

  friend bool operator==(const SoundState&, const SoundState&) = default;
};

// A sound text read once: its layers (the preset reader's sentence when it holds none, also
// for a text past fretverra::PRESET_MAX_BYTES) and the settings beside them.
verra::Result<SoundState> read_sound_text(std::string_view text);

// Reads into the buffer at most the count of bytes asked for; gives the count read, 0 or less
// at the end of the stream or when it failed.
using StateRead = std::function<std::int32_t(char* buffer, std::int32_t count)>;

// The whole stream as a sound: read 4096 bytes at a time until the stream gives no more; none
// as soon as it passes fretverra::PRESET_MAX_BYTES, and when it is not UTF-8 or no sound text.
std::optional<SoundState> read_state(const StateRead& read);

}  // namespace fretverra_vst
