/*
 * A placeholder amplifier: make asks only for "amp_on", ignores the rate and always answers
 * nothing, and process leaves the samples as they are.
 */
#include "amp/lib.h"

namespace tubeverra {

std::optional<Amp> Amp::make(const std::function<double(std::string_view)>& get,
                             double sample_rate) {
  (void)sample_rate;
  (void)get("amp_on");
  return std::nullopt;
}

void Amp::process(std::span<double> samples) { (void)samples; }

}  // namespace tubeverra
