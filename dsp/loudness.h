// Integrated loudness by ITU-R BS.1770 (K-weighting, 400 ms gating blocks, absolute gate at
// -70 LUFS, relative gate 10 LU under the absolute-gated loudness) and true peak by 4×
// oversampling. Whole files in memory; the common length of the two channels is measured.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dsp/eq.h"

namespace fretverra_core::loudness {

// The two K-weighting stages (the high shelf, then the high-pass) derived for `rate`.
std::array<eq::Section, 2> k_weighting(double rate);

// The absolute gate: audio quieter than this has no integrated loudness, so no target below it
// can be reached or measured.
inline constexpr double QUIETEST_LUFS = -70.0;

// Integrated loudness in LUFS; minus infinity for audio shorter than 400 ms or with nothing
// above the gates.
double integrated(std::span<const float> left, std::span<const float> right, double rate);

// True peak in dB relative to full scale 1.0; minus infinity for all-zero audio.
double true_peak_db(std::span<const float> left, std::span<const float> right);

// One channel's true-peak scan run piece by piece: the positions, their order and the skipping
// rule of true_peak_db's scan, so that the same running peak gives the same result.
class PeakScan {
 public:
  // `start` is the running peak before the first position. With `speculative`, the scan starts
  // below the peak the whole-file scan would start from (which is known only at the end) and
  // notes how it raised its peak, so that resolve() can tell the whole-file result.
  PeakScan(float start, bool speculative, std::size_t most_raises = std::size_t{1} << 16);

  void add(std::span<const float> x);
  // Runs the last positions (fewer than four) once every sample was given; the running peak.
  float finish();

  // After finish(), for a speculative scan: the result the scan would have given from `start`
  // (at least the scan's own start), or none when only a scan from `start` can tell.
  // `at_least` is a lower bound of every `start` that will be asked, used to forget raises
  // early; it only rises.
  bool resolve(float start, float& result) const;
  void forget_up_to(float at_least);

 private:
  struct Raise {
    float value;  // the running peak after the raise
    float group;  // the screen of its group of four: the largest 1.5 x near, +inf with a NaN
    float near;   // 1.5 x the larger of the two samples around the position
  };
  void position(const float* p, float group);
  void scan_groups();

  float peak_;
  bool speculative_;
  std::size_t most_raises_;
  bool overflow_ = false;
  float floor_ = 0.0f;
  std::vector<Raise> raises_;
  std::vector<float> buf_;  // the samples from the next position on
};

// Integrated loudness and true peak measured piece by piece, giving integrated() and
// true_peak_db() of the whole to the last bit. The working set is a piece's samples plus eight
// bytes per 100 ms. When the true peak cannot be told from the one pass (rarely: the skipping
// rule would have passed over a position that raised the peak), rescan() asks for the channel
// once more from its start.
class Meter {
 public:
  // A speculative scan notes at most `most_raises` raises above the channel's largest sample
  // so far; past that the channel is taken again.
  explicit Meter(double rate, std::size_t most_raises = std::size_t{1} << 16);

  void add(std::span<const float> left, std::span<const float> right);
  std::uint64_t frames() const { return frames_; }
  double integrated() const;

  // Ends a pass over the file. True when the true peak is known; else the file must be given
  // once more, in full, through add() and finish() again.
  bool finish();
  double true_peak_db() const;

 private:
  enum class Stage { First, LeftAgain, RightAgain, Done };
  // The left channel's scan result known: settles the right one's or asks for it again.
  void settle_right(float left_peak);

  std::size_t sub_ = 0;  // samples per 100 ms sub-block
  std::array<eq::Section, 2> k_;
  double f1l_ = 0.0, f2l_ = 0.0, h1l_ = 0.0, h2l_ = 0.0;
  double f1r_ = 0.0, f2r_ = 0.0, h1r_ = 0.0, h2r_ = 0.0;
  double acc_l_ = 0.0, acc_r_ = 0.0;
  std::size_t in_sub_ = 0;
  std::vector<double> sums_;
  std::uint64_t frames_ = 0;

  float max_left_ = 0.0f, max_right_ = 0.0f;
  PeakScan left_, right_;
  PeakScan again_{0.0f, false};
  Stage stage_ = Stage::First;
  float peak_ = 0.0f;
};

}  // namespace fretverra_core::loudness
