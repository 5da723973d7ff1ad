#include "dsp/file_level.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <span>

#include "base/convert.h"
#include "base/numfmt.h"
#include "dsp/limiter.h"
#include "dsp/loudness.h"

namespace fretverra_core::loudness {

namespace {

constexpr double PEAK_GOAL_DB = -1.0;
constexpr double MOST_LIMITING_DB = 12.0;
constexpr int MAX_PASSES = 8;
constexpr std::size_t PASS_BLOCK = 256;
constexpr float AT_WORK_BELOW = 0.99f;

// {:.1} and {:+.1} (sign always shown) of the reports; infinities as -inf / inf.
std::string fixed(double v, int decimals, bool sign) {
  std::string text;
  if (std::isnan(v))
    return "NaN";
  else if (std::isinf(v))
    text = v < 0 ? "-inf" : "inf";
  else
    text = verra::fmt_fixed(v, decimals);
  if (sign && !std::signbit(v)) text.insert(text.begin(), '+');
  return text;
}
std::string f1(double v) { return fixed(v, 1, false); }
std::string s1(double v) { return fixed(v, 1, true); }

double db_to_gain(double db) { return std::pow(10.0, db / 20.0); }

void scale(std::vector<float>& x, float g) {
  for (float& v : x) v *= g;
}

// One levelling pass: the file through a fresh plain limiter with the input gain `gain_db`
// and the ceiling `ceiling_db`, in blocks of 256 frames, followed by the limiter's look-ahead
// of zeros; the output, in time with the input, goes to `out_left` and `out_right` (the
// input's lengths).
struct PassWork {
  float smallest = 1.0f;    // the smallest gain the limiter applied
  std::size_t at_work = 0;  // blocks whose smallest gain was under 0.99
  std::size_t blocks = 0;
};

PassWork limit_pass(const std::vector<float>& left, const std::vector<float>& right, double rate,
                    double ceiling_db, double gain_db, std::vector<float>& out_left,
                    std::vector<float>& out_right) {
  Limiter lim = Limiter::with_ceiling(rate, static_cast<float>(db_to_gain(ceiling_db)));
  const std::size_t n = lim.lookahead();
  // A channel shorter than the other runs on as silence, so both stay in step.
  const std::size_t len = std::max(left.size(), right.size()) + n;
  const float g = static_cast<float>(db_to_gain(gain_db));
  out_left.resize(left.size());
  out_right.resize(right.size());
  std::array<float, PASS_BLOCK> bl, br;
  const auto fill = [](const std::vector<float>& from, std::size_t at, std::size_t m, float* to) {
    for (std::size_t i = 0; i < m; ++i) to[i] = at + i < from.size() ? from[at + i] : 0.0f;
  };
  // Frame t of the limiter's output is input frame t - n.
  const auto keep = [n](const float* from, std::size_t at, std::size_t m, std::vector<float>& to) {
    for (std::size_t i = 0; i < m; ++i) {
      const std::size_t t = at + i;
      if (t >= n && t - n < to.size()) to[t - n] = from[i];
    }
  };
  PassWork w;
  for (std::size_t at = 0; at < len; at += PASS_BLOCK) {
    const std::size_t m = std::min(PASS_BLOCK, len - at);
    fill(left, at, m, bl.data());
    fill(right, at, m, br.data());
    const float smallest = lim.run(std::span(bl).first(m), std::span(br).first(m), g, g);
    keep(bl.data(), at, m, out_left);
    keep(br.data(), at, m, out_right);
    w.smallest = std::min(w.smallest, smallest);
    if (smallest < AT_WORK_BELOW) ++w.at_work;
    ++w.blocks;
  }
  return w;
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
  if (!std::isfinite(tp)) return "silence";
  const double g = PEAK_GOAL_DB - tp;
  const float factor = static_cast<float>(db_to_gain(g));
  scale(left, factor);
  scale(right, factor);
  const double l = integrated(left, right, rate);
  return f1(l) + " LUFS, true peak " + s1(PEAK_GOAL_DB) + " dB (" + s1(g) + " dB, no limiting)";
}

std::string apply_lufs(double target, std::vector<float>& left, std::vector<float>& right,
                       double rate) {
  const double l0 = integrated(left, right, rate);
  if (!std::isfinite(l0)) return "silence";
  const double tp0 = true_peak_db(left, right);
  // The limiter is never asked to take off more than 12 dB.
  const double cap = PEAK_GOAL_DB - tp0 + MOST_LIMITING_DB;
  double gain = std::fmin(target - l0, cap);
  double ceiling = PEAK_GOAL_DB;
  bool as_loud_as_it_goes = false;

  std::vector<float> out_left, out_right;
  PassWork pass;
  double used_gain = gain;  // the gain of the pass that is kept
  double l1 = l0;
  double tp1 = tp0;
  for (int i = 0; i < MAX_PASSES; ++i) {
    pass = limit_pass(left, right, rate, ceiling, gain, out_left, out_right);
    used_gain = gain;
    l1 = integrated(out_left, out_right, rate);
    tp1 = true_peak_db(out_left, out_right);
    const double e = target - l1;
    if (std::fabs(e) < 0.05 && tp1 <= PEAK_GOAL_DB) break;
    if (e > 0.0 && gain + e > cap) {
      as_loud_as_it_goes = true;
      if (tp1 <= PEAK_GOAL_DB) break;
    } else {
      gain += e;
    }
    if (tp1 > PEAK_GOAL_DB) ceiling -= (tp1 - PEAK_GOAL_DB) + 0.02;
  }
  if (tp1 > PEAK_GOAL_DB) {
    const float factor = static_cast<float>(db_to_gain(PEAK_GOAL_DB - tp1));
    scale(out_left, factor);
    scale(out_right, factor);
    l1 -= tp1 - PEAK_GOAL_DB;
    tp1 = PEAK_GOAL_DB;
  }
  left = std::move(out_left);
  right = std::move(out_right);

  const double limited = -20.0 * std::log10(std::max(static_cast<double>(pass.smallest), 1e-6));
  const std::string limiter_text =
      limited < 0.05 ? std::string("no limiting")
                     : "limiter up to " + f1(limited) + " dB, at work " +
                           fixed(100.0 * static_cast<double>(pass.at_work) /
                                     static_cast<double>(pass.blocks),
                                 0, false) +
                           "% of the time";
  return f1(l1) + " LUFS, true peak " + s1(tp1) + " dB (" + s1(used_gain) + " dB from " + f1(l0) +
         " LUFS; " + limiter_text + ")" +
         (as_loud_as_it_goes ? " (as loud as it goes with its peaks held to the limiter's most)"
                             : "");
}

}  // namespace

std::string FileLevel::apply(std::vector<float>& left, std::vector<float>& right,
                             double rate) const {
  switch (kind) {
    case Kind::Engine:
      return apply_engine(left, right, rate);
    case Kind::Peak:
      return apply_peak(left, right, rate);
    case Kind::Lufs:
      break;
  }
  return apply_lufs(target, left, right, rate);
}

bool fade_out_if_sounding(std::vector<float>& left, std::vector<float>& right, double rate) {
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0) return false;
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
