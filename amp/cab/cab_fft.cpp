/*
 * Computes an in-place iterative radix-2 transform. A bit-reversal reorder comes first, then
 * stages of span 2, 4, ..., n whose pairs (s + k, s + k + half) go through radix2_butterfly. The
 * twiddle advances by one complex rotation per step. The sign of the exponent picks the direction,
 * and only the inverse divides by n.
 */
#include <cmath>
#include <utility>

#include "amp/cab/cab.h"
#include "amp/radix2.h"
#include "base/result.h"

namespace tubeverra::cab {

void fft(std::vector<double>& re, std::vector<double>& im, bool inverse) {
  const std::size_t n = re.size();
  VERRA_ASSERT(n >= 2 && (n & (n - 1)) == 0 && im.size() == n);
  // j steps through the bit-reversed counterpart of i; swapping only when i < j exchanges each
  // pair once.
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) {
      std::swap(re[i], re[j]);
      std::swap(im[i], im[j]);
    }
  }
  const double sign = inverse ? 1.0 : -1.0;
  for (std::size_t span = 2; span <= n; span <<= 1) {
    const std::size_t half = span / 2;
    const double a = sign * 2.0 * M_PI / static_cast<double>(span);
    const double sr = std::cos(a), si = std::sin(a);
    for (std::size_t s = 0; s < n; s += span) {
      double wr = 1.0, wi = 0.0;
      for (std::size_t k = 0; k < half; ++k) {
        radix2_butterfly(re.data(), im.data(), s + k, s + k + half, wr, wi);
        const double nr = wr * sr - wi * si;
        wi = wr * si + wi * sr;
        wr = nr;
      }
    }
  }
  if (inverse) {
    const double scale = 1.0 / static_cast<double>(n);
    for (std::size_t i = 0; i < n; ++i) {
      re[i] *= scale;
      im[i] *= scale;
    }
  }
}

}  // namespace tubeverra::cab
