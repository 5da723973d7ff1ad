// A compiled block's nonlinear devices: triodes, pentodes and rectifiers with their ports.
#pragma once

#include <cstddef>
#include <utility>
#include <variant>
#include <vector>

#include "amp/tube/tube.h"

namespace tubeverra::circuit {

struct Dev {
  std::variant<tube::Triode, tube::Pentode, tube::Rectifier> kind;

  // Ports in order: triode grid, plate; pentode grid, screen, plate; rectifier its one port.
  std::size_t ports() const { return kind.index() == 0 ? 2 : kind.index() == 1 ? 3 : 1; }
  bool is_tube() const { return kind.index() != 2; }
};

// The devices with the index of each one's first port, in port order.
using DeviceList = std::vector<std::pair<Dev, std::size_t>>;

}  // namespace tubeverra::circuit
