// The measured guitar bodies' resonances (steel and nylon strung), per mode frequency, Q and
// level.
#pragma once

#include <array>
#include <span>
#include <string_view>

namespace ivorykit::model {

struct GuitarBodyMode {
  double hz, q, db;
};

inline constexpr std::array<GuitarBodyMode, 4> STEEL_BODY{
    {{105.5, 18.0, -14.8}, {193.4, 26.4, -7.7}, {358.2, 69.9, -20.3}, {404.3, 60.0, -19.5}}};
inline constexpr std::array<GuitarBodyMode, 5> NYLON_BODY{{{101.7, 17.4, -17.0},
                                                           {197.5, 19.7, -11.2},
                                                           {248.3, 33.1, -18.7},
                                                           {319.2, 38.3, -36.8},
                                                           {408.3, 49.0, -24.9}}};

// The measured body of a voicing ("steel" or "nylon"); empty for any other name.
constexpr std::span<const GuitarBodyMode> guitar_body(std::string_view voicing) {
  if (voicing == "steel") return STEEL_BODY;
  if (voicing == "nylon") return NYLON_BODY;
  return {};
}

}  // namespace ivorykit::model
