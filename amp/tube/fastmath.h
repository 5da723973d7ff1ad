// Table-driven natural logarithm and exponential for the device models' inner loops.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include "base/convert.h"

namespace tubeverra::fastmath {

// The process-wide tables behind ln and exp (built on first use, then only read).
struct Tables {
  double inv[128];   // 1/c_k, c_k = 1 + (k + 0.5)/128
  double ln[128];    // ln(c_k)
  double exp2[64];   // 2^(k/64)
  double ln2_64_lo;  // low part of ln 2/64
};

const Tables& tables();

inline double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }
inline std::uint64_t to_bits(double d) { return std::bit_cast<std::uint64_t>(d); }

// ln x: a table pair and a sixth-order polynomial; 0 gives -inf, negative or NaN gives NaN.
inline double ln(double x) {
  const std::uint64_t bits = to_bits(x);
  const std::uint64_t field = (bits >> 52) & 0x7ff;
  if ((bits >> 63) == 0 && field != 0 && field != 0x7ff) {
    const Tables& t = tables();
    const double e = static_cast<double>(static_cast<std::int64_t>(field) - 1023);
    const std::uint64_t mant = bits & 0x000fffffffffffffULL;
    const double m = from_bits(mant | 0x3ff0000000000000ULL);
    const unsigned k = static_cast<unsigned>(mant >> 45);
    const double b = m * t.inv[k] - 1.0;
    const double b2 = b * b;
    const double b4 = b2 * b2;
    const double poly = b + (b / 3.0 - 0.5) * b2 + ((0.2 * b - 0.25) - b2 / 6.0) * b4;
    return e * 0.6931471805599453 + t.ln[k] + poly;
  }
  if (x == 0.0) return -std::numeric_limits<double>::infinity();
  if (!(x > 0.0)) return std::numeric_limits<double>::quiet_NaN();
  if (field == 0x7ff) return x;  // +inf
  // Positive subnormal: rescale into the normal range.
  return ln(x * 1152921504606846976.0) - 41.58883083359672;
}

// e^y: one table entry, a fifth-order polynomial and a constructed power of two.
// Above 709 gives +inf, below -708 gives 0.
inline double exp(double y) {
  if (y > 709.0) return std::numeric_limits<double>::infinity();
  if (y < -708.0) return 0.0;
  const Tables& t = tables();
  const double nf = (y * 92.33248261689366 + 6755399441055744.0) - 6755399441055744.0;
  const std::int64_t n = verra::sat_cast<std::int64_t>(nf);  // NaN gives 0
  const double dn = static_cast<double>(n);
  const double r = y - dn * 0.010830424260348082 - dn * t.ln2_64_lo;
  const double r2 = r * r;
  const double q =
      ((r * 0.008333333333333333 + 0.041666666666666664) * r2 + (r * 0.16666666666666666 + 0.5)) *
          r2 +
      (1.0 + r);
  const unsigned j = static_cast<unsigned>(n & 63);
  const std::int64_t e = n >> 6;
  if (e >= -1020) {
    return q * t.exp2[j] * from_bits(static_cast<std::uint64_t>(e + 1023) << 52);
  }
  return q * t.exp2[j] * from_bits(static_cast<std::uint64_t>(e + 60 + 1023) << 52) *
         8.673617379884035e-19;
}

}  // namespace tubeverra::fastmath
