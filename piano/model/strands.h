// The partial strands of the seed character: the first 20 partials of every note as points in
// the unit disc, in groups that share offsets, drifting over the octaves and varying per key,
// with the strands' onset motion and grain.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace ivorykit::strands {

inline constexpr std::size_t STRANDS = 20;
inline constexpr std::size_t OCTAVES = 9;
inline constexpr std::size_t KEYS = 88;

struct Point {
  double x = 0.0, y = 0.0;
  bool operator==(const Point&) const = default;
};

// A group's three offsets (before the strand amount scales them).
struct Group {
  double split_hz;   // frequency offset of the second polarization, Hz
  double cents;      // pitch offset
  double decay_exp;  // decay exponent
  bool operator==(const Group&) const = default;
};

using OctaveLayout = std::array<Point, STRANDS>;

struct Layout {
  std::array<std::optional<std::uint8_t>, STRANDS> member;  // group of each strand; none = free
  std::array<OctaveLayout, OCTAVES> octaves;
  std::vector<Group> groups;  // one to four

  static Layout make(std::uint64_t seed, double attractor);
  bool operator==(const Layout&) const = default;
};

struct Strands {
  std::array<std::optional<std::uint8_t>, STRANDS> member{};
  std::array<OctaveLayout, OCTAVES> octaves{};
  std::vector<std::array<Point, STRANDS>> key_offsets;  // 88
  std::vector<std::pair<double, double>> key_turns;     // 88: (turn angle, spread factor)
  std::vector<Group> groups;
  std::vector<std::array<double, STRANDS>> key_motion;  // 88
  double amount = 0.0;
  double key_variation = 0.0;
  std::array<double, STRANDS> motion{};
  std::array<double, STRANDS> motion_time{};
  double motion_amount = 0.0;
  std::array<double, STRANDS> grain{};

  // a: layout seed, b: blend seed, x: blend amount, c: key seed.
  static Strands build(std::uint64_t a, std::uint64_t b, double x, std::uint64_t c, double spread,
                       double key_variation, double attractor, double depth, double texture);

  // Strand j's point at key index k (j above 19 stops the program).
  Point point(std::size_t k, std::size_t j) const;
  // Each strand's onset (depth d, time τ in s) at key index k with fundamental f0: the strand's
  // amplitude goes as 1 + d·e^(−t/τ).
  std::array<std::pair<double, double>, STRANDS> motion_of(std::size_t k, double f0) const;

  bool operator==(const Strands&) const = default;
};

}  // namespace ivorykit::strands
