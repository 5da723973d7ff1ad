// Polyphase oversampler of the amplifier: one linear-phase Kaiser-windowed FIR both for
// upsampling (zero-stuffing with gain F) and for downsampling back to the base rate.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <vector>

namespace tubeverra::sampled {

class Oversampler {
 public:
  static constexpr std::size_t MAX_FACTOR = 8;
  static constexpr std::size_t TAPS_PER_PHASE = 12;

  // factor 1 (or 0) passes samples through; 2..8 filters. A factor above 8 is taken as 8: the
  // fine-sample buffers hold 8 values.
  explicit Oversampler(std::size_t factor);
  Oversampler() : Oversampler(1) {}

  // The FIR taps for a factor: 12 x F taps of a Kaiser-windowed sinc (beta 8, cut-off
  // 0.47 / F cycles per fine sample) with unit sum; the single tap 1 for F < 2.
  static std::vector<double> design(std::size_t factor);

  // Writes F fine samples of the base-rate sample x into out[0..F-1].
  void up(double x, std::array<double, MAX_FACTOR>& out);
  // Takes up to F fine samples and returns one base-rate sample (xs should not be empty).
  // Up followed by down delays a signal by (D - F) / F base-rate samples: each pass of the
  // symmetric FIR adds (D - 1) / 2 fine samples, and down's newest input is the last of the
  // F fine samples of the base-rate sample, F - 1 fine samples after it.
  double down(std::span<const double> xs);

  std::size_t factor;
  std::vector<double> taps;
  std::size_t down_len;
  std::vector<double> up_ring;
  std::size_t up_pos = 0;
  std::vector<double> down_ring;
  std::size_t down_pos = 0;
};

// Modified Bessel function of the first kind, order 0, by its power series.
double bessel_i0(double x);

}  // namespace tubeverra::sampled
