/*
 * Runs the engine's limiter as the live output does: limit_in_blocks feeds it fixed blocks at one
 * gain and turns the smallest gain it reports into a reduction in dB, while limit_as_live pads for
 * the look-ahead, limits, drops the delayed head and scales back.
 */
#include "app/player/limit_as_live.h"

#include <algorithm>
#include <cmath>

#include "base/db.h"

namespace fretverra::player {

namespace {
constexpr std::size_t LIMIT_BLOCK = 128;
constexpr float LIVE_CEILING = 0.891f;
}  // namespace

fretverra_core::loudness::Limiter live_limiter(double rate) {
  return fretverra_core::loudness::Limiter::smoothed(rate, LIVE_CEILING);
}

float limit_in_blocks(fretverra_core::loudness::Limiter& limiter, std::span<float> left,
                      std::span<float> right, float gain, std::optional<std::span<float>> applied) {
  const std::size_t n = std::min(left.size(), right.size());
  float smallest = 1.0f;
  // The last block may be short: 300 frames run as 128, 128 and 44.
  for (std::size_t at = 0; at < n; at += LIMIT_BLOCK) {
    const std::size_t len = std::min(LIMIT_BLOCK, n - at);
    std::optional<std::span<float>> gains;
    if (applied) gains = applied->subspan(at, len);
    smallest = std::fmin(
        smallest, limiter.run(left.subspan(at, len), right.subspan(at, len), gain, gain, gains));
  }
  // Flooring at 1e-6 keeps gain_to_db away from zero; with no frames, smallest stays 1.0 and the
  // result is 0.
  const double db = -verra::gain_to_db(std::fmax(static_cast<double>(smallest), 1e-6));
  return static_cast<float>(std::fmax(db, 0.0));
}

float limit_as_live(std::vector<float>& left, std::vector<float>& right, float level_db,
                    double rate) {
  auto limiter = live_limiter(rate);
  const std::size_t delay = limiter.lookahead();
  const std::size_t len = left.size();
  // Padding with `delay` zeros lets the held-back tail come out; erasing `delay` frames from the
  // front restores the timing.
  left.resize(len + delay, 0.0f);
  right.resize(left.size(), 0.0f);
  const float gain = static_cast<float>(verra::db_to_gain(level_db)) * LIVE_INPUT_GAIN;
  const float reduction = limit_in_blocks(limiter, left, right, gain);
  left.erase(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(delay));
  right.erase(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(delay));
  for (float& x : left) x *= LIVE_OUTPUT_SCALE;
  for (float& x : right) x *= LIVE_OUTPUT_SCALE;
  return reduction;
}

}  // namespace fretverra::player
