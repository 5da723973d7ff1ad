// Holding a rendered part at its band level through a limiter set up as the live player's own,
// so that a file sounds as the part would through the live output.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "dsp/limiter.h"

namespace fretverra::player {

// The live player's limiter at `rate`: ceiling 0.891, the smoothed slow stage of the live
// output. Its look-ahead is max(1, floor(0.005 x rate)) frames.
fretverra_core::loudness::Limiter live_limiter(double rate);

// The live player's input gain ahead of the limiter (+6 dB), and its undoing (-6 dB).
inline constexpr float LIVE_INPUT_GAIN = 1.9952624f;
inline constexpr float LIVE_OUTPUT_SCALE = 0.5011872f;

// Runs `limiter` over the channels in place in blocks of 128 frames, each at the constant
// input gain `gain`; `applied`, when given (as long as the channels), receives the gain of
// every output frame. Gives the deepest reduction in dB (0 or more; 0 for no frames).
float limit_in_blocks(fretverra_core::loudness::Limiter& limiter, std::span<float> left,
                      std::span<float> right, float gain,
                      std::optional<std::span<float>> applied = std::nullopt);

// Limits a part rendered at band level `level_db` as the live output would, then scales it
// back by -6 dB; the channels keep their lengths and their timing (the limiter's delay is
// undone). Gives the deepest reduction in dB.
float limit_as_live(std::vector<float>& left, std::vector<float>& right, float level_db,
                    double rate);

}  // namespace fretverra::player
