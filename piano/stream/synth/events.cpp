#include "piano/stream/synth/events.h"

#include <algorithm>
#include <cmath>

namespace ivorykit::stream::synth {

double damper_amount(std::uint8_t sustain) {
  const double v = double(std::min<std::uint8_t>(sustain, 127));
  return (std::pow(1000.0, 1.0 - v / 127.0) - 1.0) / 999.0;
}

}  // namespace ivorykit::stream::synth
