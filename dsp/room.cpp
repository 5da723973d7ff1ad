/*
 * Mixes a generated reverb into a stereo signal in place and rests its convolvers after long
 * silence. The constructor builds the convolvers from the responses and derives two thresholds.
 * run convolves a block or piece, mixes dry and wet, and counts silent input frames and quiet
 * output frames. Once both counts reach their thresholds, it rests any busy convolver.
 */
#include "dsp/room.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <type_traits>
#include <vector>

#include "base/convert.h"
#include "base/result.h"

namespace fretverra_core::stream::room {

namespace {

using conv::BLOCK;

// Sticks at the uint64 maximum, so the counts of a long silence never wrap back below the
// thresholds.
std::uint64_t add_sat(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

Stage make_stage(const reverb::Irs& irs) {
  const auto& r = irs.responses;
  if (irs.shape == reverb::Irs::Shape::TrueStereo) {
    VERRA_ASSERT(r.size() == 4);
    return TrueStereo{Convolver::with_late(r[0], 0), Convolver::with_late(r[1], 1),
                      Convolver::with_late(r[2], 2), Convolver::with_late(r[3], 3)};
  }
  VERRA_ASSERT(r.size() == 2);
  return Parallel{Convolver::with_late(r[0], 0), Convolver::with_late(r[1], 2)};
}

}  // namespace

// Takes each block's peak, then walks the blocks backwards from the last, keeping the running peak
// from block h to the end. It returns the end of the first h where that peak beats ten times (20
// dB) the peak of the w blocks before h.
std::uint64_t guard(std::span<const float> response, std::uint64_t window) {
  const std::size_t blocks = (response.size() + BLOCK - 1) / BLOCK;
  std::vector<float> peak(blocks, 0.0f);
  for (std::size_t i = 0; i < response.size(); ++i) {
    peak[i / BLOCK] = std::fmax(peak[i / BLOCK], std::fabs(response[i]));  // NaN ignored
  }
  const std::size_t w = std::max<std::uint64_t>(1, (window + BLOCK - 1) / BLOCK);
  float running = 0.0f;
  for (std::size_t e = blocks; e > 0; --e) {
    const std::size_t h = e - 1;
    running = std::fmax(running, peak[h]);
    float before = 0.0f;
    for (std::size_t j = h - std::min(w, h); j < h; ++j) before = std::fmax(before, peak[j]);
    before *= 10.0f;
    // The first w blocks return unconditionally; e.g. window 9600 with BLOCK 1024 gives w = 10.
    if (h < w || running > before) return static_cast<std::uint64_t>(e) * BLOCK;
  }
  return 0;
}

Room::Room(const reverb::Irs& irs, const dsp::ReverbSpec& spec, double rate)
    : wet_l_(BLOCK, 0.0f),
      wet_r_(BLOCK, 0.0f),
      cross_(BLOCK, 0.0f),
      cross_r_(BLOCK, 0.0f),
      stage_(make_stage(irs)) {
  // 0.2 s of output, e.g. 9600 frames at 48 kHz.
  quiet_needed_ = verra::sat_cast<std::uint64_t>(0.2 * rate);
  silence_needed_ = quiet_needed_;
  // The silence needed is the longest guard over the responses, and never below the quiet time.
  for (const auto& r : irs.responses)
    silence_needed_ = std::max(silence_needed_, guard(r, quiet_needed_));
  dry_ = 1.0f;
  // Dry passes at unit gain; wet is 0.8 × amount, e.g. amount 0.3 gives 0.24.
  wet_ = static_cast<float>(0.8 * spec.amount);
}

void Room::convolve(Convolver& c, const float* in, float* out, std::size_t n, bool piece) {
  if (piece) {
    c.process_chunk(std::span<const float>(in, n), std::span<float>(out, n));
  } else {
    c.process(std::span<const float>(in, n), std::span<float>(out, n));
  }
}

void Room::convolve_pair(Convolver& a, Convolver& b, const float* in, float* out_a, float* out_b,
                         std::size_t n, bool piece) {
  if (piece) {
    convolve(a, in, out_a, n, piece);
    convolve(b, in, out_b, n, piece);
  } else {
    Convolver::process_pair(a, b, std::span<const float>(in, n), std::span<float>(out_a, n),
                            std::span<float>(out_b, n));
  }
}

void Room::run(std::span<float> left, std::span<float> right, bool piece) {
  const std::size_t n = piece ? std::min<std::size_t>(left.size(), BLOCK) : BLOCK;
  VERRA_ASSERT(left.size() >= n && right.size() >= n);
  float* l = left.data();
  float* r = right.data();
  bool silent = true;
  // Silence is judged on the input before the mix below overwrites it.
  for (std::size_t k = 0; k < n && silent; ++k) silent = l[k] == 0.0f && r[k] == 0.0f;

  if (auto* ts = std::get_if<TrueStereo>(&stage_)) {
    // Each ear sums both sources' paths: wet_l = L·ll + R·rl, and wet_r = L·lr + R·rr.
    convolve_pair(ts->ll, ts->lr, l, wet_l_.data(), wet_r_.data(), n, piece);
    convolve_pair(ts->rl, ts->rr, r, cross_.data(), cross_r_.data(), n, piece);
    for (std::size_t k = 0; k < n; ++k) wet_l_[k] += cross_[k];
    for (std::size_t k = 0; k < n; ++k) wet_r_[k] += cross_r_[k];
  } else {
    auto& pa = std::get<Parallel>(stage_);
    convolve(pa.ll, l, wet_l_.data(), n, piece);
    convolve(pa.rr, r, wet_r_.data(), n, piece);
  }

  bool quiet = true;
  for (std::size_t k = 0; k < n; ++k) {
    l[k] = l[k] * dry_ + wet_l_[k] * wet_;
    r[k] = r[k] * dry_ + wet_r_[k] * wet_;
    // A NaN is never quiet.
    quiet = quiet && std::fabs(l[k]) < QUIET_LEVEL && std::fabs(r[k]) < QUIET_LEVEL;
  }

  // Input that is not silent wakes the room and restarts both counts.
  if (!silent) {
    resting_ = false;
    silent_frames_ = quiet_frames_ = 0;
    return;
  }
  silent_frames_ = add_sat(silent_frames_, n);
  quiet_frames_ = quiet ? add_sat(quiet_frames_, n) : 0;
  // Rests once per silence. For example, with silence_needed 20480 and quiet_needed 9600 in
  // 1024-frame blocks, the 20th silent block is the first that can rest, if the last ten outputs
  // were quiet.
  if (resting_ || silent_frames_ < silence_needed_ || quiet_frames_ < quiet_needed_) return;
  if (busy()) {
    std::visit(
        [](auto& s) {
          if constexpr (std::is_same_v<std::decay_t<decltype(s)>, TrueStereo>) {
            s.ll.rest(), s.lr.rest(), s.rl.rest(), s.rr.rest();
          } else {
            s.ll.rest(), s.rr.rest();
          }
        },
        stage_);
    quiet_frames_ = 0;
  }
  // Set even when nothing was busy, so later silent blocks leave at the check above.
  resting_ = true;
}

bool Room::busy() const {
  if (const auto* ts = std::get_if<TrueStereo>(&stage_)) {
    return ts->ll.busy() || ts->lr.busy() || ts->rl.busy() || ts->rr.busy();
  }
  const auto& pa = std::get<Parallel>(stage_);
  return pa.ll.busy() || pa.rr.busy();
}

}  // namespace fretverra_core::stream::room
