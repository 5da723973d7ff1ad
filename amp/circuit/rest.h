// The coarse copy of the amplifier's three circuits that runs through silence at a time step
// of `ratio` samples, and the flat state vectors it moves between the copy and the amplifier.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "amp/circuit/block.h"
#include "amp/circuit/split_circuit.h"

namespace tubeverra::rest {

struct Coarse {
  circuit::Block supply;
  split::Circuit pre;
  split::Circuit power;
  std::vector<double> sigma;      // per flat-state entry: -1 capacitor, +1 inductor, 0 wave
  std::vector<double> to_coarse;  // r^sigma, 1 where sigma is 0
  std::vector<double> to_fine;    // r^-sigma, 1 where sigma is 0
  std::vector<double> scale;      // size of each entry for the change measure
  std::vector<double> before, after, mid, last_mid;
  std::size_t ratio = 16;
  double link_r = 0.0;
  double pre_wave_scale = 1.0;
  double power_wave_scale = 1.0;
  double wave_to_pre = 0.0;
  double wave_to_power = 0.0;
  double wave_from_pre = 0.0;
  std::array<double, 5> rails{};
  std::array<double, 5> rails_prev{};
  uint64_t pending = 0;
  uint64_t rounds = 0;
  uint64_t calm = 0;
  std::array<double, 8> snapshot{};
  bool settled = false;

  // Takes over the coarse circuits compiled at `ratio` times the fine step; r_* are the ratios
  // of the coarse step to the fine step of each circuit. link_r and the wave scales are set
  // by the build afterwards.
  Coarse(std::size_t ratio, split::Circuit pre, split::Circuit power, circuit::Block supply,
         double r_pre, double r_power, double r_supply);

  // Length of the flat state.
  std::size_t size() const { return sigma.size(); }
};

// Length of the flat state of three circuits.
std::size_t flat_len(const split::Circuit& pre, const split::Circuit& power,
                     const circuit::Block& supply);
// Writes the flat state: the supply's states, then the preamp's and the power circuit's.
void get3(const split::Circuit& pre, const split::Circuit& power, const circuit::Block& supply,
          std::span<double> dst);
// Loads the flat state.
void set3(split::Circuit& pre, split::Circuit& power, circuit::Block& supply,
          std::span<const double> src);

}  // namespace tubeverra::rest
