// The rest state's coarse copy: the amplifier's three circuits compiled at a coarse time step,
// run on through silence so that the circuits wake where the silence would have brought them.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "amp/block.h"
#include "amp/split_circuit.h"

namespace tubeverra::rest {

struct Coarse {
  circuit::Block supply;
  split::Circuit pre, power;
  std::vector<double> sigma, to_coarse, to_fine, scale;
  std::vector<double> before, after, mid, last_mid;
  std::uint64_t ratio = 1;
  double link_r = 0.0;
  double pre_wave_scale = 1.0, power_wave_scale = 1.0;
  double wave_to_pre = 0.0, wave_to_power = 0.0, wave_from_pre = 0.0;
  std::array<double, 5> rails{}, rails_prev{};
  std::uint64_t pending = 0, rounds = 0, calm = 0;
  std::array<double, 8> snapshot{};
  bool settled = false;

  // Takes the coarse circuits over; r_* are the coarse-to-fine step ratios of each circuit.
  static Coarse make(std::uint64_t ratio, split::Circuit pre, split::Circuit power,
                     circuit::Block supply, double r_pre, double r_power, double r_supply);
};

// The flat state of three circuits: the supply block's states, the preamp's, the power
// circuit's (each circuit's blocks' states and cut waves).
std::size_t flat_len(const circuit::Block& supply, const split::Circuit& pre,
                     const split::Circuit& power);
void get3(const split::Circuit& pre, const split::Circuit& power, const circuit::Block& supply,
          std::span<double> dst);
void set3(split::Circuit& pre, split::Circuit& power, circuit::Block& supply,
          std::span<const double> src);

}  // namespace tubeverra::rest
