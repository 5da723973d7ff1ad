// The amplifier's cabinet convolver: plays an impulse response one sample at a time without
// added latency. The first 64 taps run directly in the time domain; every further 64 taps run
// as a block through a 128-point overlap-save transform with a frequency-domain delay line.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tubeverra::conv {

class Convolver {
 public:
  static constexpr std::size_t BLOCK = 64;
  static constexpr std::size_t FFT_N = 2 * BLOCK;
  static constexpr std::size_t BINS = BLOCK + 1;
  using Spectrum = std::array<std::complex<double>, BINS>;

  // Builds the convolver for a response of at least 64 taps (shorter responses are run as if
  // zero-padded to 64); all history starts at zero.
  explicit Convolver(std::span<const double> response);
  // A convolver with no response: it returns zeros.
  Convolver() : Convolver(std::span<const double>{}) {}

  // One input sample in, one output sample out: y[t] = sum_k h[k] x[t - k].
  double run(double x);

  // In-place 128-point transform of re/im; the inverse scales re by 1/128 only.
  void fft(bool inverse);

  std::vector<double> head;              // first min(L, 64) taps, reversed
  std::array<double, 2 * BLOCK> hist{};  // last 64 inputs, each written twice
  std::vector<Spectrum> parts;           // spectra of the further 64-tap partitions
  std::vector<Spectrum> fdl;             // spectra of the most recent input frames
  std::array<double, FFT_N> inbuf{};     // previous and current block of input
  std::array<double, BLOCK> outbuf{};    // block part's output for the current block
  std::array<double, FFT_N> re{};
  std::array<double, FFT_N> im{};
  Spectrum acc{};
  std::array<std::complex<double>, BLOCK> tw{};
  std::array<uint8_t, FFT_N> rev{};
  std::size_t block = BLOCK;
  std::size_t head_pos = 0;
  std::size_t fdl_pos = 0;
  std::size_t pos = 0;
};

}  // namespace tubeverra::conv
