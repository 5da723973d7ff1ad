// The control loop of a voice's strands: every 512 samples of the note's life each strand gets a
// complex per-sample multiplier (a level ratio and a frequency offset) from the strands' energies,
// their links, their onset terms and, for wandering voices, a smoothed random walk and jolts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "piano/stream/synth/synth_voice.h"

namespace ivorykit::stream::synth {

inline constexpr std::uint64_t CONTROL_BLOCK = 512;

// New motions and targets for the block that has `left` samples to run from offset o of the
// segment (the voice's age is that of the segment's first sample).
void new_motions(Voice& v, std::uint64_t o, std::uint64_t left, double rate);
// The level ratios after m samples of a block that had `left` samples to run.
void after_piece(Voice& v, std::uint64_t m, std::uint64_t left);

// Cuts a segment of n samples at control-block starts, computing new motions where a block starts
// (or none were computed yet), and calls render(o, m) for each piece; the caller renders the
// partials with strands over samples o..o+m with their steps times the strand's motion.
template <class Render>
void strand_pieces(Voice& v, std::size_t n, double rate, Render&& render) {
  std::size_t o = 0;
  while (o < n) {
    const std::uint64_t h = (v.age + o) % CONTROL_BLOCK;
    const std::uint64_t left = CONTROL_BLOCK - h;
    const std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(left, n - o));
    if (h == 0 || !v.motion_ready) new_motions(v, o, left, rate);
    render(o, m);
    after_piece(v, m, left);
    o += m;
  }
}

}  // namespace ivorykit::stream::synth
