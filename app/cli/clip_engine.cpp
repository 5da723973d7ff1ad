/*
 * Plays a set of decoded clips in a loop on the sound thread and measures a clip's A-weighted
 * level. process reads the selected, origin, jump and paused cells at the start of each block,
 * crossfades from the clip and position heard before, and publishes the new position for the
 * screen. a_weighted_db builds a Weighted measure, which keeps the squared A-weight of every bin
 * and reuses its transform buffers for each block it measures.
 */
#include "app/cli/clip_engine.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "dsp/fft.h"

namespace fretverra::clips {
namespace {

constexpr std::size_t ONE_FFT_LIMIT = 1048576;
constexpr std::size_t BLOCK = 65536;

// The A-curve's gain at `f` Hz, 1 at 1 kHz.
double a_weight(double f) {
  const double f2 = f * f;
  const double num = 12194.0 * 12194.0 * f2 * f2;
  const double den = (f2 + 12194.0 * 12194.0) *
                     std::sqrt((f2 + 107.7 * 107.7) * (f2 + 737.9 * 737.9)) * (f2 + 20.6 * 20.6);
  // Dividing by the curve's raw value at 1 kHz makes the gain there 1.
  return num / den / 0.7943411775965269;
}

// The weighted measure of blocks of one length: the squared weights of its bins and the
// transform's buffers, made once for all blocks.
class Weighted {
 public:
  Weighted(std::size_t n, double rate)
      : n_(std::max<std::size_t>(n, 2)), in_(n_, 0.0), out_(n_ / 2 + 1), weight2_(n_ / 2 + 1) {
    for (std::size_t k = 0; k <= n_ / 2; ++k) {
      // Bin k lies at k·rate/n Hz, held at no less than 1 Hz; with n = 65536 at 48000 Hz, bin 1
      // (about 0.73 Hz) is taken at 1 Hz.
      const double f = std::max(1.0, static_cast<double>(k) * rate / static_cast<double>(n_));
      const double a = a_weight(f);
      weight2_[k] = a * a;
    }
  }

  // The level in dB of frames [from, from + n) of both channels, zero-filled to the length.
  double level(const Clip& clip, std::size_t from, std::size_t n) {
    double sum = 0.0;
    for (const std::vector<float>* ch : {&clip.left, &clip.right}) {
      // Frames past the channel's end count as zeros; a start beyond the end copies nothing.
      const std::size_t have = ch->size() > from ? std::min(n, ch->size() - from) : 0;
      std::fill(in_.begin(), in_.end(), 0.0);
      std::copy_n(ch->begin() + static_cast<std::ptrdiff_t>(from), have, in_.begin());
      verra::dsp::fft_r2c(n_, in_.data(), out_.data());
      for (std::size_t k = 0; k <= n_ / 2; ++k) sum += std::norm(out_[k]) * weight2_[k];
    }
    const double nn = static_cast<double>(n_);
    // The weighted power of both channels' bins is scaled by 2n²; the 1e-30 keeps the logarithm
    // finite when the block is silent.
    return 10.0 * std::log10(sum / (2.0 * nn * nn) + 1e-30);
  }

 private:
  std::size_t n_;
  verra::dsp::AlignedVec<double> in_;
  verra::dsp::AlignedVec<verra::dsp::cf64> out_;
  std::vector<double> weight2_;
};

}  // namespace

ClipEngine::ClipEngine(std::vector<Clip> clips, const ClipControl& control)
    : clips(std::move(clips)),
      selected(control.selected),
      paused(control.paused),
      origin(control.origin),
      jump(control.jump),
      position(control.position),
      gap(control.gap) {}

void ClipEngine::process(std::span<float> left, std::span<float> right) {
  const std::size_t n = left.size();
  if (right.size() < n) check_buffers(left, right, n);
  if (paused->load(std::memory_order_relaxed) || clips.empty()) {
    std::fill(left.begin(), left.end(), 0.0f);
    std::fill(right.begin(), right.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
    return;
  }
  // A right channel shorter than its left (never so from decoding) bounds the loop as well.
  uint64_t length = clips.front().left.size();
  // The loop's length is the shortest channel of any clip, so every index below it is valid in all
  // clips.
  for (const Clip& c : clips) length = std::min<uint64_t>({length, c.left.size(), c.right.size()});
  const uint64_t last = length == 0 ? 0 : length - 1;

  const uint64_t wanted = std::min<uint64_t>(selected->load(std::memory_order_relaxed),
                                             clips.size() - 1);
  if (wanted != current) {
    previous = current;
    previous_pos = pos;
    current = static_cast<std::size_t>(wanted);
    const uint64_t o = origin->load(std::memory_order_relaxed);
    // The origin cell is read but not cleared, so a set origin places every later switch;
    // otherwise the position carries over, clamped to the last frame.
    pos = std::min(o != NONE ? o : pos, last);
    fade = FADE;
  }
  // exchange takes the jump and leaves NONE, so one request moves the position once, fading out
  // from the same clip at its old place.
  if (const uint64_t j = jump->exchange(NONE, std::memory_order_relaxed); j != NONE) {
    previous = current;
    previous_pos = pos;
    pos = std::min(j, last);
    fade = FADE;
  }
  const uint64_t period = length + gap;
  // Frames from length up to period are the gap's silence; wrap keeps the modulo off zero when
  // length and gap are both 0.
  const uint64_t wrap = std::max<uint64_t>(period, 1);
  const Clip& now = clips[current];
  const Clip& before = clips[previous];
  for (std::size_t i = 0; i < n; ++i) {
    float l = 0.0f, r = 0.0f;
    if (pos < length) {
      l = now.left[pos];
      r = now.right[pos];
    }
    if (fade > 0) {
      // The outgoing weight g falls from 1 towards 1/FADE; with 240 frames of fade left it is 0.5,
      // an even mix of both.
      const float g = static_cast<float>(fade) / static_cast<float>(FADE);
      float ol = 0.0f, orr = 0.0f;
      if (previous_pos < length) {
        ol = before.left[previous_pos] * g;
        orr = before.right[previous_pos] * g;
      }
      --fade;
      previous_pos = (previous_pos + 1) % wrap;
      l = l * (1.0f - g) + ol;
      r = r * (1.0f - g) + orr;
    }
    left[i] = l;
    right[i] = r;
    pos = pos + 1 < period ? pos + 1 : 0;
  }
  position->store(pos, std::memory_order_relaxed);
}

double a_weighted_db(const Clip& clip, double rate) {
  const std::size_t n = clip.left.size();
  // Up to the limit one transform covers the whole clip; beyond it only whole blocks count, so
  // 1,100,000 frames give 16 blocks and the last 51,424 frames are left out.
  if (n <= ONE_FFT_LIMIT) return Weighted(n, rate).level(clip, 0, n);
  Weighted measure(BLOCK, rate);
  double power = 0.0;
  const std::size_t blocks = n / BLOCK;
  for (std::size_t b = 0; b < blocks; ++b)
    power += std::pow(10.0, measure.level(clip, b * BLOCK, BLOCK) / 10.0);
  return 10.0 * std::log10(power / static_cast<double>(blocks) + 1e-30);
}

}  // namespace fretverra::clips
