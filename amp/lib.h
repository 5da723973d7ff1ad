// The valve amplifier as the engines see it. This build has no amplifier circuit yet: `make`
// answers "no amplifier" for every parameter set, which is what a sound with the amplifier
// switched off gets anyway.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace tubeverra {

class Amp {
 public:
  // Asks `get` for "amp_on" and nothing else; no amplifier either way.
  static std::optional<Amp> make(const std::function<double(std::string_view)>& get,
                                 double sample_rate);

  // Processes mono samples in place.
  void process(std::span<double> samples);

  // Consecutive silent samples, and how many of them put the amplifier at rest.
  uint32_t silent_run = 0;
  uint32_t rest_after = 0;
};

}  // namespace tubeverra
