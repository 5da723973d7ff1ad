// Fractional delay line that keeps the amplifier's direct signal in time with its processed
// signal: a ring of ceil(d) + 2 samples read with linear interpolation.
#pragma once

#include <cstddef>
#include <vector>

namespace tubeverra::sampled {

class Delay {
 public:
  // delay: in samples, at least 0.
  explicit Delay(double delay);
  Delay() : Delay(0.0) {}

  // Writes u and returns the signal delayed by `delay` samples, interpolated linearly between
  // the two samples around it.
  double run(double u);

  std::vector<double> ring;
  std::size_t pos = 0;
  double delay;
};

}  // namespace tubeverra::sampled
