/*
 * Look-ahead limiter: the two factories size a delay line and a ring of gains to the look-ahead
 * and set the recovery coefficients, and run() streams frames through them. Each frame is scaled
 * by the ramped input gain, lowers or recovers the target gain, is optionally smoothed in dB, is
 * averaged over the last n targets, and then multiplies the frame that entered n frames earlier.
 * All state lives in the struct, so consecutive calls continue one stream without a seam.
 */
#include "dsp/limiter.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/db.h"
#include "base/fpmode.h"
#include "base/result.h"

namespace fretverra_core::loudness {

namespace {

// Floor for to_db, so a zero gain still gives a finite dB value.
constexpr float MIN_GAIN = 0.000001f;

float to_db(float g) { return verra::gain_to_db_f32(std::max(g, MIN_GAIN)); }

// NaN and infinite products become 0, so the peak test, the delay line and the output stay finite.
float finite_or_zero(float v) { return std::isfinite(v) ? v : 0.0f; }

}  // namespace

Limiter Limiter::with_ceiling(double rate, float ceiling) {
  // At 48000 Hz the look-ahead is 240 frames.
  const double look = std::floor(0.005 * rate);
  const std::size_t n = look >= 1.0 ? static_cast<std::size_t>(look) : 1;
  Limiter l;
  l.delay.assign(n, {0.0f, 0.0f});
  l.gains.assign(n, 1.0f);
  l.gain_sum = static_cast<double>(n);
  l.ceiling = ceiling;
  // At 48000 Hz this is 1 - exp(-1/9600), about 1.04e-4 per frame.
  l.release = static_cast<float>(1.0 - std::exp(-1.0 / (0.2 * rate)));
  return l;
}

Limiter Limiter::smoothed(double rate, float ceiling) {
  Limiter l = with_ceiling(rate, ceiling);
  l.smoothing = static_cast<float>(1.0 - std::exp(-1.0 / (0.25 * rate)));
  // At 48000 Hz the rise limit is about 1.04e-4 dB per frame.
  l.rise_db = static_cast<float>(5.0 / rate);
  return l;
}

float Limiter::run(std::span<float> left, std::span<float> right, float gain_from, float gain_to,
                   std::optional<std::span<float>> applied) {
  const std::size_t len = left.size();
  VERRA_ASSERT(right.size() >= len);
  VERRA_ASSERT(!applied || applied->size() >= len);
  verra::FlushGuard flush;
  const std::size_t n = delay.size();
  const bool smooth_mode = smoothing != 0.0f;
  // The length is at least 1, so there is no division by zero. Frame i gets i/len of the ramp, so
  // with len 4 the factors are 0, 0.25, 0.5 and 0.75 of the way, and gain_to is reached on the
  // next block.
  const float span_len = static_cast<float>(std::max<std::size_t>(len, 1));
  float smallest = 1.0f;
  for (std::size_t i = 0; i < len; ++i) {
    // 1. Input gain.
    const float gi = gain_from + (gain_to - gain_from) * static_cast<float>(i) / span_len;
    const float l = finite_or_zero(left[i] * gi);
    const float r = finite_or_zero(right[i] * gi);
    // 2, 3. Target gain.
    const float peak = std::max(std::fabs(l), std::fabs(r));
    if (peak > ceiling) {
      gain = std::min(gain, ceiling / peak);
      // The gain is held for the whole window. When this frame leaves the delay n frames later,
      // all n averaged gains are at most ceiling/peak, so the average is too.
      hold = n;
    } else if (hold > 0) {
      --hold;
    } else if (smooth_mode && smooth_db < -2.0f) {
      gain = verra::db_to_gain_f32(std::min(to_db(gain) + rise_db, 0.0f));
    } else if (gain < 1.0f) {
      const float next = gain + (1.0f - gain) * release;
      // In smoothed mode the gain snaps to 1 when it is within 0.001, so the fast path below can
      // take over.
      gain = (smooth_mode && 1.0f - next < 0.001f) ? 1.0f : next;
    }
    // 4. Smoothed target.
    float s;
    if (!smooth_mode) {
      s = gain;
    } else if (gain >= 1.0f && smooth_db >= 0.0f) {
      s = 1.0f;
    } else {
      const float t = to_db(gain);
      if (smooth_db > t) smooth_db = smooth_db + (t - smooth_db) * smoothing;
      else smooth_db = std::min(smooth_db + rise_db, t);
      // Taking the minimum keeps the smoothed gain from ever passing more than the target gain.
      s = std::min(gain, verra::db_to_gain_f32(smooth_db));
    }
    // 5. Averaging over the look-ahead window.
    gain_sum = gain_sum + static_cast<double>(s) - static_cast<double>(gains[pos]);
    gains[pos] = s;
    // The minimum caps rounding drift of the running sum at unity.
    const float a = static_cast<float>(std::min(gain_sum / static_cast<double>(n), 1.0));
    // 6. Delay.
    const auto [dl, dr] = delay[pos];
    delay[pos] = {l, r};
    if (++pos == n) {
      pos = 0;
      // The sum is rebuilt once per lap, so float error cannot pile up in the running sum.
      gain_sum = std::accumulate(gains.begin(), gains.end(), 0.0,
                                 [](double acc, float g) { return acc + static_cast<double>(g); });
    }
    // 7. Output.
    left[i] = dl * a;
    right[i] = dr * a;
    if (applied) (*applied)[i] = a;
    smallest = std::min(smallest, a);
  }
  // The result starts at 1, so an empty block returns 1.
  return smallest;
}

}  // namespace fretverra_core::loudness
