// The body path's response at the bins of a transform, with its smoothed power tables: what
// the engine consults to keep a partial's body feed near the response's smoothed course and to
// measure how loud a note's first half second is at the outputs.
#pragma once

#include <complex>
#include <cstddef>
#include <span>
#include <vector>

namespace ivorykit::regulate {

using cf32 = std::complex<float>;

// One partial as early_energy takes it.
struct EarlyPartial {
  double re, im;  // amplitude · (cos φ, sin φ)
  double freq;    // Hz
  double decay;   // 1/s, of the amplitude
  float wr_re, wr_im;
  float wl;
  float share;  // body share 0..1
};

// One bin of every table side by side, so that a partial's lookup touches one cache line
// instead of one per table.
struct alignas(32) Bin {
  cf32 base, full_left, full_right;
  float full_power, body_power;
};

// The tables read at one frequency, each linear between the two bins around it; `inside` false
// (and the values unset) past the tables.
struct BinLook {
  cf32 base, full_left, full_right;
  float body_power = 0.0f;
  bool inside = false;
};

struct BodyResponse {
  std::vector<cf32> full_left, full_right, base;
  std::vector<float> full_power, body_power;
  std::vector<Bin> bins;  // the five tables interleaved, as long as the shortest
  double bin_hz = 0.0;

  // The power of each bin averaged over at least 8 bins and a third of an octave on each side.
  static std::vector<float> with_send(std::size_t n, std::span<const double> power);
  // The record from the three responses (of equal length) and the bin width.
  static BodyResponse with_send(std::vector<cf32> full_left, std::vector<cf32> full_right,
                                std::vector<cf32> base, double bin_hz);

  // The share of a partial's body part that keeps its level within a ratio r of the smoothed
  // course; wl is the left weight, wr the complex right weight.
  float feed_share(double f, float wl, float wr_re, float wr_im, float r) const;
  // The same from the tables already read at the partial's frequency.
  float feed_share(const BinLook& at, float wl, float wr_re, float wr_im, float r) const;
  // The tables read at frequency f.
  BinLook look(double f) const;
  // The energy of both channels over the first 0.5 s, beating counted between partials at
  // most 40 Hz apart.
  double early_energy(std::span<const EarlyPartial> partials) const;
  // The same with work a caller has done already: `order`, the partials' indexes by rising
  // frequency with ties in partial order, and `looks`, the tables read at each partial's
  // frequency (each used when it has one entry per partial, else worked out here).
  double early_energy(std::span<const EarlyPartial> partials, std::span<const std::size_t> order,
                      std::span<const BinLook> looks) const;
  // Asks the memory for the bins a partial at f will read (a hint only).
  void touch(double f) const;
  // How many partials ahead a walk over the tables asks for its bins.
  static constexpr std::size_t TOUCH_AHEAD = 8;
};

}  // namespace ivorykit::regulate
