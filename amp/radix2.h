// The radix-2 butterfly shared by the amplifier's own transforms (the cabinet's and the
// cabinet convolver's): (a, b) <- (a + w b, a - w b) on separate real and imaginary lists.
#pragma once

#include <cstddef>

namespace tubeverra {

inline void radix2_butterfly(double* re, double* im, std::size_t a, std::size_t b, double wr,
                             double wi) {
  const double tr = re[b] * wr - im[b] * wi;
  const double ti = re[b] * wi + im[b] * wr;
  re[b] = re[a] - tr;
  im[b] = im[a] - ti;
  re[a] += tr;
  im[a] += ti;
}

}  // namespace tubeverra
