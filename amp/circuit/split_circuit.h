// A circuit cut into blocks joined through one-sample wave links, stepped sample by sample.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "amp/circuit/block.h"

namespace tubeverra::split {

struct CutSide {
  std::size_t block = 0;   // the block holding the port
  std::size_t input = 0;   // its input slot fed by the port's current source
  std::size_t output = 0;  // its output slot reading the port voltage
  double wave = 0.0;       // the wave arriving at this side
};

struct Cut {
  double z = 0.0;
  CutSide a, b;
};

// (circuit input or output index, block index, block slot).
struct MapEntry {
  std::size_t index, block, slot;
};

struct Circuit {
  std::vector<circuit::Block> blocks;
  std::vector<Cut> cuts;
  std::vector<MapEntry> input_map;
  std::vector<MapEntry> output_map;
  std::vector<double> inputs;
  std::vector<double> outputs;
  std::vector<std::size_t> small2, small4, general;
  bool phased = true;

  // One sample: write inputs, then begin, every phase in order (circuit::PHASES), end, then read
  // outputs.
  void begin();
  void phase(circuit::Phase k);
  void end();
  // Converts the waves between two cut impedances whose ratio is s, keeping the port voltages.
  void scale_waves(double s);

  // The flat state: every block's states, then both waves of every cut.
  std::size_t state_len() const;
  void state_into(std::span<double> dst) const;
  void state_set(std::span<const double> src);
  void state_scale_into(std::span<double> dst) const;
  void state_sigma_into(std::span<double> dst) const;
};

}  // namespace tubeverra::split
