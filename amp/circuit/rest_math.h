// The flat-state arithmetic of the amplifier's rest state: carrying a circuit state across a
// change of time step, the convergence measure of a coarse round, and its report line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tubeverra::rest {

// to_coarse[i] = r^sigma[i] and to_fine[i] = r^-sigma[i] (both 1 where sigma is 0), r being
// r_supply for the first n_supply entries, r_pre for the next n_pre and r_power for the rest.
void step_factors(std::span<const double> sigma, std::size_t n_supply, std::size_t n_pre,
                  double r_supply, double r_pre, double r_power, std::span<double> to_coarse,
                  std::span<double> to_fine);

// A state moved to another time step: before and after are the mean states around the last
// two steps; an entry's sum with sigma * before is kept and its difference scaled:
// mid = (after + sigma before) / 2 + (after - sigma before) / 2 * factor.
// With sigma 0 the entry passes as after.
void convert_state(std::span<const double> before, std::span<const double> after,
                   std::span<const double> sigma, std::span<const double> factor,
                   std::span<double> mid);

// out = (a + b) / 2, entry by entry.
void mean_of(std::span<const double> a, std::span<const double> b, std::span<double> out);

// The largest |mid[i] - last[i]| / scale[i], NaN quotients left out; 0 for empty vectors.
double largest_change(std::span<const double> mid, std::span<const double> last,
                      std::span<const double> scale);

// A link wave carried to a link of k times the resistance: (v + k (2 wave - v)) / 2, v the
// node voltage the wave belongs to.
inline double rescale_wave(double v, double wave, double k) {
  return 0.5 * (v + k * (2.0 * wave - v));
}

// Whether round number `rounds` is reported: the first eight, then every hundredth.
inline bool report_round(uint64_t rounds) { return rounds <= 8 || rounds % 100 == 0; }

// Writes "coarse round {rounds:>5}: moved {change:.3e} V" and a line end into buf (without
// allocating), returns its length. The change reads as 1.234e-7.
std::size_t round_line(char* buf, std::size_t size, uint64_t rounds, double change);

// Writes the round line to standard error (failures ignored).
void report_round_line(uint64_t rounds, double change);

}  // namespace tubeverra::rest
