/*
 * Fractional delay line: run writes the newest sample at pos and reads back the point delay
 * samples earlier.
 */
#include "amp/sampled/delay.h"

#include <cmath>

#include "base/convert.h"

namespace tubeverra::sampled {

Delay::Delay(double d) : delay(std::fmax(d, 0.0)) {
  const double len = std::ceil(delay) + 2.0;
  ring.assign(verra::sat_cast<std::size_t>(len), 0.0);
}

double Delay::run(double u) {
  const std::size_t len = ring.size();
  ring[pos] = u;
  // Adding len keeps h non-negative: a delay of 2.5 gives a ring of 5, and at pos 0, h = 2.5 mixes
  // slots 2 and 3 equally.
  const double h = static_cast<double>(pos) + static_cast<double>(len) - delay;
  const double e = std::floor(h);
  const std::size_t i0 = verra::sat_cast<std::size_t>(e) % len;
  const std::size_t i1 = (i0 + 1) % len;
  const double d = ring[i0] + (h - e) * (ring[i1] - ring[i0]);
  pos = (pos + 1) % len;
  return d;
}

}  // namespace tubeverra::sampled
