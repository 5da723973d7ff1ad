/*
 * Runs the split circuit one sample at a time. begin writes the circuit inputs, plus each cut
 * side's arriving wave as the current 2·wave/z, into the blocks' input slots. phase steps the
 * blocks, and end sends each side's reflected wave to the other side and sums the outputs. The
 * flat-state helpers all use one layout: every block's states, then both waves of each cut.
 */
#include "amp/circuit/split_circuit.h"

#include <algorithm>

namespace tubeverra::split {

using circuit::Block;

void Circuit::begin() {
  for (const MapEntry& e : input_map) {
    Block& b = blocks[e.block];
    // A block's z holds its states first and its inputs after them, so input slot s sits at
    // n_states + s.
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
    // Unphased, every phase except Finish is ignored, and at Finish each block takes a whole step
    // on its own.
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
    // The old waves are saved first: each side sends v − arriving wave to the other side. With va
    // = 12, vb = 10 and both waves at 5, a receives 5 and b receives 7.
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
      // Keeps v and scales 2·wave − v, the same as rest::rescale_wave. With v = 10, wave = 6 and s
      // = 2, the result is ((12 − 10)·2 + 10)/2 = 7.
      side->wave = ((2.0 * side->wave - v) * s + v) * 0.5;
    }
  }
}

std::size_t Circuit::state_len() const {
  // Two blocks with 3 and 4 states plus 2 cuts give 7 + 4 = 11.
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

// Reads in write_state's order, so a vector from state_into restores the same circuit.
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

// Cut waves get scale 1.
void Circuit::state_scale_into(std::span<double> dst) const {
  write_state(
      *this, dst, [](const Block& b, std::size_t i) { return b.state_scale[i]; },
      [](const CutSide&) { return 1.0; });
}

// Cut waves get sigma 0, so rest::convert_state passes them on as the newer mean and step_factors
// leaves their factor at 1.
void Circuit::state_sigma_into(std::span<double> dst) const {
  write_state(
      *this, dst, [](const Block& b, std::size_t i) { return b.state_sign[i]; },
      [](const CutSide&) { return 0.0; });
}

}  // namespace tubeverra::split
