/*
 * Fills the ln and exp tables once from the accurate platform functions, on the first call to
 * tables() through a function-local static; later calls share them read-only.
 */
#include "amp/tube/fastmath.h"

#include <cmath>

namespace tubeverra::fastmath {

namespace {
Tables build() {
  Tables t{};
  for (int k = 0; k < 128; ++k) {
    const double c = 1.0 + (k + 0.5) / 128.0;
    t.inv[k] = 1.0 / c;
    t.ln[k] = std::log(c);
  }
  for (int k = 0; k < 64; ++k) t.exp2[k] = std::exp(k / 64.0 * 0.6931471805599453);
  t.ln2_64_lo = 4.3590106350854807e-10;
  return t;
}
}  // namespace

const Tables& tables() {
  static const Tables t = build();
  return t;
}

}  // namespace tubeverra::fastmath
