// A parameter getter for amplifier tests: every amplifier row at its default (amp_on 1),
// pickup_level 0, with overrides; any other name is a test failure.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "amp/amp_params.h"

namespace tubeverra::testing_support {

struct Getter {
  std::vector<std::pair<std::string, double>> over;
  double operator()(std::string_view name) const {
    for (const auto& [n, v] : over)
      if (n == name) return v;
    for (const auto& p : AMP_PARAMS)
      if (p.name == name) return p.name == "amp_on" ? 1.0 : p.default_;
    if (name == "pickup_level") return 0.0;
    ADD_FAILURE() << "asked for " << name;
    return 0.0;
  }
};

}  // namespace tubeverra::testing_support
