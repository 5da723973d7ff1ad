#include "dsp/loudness.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <vector>

#include <immintrin.h>

#include "base/convert.h"
#include "base/db.h"
#include "base/fpmode.h"

namespace fretverra_core::loudness {

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();
constexpr double RELATIVE_GATE = -10.0;

double block_loudness(double z) { return 10.0 * std::log10(z) - 0.691; }

// One channel's K-weighting state: both stages in 64 bits.
struct Weigher {
  double f1 = 0.0, f2 = 0.0, h1 = 0.0, h2 = 0.0;

  double operator()(const std::array<eq::Section, 2>& k, float x) {
    return k[1].step(k[0].step(x, f1, f2), h1, h2);
  }
};

// The sum of the squared K-weighted samples of both channels for each sub-block of `s`
// samples. The channels run side by side so that their filters overlap in the processor.
std::vector<double> sub_block_sums(const std::array<eq::Section, 2>& k, std::span<const float> left,
                                   std::span<const float> right, std::size_t s, std::size_t m) {
  std::vector<double> sums(m);
  Weigher wl, wr;
  for (std::size_t b = 0; b < m; ++b) {
    const float* l = left.data() + b * s;
    const float* r = right.data() + b * s;
    double acc_l = 0.0, acc_r = 0.0;
    for (std::size_t i = 0; i < s; ++i) {
      const double yl = wl(k, l[i]);
      const double yr = wr(k, r[i]);
      acc_l += yl * yl;
      acc_r += yr * yr;
    }
    sums[b] = acc_l + acc_r;
  }
  return sums;
}

// Mean of the gating blocks whose loudness is strictly above `gate`; 0 when none is.
double gated_mean(const std::vector<double>& z, double gate) {
  double sum = 0.0;
  std::size_t count = 0;
  for (double v : z) {
    if (block_loudness(v) > gate) {
      sum += v;
      ++count;
    }
  }
  return count > 0 ? sum / static_cast<double>(count) : 0.0;
}

// The integrated loudness of the sub-block sums (`s` samples each): the 400 ms blocks, the
// absolute gate, the relative gate.
double integrated_of_sums(const std::vector<double>& sums, std::size_t s) {
  const std::size_t m = sums.size();
  std::vector<double> z(m - 3);
  const double block = 4.0 * static_cast<double>(s);
  for (std::size_t i = 0; i + 3 < m; ++i)
    z[i] = (sums[i] + sums[i + 1] + sums[i + 2] + sums[i + 3]) / block;

  const double absolute = gated_mean(z, QUIETEST_LUFS);
  const double relative = block_loudness(absolute) + RELATIVE_GATE;
  const double result = block_loudness(gated_mean(z, std::max(relative, QUIETEST_LUFS)));
  return std::isfinite(result) ? result : NEG_INF;
}

// Samples per 100 ms sub-block at `rate`.
std::size_t sub_block(double rate) {
  return verra::sat_cast<std::size_t>(verra::round_half_away(0.1 * rate));
}

// The 16-tap windowed-sinc interpolators for the positions 0.25, 0.5 and 0.75 between
// samples 7 and 8.
using Taps = std::array<std::array<float, 16>, 3>;

Taps make_taps() {
  Taps t{};
  const double pos[3] = {0.25, 0.5, 0.75};
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 16; ++k) {
      const double x = k - 7 - pos[j];
      const double px = std::numbers::pi * x;
      const double window = 0.5 * (1.0 + std::cos(px / 8.0));
      t[j][k] = static_cast<float>(std::sin(px) / px * window);
    }
  }
  return t;
}

const Taps& taps() {
  static const Taps t = make_taps();
  return t;
}

const __m128 ABS_MASK = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));

// The largest absolute sample value; NaN samples are ignored.
float abs_max(std::span<const float> x) {
  __m128 m = _mm_setzero_ps();
  std::size_t i = 0;
  // max_ps gives its second operand when either is NaN, so m never becomes NaN.
  for (; i + 4 <= x.size(); i += 4)
    m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x.data() + i), ABS_MASK), m);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, m);
  float best = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
  for (; i < x.size(); ++i) best = std::fmax(best, std::fabs(x[i]));
  return best;
}

// The interpolated points between samples i+7 and i+8 raise `peak` when larger.
void interpolate_at(const float* p, float& peak) {
  for (const auto& tap : taps()) {
    float acc = 0.0f;
    for (int k = 0; k < 16; ++k) acc += tap[k] * p[k];
    const float v = std::fabs(acc);
    if (v > peak) peak = v;
  }
}

}  // namespace

std::array<eq::Section, 2> k_weighting(double rate) {
  std::array<eq::Section, 2> k{};
  {
    // High shelf around 1682 Hz.
    const double kk = std::tan(5284.078578647628 / rate);
    const double q = 0.7071752369554196;
    const double vh = 1.5848647011308556;
    const double vb = 1.2587209302325617;
    const double a0 = 1.0 + kk / q + kk * kk;
    k[0].b0 = (vh + vb * kk / q + kk * kk) / a0;
    k[0].b1 = 2.0 * (kk * kk - vh) / a0;
    k[0].b2 = (vh - vb * kk / q + kk * kk) / a0;
    k[0].a1 = 2.0 * (kk * kk - 1.0) / a0;
    k[0].a2 = (1.0 - kk / q + kk * kk) / a0;
  }
  {
    // High-pass around 38 Hz.
    const double kk = std::tan(119.8061151453059 / rate);
    const double q = 0.5003270373238773;
    const double a0 = 1.0 + kk / q + kk * kk;
    k[1].b0 = 1.0;
    k[1].b1 = -2.0;
    k[1].b2 = 1.0;
    k[1].a1 = 2.0 * (kk * kk - 1.0) / a0;
    k[1].a2 = (1.0 - kk / q + kk * kk) / a0;
  }
  return k;
}

double integrated(std::span<const float> left, std::span<const float> right, double rate) {
  const std::size_t s = sub_block(rate);
  const std::size_t n = std::min(left.size(), right.size());
  if (s == 0 || n / 4 < s) return NEG_INF;
  const std::size_t m = n / s;
  verra::FlushGuard flush;  // long silent stretches must not run on denormal filter states
  const auto k = k_weighting(rate);
  return integrated_of_sums(sub_block_sums(k, left, right, s, m), s);
}

double true_peak_db(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  left = left.first(n);
  right = right.first(n);
  PeakScan scan_left(abs_max(left), false);
  scan_left.add(left);
  PeakScan scan_right(std::fmax(scan_left.finish(), abs_max(right)), false);
  scan_right.add(right);
  const float peak = scan_right.finish();
  return peak > 0.0f ? verra::gain_to_db(static_cast<double>(peak)) : NEG_INF;
}

// Each channel's interpolated points raise the running peak, skipping every pair of samples
// that cannot raise it (1.5 times the larger of the pair below the running peak). Four start
// positions are screened at once; the peak only grows, so a screened-out position stays out,
// and the positions that pass are checked again one by one against the running peak.
PeakScan::PeakScan(float start, bool speculative, std::size_t most_raises)
    : peak_(start), speculative_(speculative), most_raises_(most_raises) {}

void PeakScan::position(const float* p, float group) {
  const float near = std::max(std::fabs(p[7]), std::fabs(p[8]));
  if (1.5f * near < peak_) return;
  const float before = peak_;
  interpolate_at(p, peak_);
  if (!speculative_ || overflow_ || !(peak_ > before) || !(peak_ > floor_)) return;
  if (raises_.size() >= most_raises_) {
    std::erase_if(raises_, [this](const Raise& r) { return !(r.value > floor_); });
    if (raises_.size() >= most_raises_) {
      overflow_ = true;
      raises_ = {};
      return;
    }
  }
  raises_.push_back({peak_, group, 1.5f * near});
}

void PeakScan::add(std::span<const float> x) {
  const float* data = x.data();
  std::size_t n = x.size();
  if (!buf_.empty()) {
    buf_.insert(buf_.end(), x.begin(), x.end());
    data = buf_.data();
    n = buf_.size();
  }
  const __m128 one_and_half = _mm_set1_ps(1.5f);
  std::size_t i = 0;
  // A group of four positions needs its 19 samples.
  for (; i + 19 <= n; i += 4) {
    const __m128 a = _mm_and_ps(_mm_loadu_ps(data + i + 7), ABS_MASK);
    const __m128 b = _mm_and_ps(_mm_loadu_ps(data + i + 8), ABS_MASK);
    const __m128 around = _mm_mul_ps(one_and_half, _mm_max_ps(a, b));
    // Lanes where around < peak are skipped; NaN lanes go on to the exact check.
    const int skip = _mm_movemask_ps(_mm_cmplt_ps(around, _mm_set1_ps(peak_)));
    if (skip == 0xf) continue;
    float group = 0.0f;
    if (speculative_) {
      alignas(16) float lanes[4];
      _mm_store_ps(lanes, around);
      for (float v : lanes) group = std::isnan(v) ? INFINITY : std::max(group, v);
    }
    for (std::size_t j = i; j < i + 4; ++j) position(data + j, group);
  }
  if (buf_.empty()) {
    buf_.assign(data + i, data + n);
  } else {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

float PeakScan::finish() {
  const std::size_t positions = buf_.size() >= 16 ? buf_.size() - 15 : 0;
  for (std::size_t i = 0; i < positions; ++i) position(buf_.data() + i, INFINITY);
  buf_ = {};
  return peak_;
}

void PeakScan::forget_up_to(float at_least) { floor_ = std::fmax(floor_, at_least); }

// A scan from `start` at or above this scan's own start runs as this one until this one first
// raised its peak above `start`: none means the peak stays `start`; a raise whose position the
// scan from `start` would also have checked makes both the same from there on.
bool PeakScan::resolve(float start, float& result) const {
  if (overflow_) return false;
  for (const Raise& r : raises_) {
    if (!(r.value > start)) continue;
    if (r.group < start || r.near < start) return false;
    result = peak_;
    return true;
  }
  result = start;
  return true;
}

Meter::Meter(double rate, std::size_t most_raises)
    : sub_(sub_block(rate)),
      k_(k_weighting(rate)),
      left_(0.0f, true, most_raises),
      right_(0.0f, true, most_raises) {}

void Meter::add(std::span<const float> left, std::span<const float> right) {
  const std::size_t n = std::min(left.size(), right.size());
  left = left.first(n);
  right = right.first(n);
  if (stage_ == Stage::LeftAgain) return again_.add(left);
  if (stage_ == Stage::RightAgain) return again_.add(right);
  if (stage_ == Stage::Done) return;
  frames_ += n;
  if (sub_ > 0) {
    verra::FlushGuard flush;
    Weigher wl{f1l_, f2l_, h1l_, h2l_}, wr{f1r_, f2r_, h1r_, h2r_};
    for (std::size_t i = 0; i < n; ++i) {
      const double yl = wl(k_, left[i]);
      const double yr = wr(k_, right[i]);
      acc_l_ += yl * yl;
      acc_r_ += yr * yr;
      if (++in_sub_ == sub_) {
        sums_.push_back(acc_l_ + acc_r_);
        acc_l_ = acc_r_ = 0.0;
        in_sub_ = 0;
      }
    }
    f1l_ = wl.f1, f2l_ = wl.f2, h1l_ = wl.h1, h2l_ = wl.h2;
    f1r_ = wr.f1, f2r_ = wr.f2, h1r_ = wr.h1, h2r_ = wr.h2;
  }
  max_left_ = std::fmax(max_left_, abs_max(left));
  max_right_ = std::fmax(max_right_, abs_max(right));
  left_.forget_up_to(max_left_);
  right_.forget_up_to(max_right_);
  left_.add(left);
  right_.add(right);
}

double Meter::integrated() const {
  if (sub_ == 0 || frames_ / 4 < sub_) return NEG_INF;
  return integrated_of_sums(sums_, sub_);
}

void Meter::settle_right(float left_peak) {
  const float start = std::fmax(left_peak, max_right_);
  if (right_.resolve(start, peak_)) {
    stage_ = Stage::Done;
  } else {
    again_ = PeakScan(start, false);
    stage_ = Stage::RightAgain;
  }
}

bool Meter::finish() {
  switch (stage_) {
    case Stage::First: {
      left_.finish();
      right_.finish();
      float left_peak = 0.0f;
      if (left_.resolve(max_left_, left_peak)) {
        settle_right(left_peak);
      } else {
        again_ = PeakScan(max_left_, false);
        stage_ = Stage::LeftAgain;
      }
      break;
    }
    case Stage::LeftAgain: settle_right(again_.finish()); break;
    case Stage::RightAgain:
      peak_ = again_.finish();
      stage_ = Stage::Done;
      break;
    case Stage::Done: break;
  }
  return stage_ == Stage::Done;
}

double Meter::true_peak_db() const {
  return peak_ > 0.0f ? verra::gain_to_db(static_cast<double>(peak_)) : NEG_INF;
}

}  // namespace fretverra_core::loudness
