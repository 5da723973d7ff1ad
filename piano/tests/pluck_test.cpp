// The plucked-string set-up: choosing string and fret, and the spectrum of a pluck.
#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "piano/model/pluck.h"

namespace ivorykit::pluck {
namespace {

PluckSetup three_strings() {
  PluckSetup p;
  p.open_notes = {40, 45, 50};
  p.stiffness = {1e-5, 1e-5, 1e-5};
  p.pluck_point = 0.2;
  p.softness = 0.003;
  return p;
}

TEST(Pluck, Choose) {
  const PluckSetup p = three_strings();
  struct Case {
    std::uint8_t key;
    std::vector<bool> busy;
    std::size_t string;
    std::uint8_t fret;
  } cases[] = {
      {50, {}, 2, 0},
      {50, {false, false, true}, 1, 5},
      {50, {true, true, true}, 2, 0},
      {39, {}, 0, 0},
      {80, {}, 2, 22},
      {62, {}, 2, 12},
      {47, {false, true}, 0, 7},  // a short busy list covers only its strings
      {47, {true}, 1, 2},
      {72, {false, false, true}, 2, 22},  // only string 2 reaches 72: busy is ignored
  };
  for (const Case& c : cases) {
    std::unique_ptr<bool[]> flags(new bool[c.busy.size() + 1]);
    for (std::size_t i = 0; i < c.busy.size(); ++i) flags[i] = c.busy[i];
    auto [s, f] = p.choose(c.key, std::span<const bool>(flags.get(), c.busy.size()));
    EXPECT_EQ(s, c.string) << int(c.key);
    EXPECT_EQ(f, c.fret) << int(c.key);
  }
}

TEST(Pluck, CombAndFingerWidth) {
  PluckSetup p = three_strings();
  p.softness = 0.0;
  p.pluck_point = 0.5;
  for (std::size_t n = 1; n <= 8; ++n) {
    const double a = p.amplitude(n, 100.0 * double(n), 0);
    if (n % 2 == 0) EXPECT_DOUBLE_EQ(a, 1e-4 / double(n)) << n;
    else EXPECT_NEAR(a, 1.0 / double(n), 1e-15) << n;
  }
  // Past the end: held at 0.995, then mirrored to 0.005.
  p.pluck_point = 0.9;
  const double at_12 = p.amplitude(3, 300, 12);  // 0.9·2 = 1.8 → 0.995 → 0.005
  EXPECT_NEAR(at_12, std::sin(std::numbers::pi * 3 * 0.005) / 3, 1e-15);
  // The finger's width is a Gaussian low-pass over partial number.
  p.pluck_point = 0.2;
  p.softness = 0.01;
  const double w = p.amplitude(3, 300, 0) / (std::fabs(std::sin(std::numbers::pi * 3 * 0.2)) / 3);
  EXPECT_NEAR(w, std::exp(-std::pow(0.01 * std::numbers::pi * 3, 2) / 2), 1e-15);
}

TEST(Pluck, PickupResonance) {
  PluckSetup p = three_strings();
  p.softness = 0.0;
  p.pluck_point = 0.5;
  const double bare = p.amplitude(1, 100, 0);
  // Mix 0: no pickup shaping.
  p.pickup = PickupSetup{0.25, 0.0, 3000, 4, 1, 0};
  EXPECT_EQ(p.amplitude(1, 100, 0), bare);
  // Tone 1 and q 0.5: a second-order low-pass at `hz` with Q 0.5.
  p.pickup = PickupSetup{0.5, 0.0, 3000, 0.5, 1, 1};
  for (double f : {300.0, 3000.0, 9000.0}) {
    const double x = f / 3000, lp = 1 / std::sqrt(std::pow(x / 0.5, 2) + std::pow(1 - x * x, 2));
    EXPECT_NEAR(p.amplitude(1, f, 0), bare * lp, 1e-15) << f;
  }
  // Tone 0: at hz / 10 with Q 0.5 whatever q is.
  for (double q : {0.5, 6.0}) {
    p.pickup = PickupSetup{0.5, 0.0, 3000, q, 0, 1};
    const double x = 1.0;  // at 300 Hz
    EXPECT_NEAR(p.amplitude(1, 300, 0), bare / std::sqrt(std::pow(x / 0.5, 2)), 1e-12) << q;
  }
}

}  // namespace
}  // namespace ivorykit::pluck
