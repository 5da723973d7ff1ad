#include "dsp/levelling.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <span>

#include "base/db.h"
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

void scale(std::vector<float>& x, float g) {
  for (float& v : x) v *= g;
}

// What the limiter did in one pass.
struct PassWork {
  float smallest = 1.0f;    // the smallest gain the limiter applied
  std::size_t at_work = 0;  // blocks whose smallest gain was under 0.99
  std::size_t blocks = 0;
};

// One levelling pass: the recording through a fresh plain limiter with the input gain
// `gain_db` and the ceiling `ceiling_db`, in blocks of 256 frames, followed by the limiter's
// look-ahead of zeros; the output, in time with the input, goes to `out_left` and `out_right`
// (the input's lengths).
PassWork limit_pass(const std::vector<float>& left, const std::vector<float>& right, double rate,
                    double ceiling_db, double gain_db, std::vector<float>& out_left,
                    std::vector<float>& out_right) {
  Limiter lim = Limiter::with_ceiling(rate, static_cast<float>(verra::db_to_gain(ceiling_db)));
  const std::size_t n = lim.lookahead();
  // A channel shorter than the other runs on as silence, so both stay in step.
  const std::size_t len = std::max(left.size(), right.size()) + n;
  const float g = static_cast<float>(verra::db_to_gain(gain_db));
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

}  // namespace

std::string level_number(double v, int decimals, bool sign) {
  std::string text;
  if (std::isnan(v)) return "NaN";
  else if (std::isinf(v)) text = v < 0 ? "-inf" : "inf";
  else text = verra::fmt_fixed(v, decimals);
  if (sign && !std::signbit(v)) text.insert(text.begin(), '+');
  return text;
}

std::string Levelled::says() const {
  const std::string limiter_text =
      limited < 0.05 ? std::string("no limiting")
                     : "limiter up to " + level_number(limited, 1, false) + " dB, at work " +
                           level_number(limited_share * 100.0, 0, false) + "% of the time";
  return level_number(lufs, 1, false) + " LUFS, true peak " + level_number(true_peak, 1, true) +
         " dB (" + level_number(gain, 1, true) + " dB from " + level_number(source_lufs, 1, false) +
         " LUFS; " + limiter_text + ")" +
         (as_loud_as_it_goes ? " (as loud as it goes with its peaks held to the limiter's most)"
                             : "");
}

std::optional<Levelled> level_to(std::vector<float>& left, std::vector<float>& right, double rate,
                                 double target) {
  const double source = integrated(left, right, rate);
  if (!std::isfinite(source)) return std::nullopt;
  const double tp0 = true_peak_db(left, right);
  // The limiter is never asked to take off more than 12 dB.
  const double cap = PEAK_GOAL_DB - tp0 + MOST_LIMITING_DB;
  double gain = std::fmin(target - source, cap);
  double ceiling = PEAK_GOAL_DB;

  Levelled r;
  r.source_lufs = source;
  std::vector<float> out_left, out_right;
  PassWork pass;
  for (int i = 0; i < MAX_PASSES; ++i) {
    pass = limit_pass(left, right, rate, ceiling, gain, out_left, out_right);
    // The record tells the pass that is kept, so its gain is the one this pass used.
    r.gain = gain;
    r.lufs = integrated(out_left, out_right, rate);
    r.true_peak = true_peak_db(out_left, out_right);
    const double e = target - r.lufs;
    const double over = r.true_peak - PEAK_GOAL_DB;
    if (std::fabs(e) < 0.05 && over <= 0.0) break;
    if (e > 0.0 && gain + e > cap) {
      r.as_loud_as_it_goes = true;
      if (over <= 0.0) break;
    } else {
      gain += e;
    }
    if (over > 0.0) ceiling -= over + 0.02;
  }
  if (r.true_peak > PEAK_GOAL_DB) {
    const double over = r.true_peak - PEAK_GOAL_DB;
    const float factor = static_cast<float>(verra::db_to_gain(-over));
    scale(out_left, factor);
    scale(out_right, factor);
    r.lufs -= over;
    r.true_peak = PEAK_GOAL_DB;
  }
  left = std::move(out_left);
  right = std::move(out_right);

  if (pass.blocks == 0) {
    r.limited = -0.0;
    r.limited_share = 0.0;
  } else {
    r.limited = -verra::gain_to_db(std::max(static_cast<double>(pass.smallest), 1e-6));
    r.limited_share = static_cast<double>(pass.at_work) / static_cast<double>(pass.blocks);
  }
  return r;
}

}  // namespace fretverra_core::loudness
