// The video's sound: the MIDI file rendered offline by the chosen sound, faded at its end,
// levelled to -14 LUFS and dithered to 16-bit stereo at 48 kHz.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/touch.h"
#include "app/video/make/job.h"
#include "base/result.h"

namespace fretverra::video::make {

struct Sound {
  std::vector<int16_t> samples;  // interleaved, left first; exactly round(L × 48,000) frames
  std::string note;              // what the levelling said
};

// Renders the song for a video `length` seconds long; the engine factory is consumed. Owns
// progress 0..250; a cancel ends it with CANCELLED.
verra::Result<Sound> sound(EngineFactory engine, std::span<const uint8_t> midi,
                           const std::optional<touch::Touch>& touch, double length,
                           Progress& progress, Levelling levelling);

// The last steps on their own: pads or cuts to `frames`, fades the end, levels and dithers.
Sound finish_sound(std::vector<float> left, std::vector<float> right, uint64_t frames,
                   Levelling levelling);

}  // namespace fretverra::video::make
