// Cutting a netlist into parts at its wave-link cuts (T lines) and its grounded supply rails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "amp/circuit/netlist.h"
#include "amp/circuit/split_circuit.h"
#include "amp/param_getter.h"
#include "base/result.h"

namespace tubeverra::split {

// One side of a cut inside a part.
struct PortEntry {
  std::size_t part;
  std::size_t cut;
  std::size_t side;  // 0 for the cut's node a, 1 for node b
  std::string name;  // "{cut}_{side}"
};

struct Parts {
  std::vector<circuit::Netlist> parts;
  std::vector<PortEntry> ports;
  std::vector<double> z;
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  circuit::Netlist whole;
  std::vector<std::string> cut_nodes;

  // Cuts the netlist text into parts (TUBEVERRA_NOCUTS, read at every call, wires every cut).
  static verra::Result<Parts> parse(std::string_view text, const ParamGetter& get);
  // Position of the input named exactly "bias".
  std::optional<std::size_t> input_index() const;
  // The split circuit for time step dt: the whole circuit's operating point seeds the cut waves,
  // each part is compiled into a block. values: one per name in inputs.
  verra::Result<Circuit> compile(double dt, const std::vector<double>& values) const;
  // The same text with every cut's z= multiplied by factor.
  static verra::Result<std::string> scale_lines(std::string_view text, double factor);
};

// (node, input) when the fields are a voltage source from a node to "0" driven by an input.
std::optional<std::pair<std::string_view, std::string_view>> grounded_source(
    const std::vector<std::string_view>& fields);
// The node names an element line touches (ground names included).
std::vector<std::string_view> nodes_of(const std::vector<std::string_view>& fields);

}  // namespace tubeverra::split
