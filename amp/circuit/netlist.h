// Circuit netlist text and its reader: one element a line, values with SI suffixes, options.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "amp/circuit/linalg.h"
#include "amp/param_getter.h"
#include "amp/tube/tube.h"
#include "base/result.h"

namespace tubeverra::circuit {

// A node index; none means ground.
using Node = std::optional<std::size_t>;

struct El {
  struct G {
    Node a, b;
    double g;
  };  // conductance in siemens
  struct C {
    Node a, b;
    double c;
  };  // capacitance in farads
  struct L {
    Node a, b;
    double l;
  };          // inductance in henries
  struct K {  // coupled windings
    std::vector<std::pair<Node, Node>> windings;
    linalg::Mat m;  // self and mutual inductances
  };
  struct V {
    Node p, n;
    std::size_t input;
  };  // voltage source driven by inputs[input]
  struct I {
    Node p, n;
    std::size_t input;
  };  // current source driven by inputs[input]
  struct Triode {
    Node p, g, k;
    ::tubeverra::tube::Triode tube;
  };
  struct Pentode {
    Node p, g2, g1, k;
    ::tubeverra::tube::Pentode tube;
  };
  struct D {
    Node a, b;
    double k;
  };  // rectifier from a to b

  using Variant = std::variant<G, C, L, K, V, I, Triode, Pentode, D>;
  Variant v;
};

struct OutSpec {
  struct V {
    Node p, n;
  };  // voltage of p minus n
  struct I {
    std::size_t source;
  };  // current through vsources[source]
  std::variant<V, I> v;
};

struct Netlist {
  std::vector<std::string> nodes;
  std::vector<El> elements;
  std::vector<std::string> inputs;
  std::vector<std::pair<std::string, OutSpec>> outputs;
  std::vector<std::string> vsources;

  // Reads netlist text; get answers the knob= options, in text order.
  static verra::Result<Netlist> parse(std::string_view text, const ParamGetter& get);

  // None for ground ("0", or "gnd" in any case); else the name's index, appended when new.
  Node node(std::string_view name);
};

// One value field: a number with an optional SI suffix (1meg, 4.7k, 100nF, 2.2u).
verra::Result<double> parse_value(std::string_view text);

}  // namespace tubeverra::circuit
