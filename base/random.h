// Seeded random streams: every random choice of the sound code comes from SplitMix64.
#pragma once

#include <cstdint>

namespace verra {

class SplitMix64 {
 public:
  explicit constexpr SplitMix64(uint64_t seed = 0) : state_(seed) {}

  constexpr uint64_t next_u64() {
    state_ += 0x9e3779b97f4a7c15ULL;
    uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Top 53 bits as a fraction in [0, 1).
  constexpr double uniform() {
    return static_cast<double>(next_u64() >> 11) * (1.0 / 9007199254740992.0);
  }
  // Sum of four uniform draws, scaled to about zero mean and unit variance.
  constexpr double near_normal() {
    double s = uniform();
    s += uniform();
    s += uniform();
    s += uniform();
    return s * 1.732 - 3.464;
  }
  constexpr uint64_t state() const { return state_; }

 private:
  uint64_t state_;
};

}  // namespace verra
