#include "amp/circuit/split_circuit.h"

#include <algorithm>

#include "amp/circuit/split.h"
#include "amp/env.h"

namespace tubeverra::split {

using circuit::Block;
using verra::err;
using verra::Result;

namespace {
template <typename List>
std::optional<std::size_t> position(const List& list, std::string_view name) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i] == name) return i;
  }
  return std::nullopt;
}
std::optional<std::size_t> output_position(const circuit::Netlist& nl, std::string_view name) {
  for (std::size_t i = 0; i < nl.outputs.size(); ++i) {
    if (nl.outputs[i].first == name) return i;
  }
  return std::nullopt;
}
}  // namespace

Result<Circuit> Parts::compile(double dt, const std::vector<double>& values) const {
  VERRA_ASSERT(values.size() >= inputs.size());
  const std::size_t C = z.size();
  std::vector<double> w0(C, 0.0);
  if (C > 0) {
    std::vector<double> whole_inputs(whole.inputs.size(), 0.0);
    for (std::size_t m = 0; m < inputs.size(); ++m) {
      if (auto s = position(whole.inputs, inputs[m])) whole_inputs[*s] = values[m];
    }
    auto dc = Block::compile_with(whole, 1e-5, true);
    if (!dc) return err(dc.error());
    dc->search_operating_point(whole_inputs);
    for (std::size_t c = 0; c < std::min(C, cut_nodes.size()); ++c) {
      if (auto node = position(whole.nodes, cut_nodes[c])) w0[c] = 0.5 * dc->y[*node];
    }
  }

  Circuit out;
  for (std::size_t pi = 0; pi < parts.size(); ++pi) {
    const circuit::Netlist& nl = parts[pi];
    std::vector<double> part_inputs(nl.inputs.size(), 0.0);
    for (std::size_t m = 0; m < inputs.size(); ++m) {
      if (auto s = position(nl.inputs, inputs[m])) {
        part_inputs[*s] = values[m];
        out.input_map.push_back({m, pi, *s});
      }
    }
    for (std::size_t o = 0; o < outputs.size(); ++o) {
      if (auto s = output_position(nl, outputs[o])) out.output_map.push_back({o, pi, *s});
    }
    for (const PortEntry& port : ports) {
      if (port.part != pi) continue;
      const auto s = position(nl.inputs, port.name);
      VERRA_ASSERT(s.has_value());
      part_inputs[*s] = 2.0 * w0[port.cut] / z[port.cut];
    }
    auto block = Block::compile(nl, dt, part_inputs);
    if (!block) return err(block.error());
    out.blocks.push_back(std::move(*block));
  }

  out.cuts.resize(C);
  for (const PortEntry& port : ports) {
    const circuit::Netlist& nl = parts[port.part];
    const auto in = position(nl.inputs, port.name);
    const auto o = output_position(nl, port.name);
    VERRA_ASSERT(in.has_value() && o.has_value());
    CutSide& side = port.side == 0 ? out.cuts[port.cut].a : out.cuts[port.cut].b;
    side = CutSide{port.part, *in, *o, w0[port.cut]};
  }
  for (std::size_t c = 0; c < C; ++c) out.cuts[c].z = z[c];

  out.phased = !env_present("TUBEVERRA_NOPHASE");
  for (std::size_t b = 0; b < out.blocks.size(); ++b) {
    const Block::SmallSolve s = out.blocks[b].small;
    (s == Block::SOLVE_TRIODE        ? out.small2
     : s == Block::SOLVE_TWO_TRIODES ? out.small4
                                     : out.general)
        .push_back(b);
  }
  out.inputs.assign(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(inputs.size()));
  out.outputs.assign(outputs.size(), 0.0);
  for (const MapEntry& e : out.output_map) out.outputs[e.index] += out.blocks[e.block].y[e.slot];
  return out;
}

void Circuit::begin() {
  for (const MapEntry& e : input_map) {
    Block& b = blocks[e.block];
    b.z[b.n_states + e.slot] = inputs[e.index];
  }
  for (const Cut& c : cuts) {
    Block& a = blocks[c.a.block];
    a.z[a.n_states + c.a.input] = 2.0 * c.a.wave / c.z;
    Block& b = blocks[c.b.block];
    b.z[b.n_states + c.b.input] = 2.0 * c.b.wave / c.z;
  }
}

void Circuit::phase(circuit::Phase k) {
  if (!phased) {
    if (k != circuit::Phase::Finish) return;
    for (Block& b : blocks) b.step_once();
    return;
  }
  // All two-port blocks, then all four-port blocks, then the rest (single-rectifier blocks
  // included), each finishing phase k before the next phase starts.
  for (std::size_t i : small2) blocks[i].phase_fixed(k);
  for (std::size_t i : small4) blocks[i].phase_fixed(k);
  for (std::size_t i : general) blocks[i].phase_general(k);
}

void Circuit::end() {
  for (Cut& c : cuts) {
    const double va = blocks[c.a.block].y[c.a.output];
    const double vb = blocks[c.b.block].y[c.b.output];
    const double old_a = c.a.wave, old_b = c.b.wave;
    c.a.wave = vb - old_b;
    c.b.wave = va - old_a;
  }
  std::fill(outputs.begin(), outputs.end(), 0.0);
  for (const MapEntry& e : output_map) outputs[e.index] += blocks[e.block].y[e.slot];
}

void Circuit::scale_waves(double s) {
  for (Cut& c : cuts) {
    for (CutSide* side : {&c.a, &c.b}) {
      const double v = blocks[side->block].y[side->output];
      side->wave = ((2.0 * side->wave - v) * s + v) * 0.5;
    }
  }
}

std::size_t Circuit::state_len() const {
  std::size_t n = 2 * cuts.size();
  for (const Block& b : blocks) n += b.n_states;
  return n;
}

namespace {
template <typename BlockPart, typename CutPart>
void write_state(const Circuit& c, std::span<double> dst, BlockPart block_part, CutPart cut_part) {
  VERRA_ASSERT(dst.size() >= c.state_len());
  std::size_t at = 0;
  for (const Block& b : c.blocks) {
    for (std::size_t i = 0; i < b.n_states; ++i) dst[at++] = block_part(b, i);
  }
  for (const Cut& cut : c.cuts) {
    dst[at++] = cut_part(cut.a);
    dst[at++] = cut_part(cut.b);
  }
}
}  // namespace

void Circuit::state_into(std::span<double> dst) const {
  write_state(
      *this, dst, [](const Block& b, std::size_t i) { return b.z[i]; },
      [](const CutSide& s) { return s.wave; });
}

void Circuit::state_set(std::span<const double> src) {
  VERRA_ASSERT(src.size() >= state_len());
  std::size_t at = 0;
  for (Block& b : blocks) {
    for (std::size_t i = 0; i < b.n_states; ++i) b.z[i] = src[at++];
  }
  for (Cut& cut : cuts) {
    cut.a.wave = src[at++];
    cut.b.wave = src[at++];
  }
}

void Circuit::state_scale_into(std::span<double> dst) const {
  write_state(
      *this, dst, [](const Block& b, std::size_t i) { return b.state_scale[i]; },
      [](const CutSide&) { return 1.0; });
}

void Circuit::state_sigma_into(std::span<double> dst) const {
  write_state(
      *this, dst, [](const Block& b, std::size_t i) { return b.state_sign[i]; },
      [](const CutSide&) { return 0.0; });
}

}  // namespace tubeverra::split
