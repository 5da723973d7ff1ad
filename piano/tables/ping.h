// The ping table: per key and velocity layer, the level and ring time of the short bright ping
// in five high frequency bands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ivorykit::ping {

// One band's ping in one cell: level in dB against the note, time in s to fall by 60 dB.
struct Cell {
  double db;
  double time;
};

// A band that pings at a key and velocity.
struct Band {
  double low_hz, high_hz;
  double power;   // summed linear power of the corners
  double time_s;  // power-weighted geometric mean of the corners' times
};

struct Ping {
  std::vector<double> velocities;
  std::vector<std::pair<double, double>> bands;  // (low, high) Hz
  // (key, layers): a layer holds one optional cell per band.
  std::vector<std::pair<std::uint8_t, std::vector<std::vector<std::optional<Cell>>>>> notes;

  static verra::Result<Ping> parse(std::string_view text);

  // The bands that ping at a key and velocity, written into `out` (at most out.size());
  // returns how many. Allocates nothing.
  std::size_t bands_at(std::uint8_t key, double velocity, std::span<Band> out) const;
  std::vector<Band> bands_at(std::uint8_t key, double velocity) const;

  static const Ping* c5();
  static std::string_view stored();
};

}  // namespace ivorykit::ping
