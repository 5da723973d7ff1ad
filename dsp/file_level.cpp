/*
 * Levels a whole stereo file to its FileLevel choice and writes the one-line report, and fades the
 * end of a file that still sounds. apply dispatches on the kind: Engine measures only, Peak scales
 * both channels by one gain so the true peak lands on -1 dB, and Lufs hands the work to level_to.
 * fade_out_if_sounding tests the last 0.1 s and then tapers the last 4 s with a raised cosine.
 */
#include "dsp/file_level.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <optional>

#include "base/convert.h"
#include "base/db.h"
#include "base/numfmt.h"
#include "dsp/levelling.h"
#include "dsp/loudness.h"

namespace fretverra_core::loudness {

namespace {

constexpr double PEAK_GOAL_DB = -1.0;
// {:.1} and {:+.1} (sign always shown) of the reports.
std::string f1(double v) { return level_number(v, 1, false); }
std::string s1(double v) { return level_number(v, 1, true); }

void scale(std::vector<float>& x, float g) {
  for (float& v : x) v *= g;
}

std::string apply_engine(const std::vector<float>& left, const std::vector<float>& right,
                         double rate) {
  const double tp = true_peak_db(left, right);
  const double l = integrated(left, right, rate);
  return f1(l) + " LUFS, true peak " + s1(tp) + " dB, at its own level" +
         (tp > 0.0 ? " CLIPPED: lower the levels (gain, or the layers')" : "");
}

std::string apply_peak(std::vector<float>& left, std::vector<float>& right, double rate) {
  const double tp = true_peak_db(left, right);
  // A silent file has a non-finite true peak and is returned unchanged.
  if (!std::isfinite(tp)) return "silence";
  // Example: a true peak of -7.3 dB gives g = +6.3 dB, a factor of about 2.07.
  const double g = PEAK_GOAL_DB - tp;
  const float factor = static_cast<float>(verra::db_to_gain(g));
  scale(left, factor);
  scale(right, factor);
  // The loudness is measured after scaling, so the report gives the result.
  const double l = integrated(left, right, rate);
  return f1(l) + " LUFS, true peak " + s1(PEAK_GOAL_DB) + " dB (" + s1(g) + " dB, no limiting)";
}

std::string apply_lufs(double target, std::vector<float>& left, std::vector<float>& right,
                       double rate) {
  const std::optional<Levelled> done = level_to(left, right, rate, target);
  // level_to gives none when the source loudness is not finite.
  return done ? done->says() : std::string("silence");
}

}  // namespace

std::string FileLevel::apply(std::vector<float>& left, std::vector<float>& right,
                             double rate) const {
  switch (kind) {
    case Kind::Engine: return apply_engine(left, right, rate);
    case Kind::Peak: return apply_peak(left, right, rate);
    case Kind::Lufs: break;
  }
  // Lufs, and any kind the switch does not return for, ends here.
  return apply_lufs(target, left, right, rate);
}

bool fade_out_if_sounding(std::vector<float>& left, std::vector<float>& right, double rate) {
  // Only the shorter channel's length is used; the longer channel's extra samples are untouched.
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return false;
  // 0.1 s of frames, e.g. 4410 at 44100 Hz, capped at the file length.
  const std::size_t tail = std::min(verra::sat_cast<std::size_t>(std::floor(0.1 * rate)), n);
  const auto sounds = [&](const std::vector<float>& x) {
    return std::any_of(x.begin() + static_cast<std::ptrdiff_t>(n - tail),
                       x.begin() + static_cast<std::ptrdiff_t>(n),
                       [](float v) { return std::fabs(static_cast<double>(v)) >= 0.0001; });
  };
  if (!sounds(left) && !sounds(right)) return false;
  const std::size_t f =
      std::max<std::size_t>(std::min(verra::sat_cast<std::size_t>(std::floor(4.0 * rate)), n), 1);
  const std::size_t start = n - f;
  for (std::size_t j = 1; j <= f; ++j) {
    const double w =
        0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(j) / static_cast<double>(f)));
    left[start + j - 1] = static_cast<float>(left[start + j - 1] * w);
    right[start + j - 1] = static_cast<float>(right[start + j - 1] * w);
  }
  return true;
}

}  // namespace fretverra_core::loudness
