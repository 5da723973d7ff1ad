// How loud a sound plays its product's reference phrase: the integrated loudness of the phrase
// as written, and the largest sample of the same phrase with every note struck at velocity 127.
// Both are taken of the engine's own output at 48 kHz, before any output gain or limiter, so
// the built-in presets can be brought to one level and kept clear of the limiter.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/preset_text.h"
#include "base/result.h"
#include "engine/midi_events.h"

namespace fretverra {

inline constexpr double LEVEL_RATE = 48000.0;

struct SoundLevel {
  double loudness = 0.0;  // LUFS of the phrase
  double peak_db = 0.0;   // dBFS: the largest sample of the phrase at velocity 127
};

// The file beside the preset texts that holds a product's reference phrase, a Standard MIDI
// File: "reference-" and the product's name in lower case, ".mid".
std::string reference_phrase_file(std::string_view product_name);

// The phrase with every note-on that sounds struck at velocity 127.
std::vector<fretverra_core::midi::Event> at_full_velocity(
    std::span<const fretverra_core::midi::Event> phrase);

// Renders the phrase twice through the sound's engine (seed 1, final quality, as the sound
// options build it): as written for the loudness, at velocity 127 for the peak. A sound that
// cannot be built gives the builder's sentence.
verra::Result<SoundLevel> sound_level(const PresetLayers& sound,
                                      std::span<const fretverra_core::midi::Event> phrase);

}  // namespace fretverra
