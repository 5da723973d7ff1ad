// The strands' control loop: energies traded along links, the floor a drained strand keeps,
// blocks aligned to the voice's age whatever the segments, and the wander's stream.
#include "piano/stream/synth/strand_motion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ivorykit::stream::synth {
namespace {

constexpr double RATE = 48000.0;

// Two partials on each of strands 0 and 1, one without a strand.
Voice two_strands(double energy_a, double energy_b) {
  Voice v;
  v.kind = KIND_STRANDS;
  v.refs.fill(1.0);
  v.targets.fill(1.0);
  v.motions.fill({1.0, 0.0});
  v.onsets.fill({0.0, 0.1});
  auto osc = [](double amp, double w, std::uint8_t strand) {
    Osc o;
    o.set_phasor({0.0, amp});
    o.free = {0.99999 * std::cos(w), 0.99999 * std::sin(w)};
    o.strand = strand;
    return o;
  };
  const double a = std::sqrt(energy_a / 2.0), b = std::sqrt(energy_b / 2.0);
  v.partials = {osc(a, 0.01, 0), osc(a, 0.02, 0), osc(b, 0.03, 1), osc(b, 0.04, 1),
                osc(1.0, 0.05, 255)};
  v.strand_hz[0] = 80.0;
  v.strand_hz[1] = 240.0;
  StrandLink l;
  l.a = 0;
  l.b = 1;
  l.exchange_depth = 0.6;
  l.exchange_rate = 1.3;
  l.exchange_phase = 0.4;
  v.links = std::vector<StrandLink>{l};
  return v;
}

TEST(StrandMotion, NoLinksAndNoWanderLeaveTheStrandsAlone) {
  Voice v = two_strands(1.0, 1.0);
  v.links.reset();
  v.kind = KIND_PLAIN;
  new_motions(v, 0, CONTROL_BLOCK, RATE);
  for (std::size_t s = 0; s < STRANDS; ++s) {
    EXPECT_EQ(v.motions[s], Complex(1.0, 0.0));
    EXPECT_EQ(v.targets[s], 1.0);
  }
  EXPECT_TRUE(v.motion_ready);
}

TEST(StrandMotion, TheExchangeKeepsTheLinkedEnergy) {
  for (const auto& [ea, eb] : {std::pair{1.0, 1.0}, std::pair{2.0, 0.5}}) {
    Voice v = two_strands(ea, eb);
    double most = 0.0;
    for (std::uint64_t block = 0; block < 200; ++block) {
      v.age = block * CONTROL_BLOCK;
      v.refs.fill(1.0);
      new_motions(v, 0, CONTROL_BLOCK, RATE);
      const double ga = v.targets[0] * v.targets[0], gb = v.targets[1] * v.targets[1];
      // Each strand's new energy is its level ratio squared times its energy.
      EXPECT_NEAR(ga * ea + gb * eb, ea + eb, 1e-12 * (ea + eb));
      EXPECT_LE(std::abs(ga * ea - ea), 0.6 * std::min(ea, eb) + 1e-12);
      most = std::max(most, std::abs(ga * ea - ea) / std::min(ea, eb));
      for (std::size_t s = 2; s < STRANDS; ++s) EXPECT_EQ(v.targets[s], 1.0);
    }
    EXPECT_GT(most, 0.4);  // the exchange does swing most of its depth
  }
}

TEST(StrandMotion, ADrainedStrandKeepsAFloorOfItsLevel) {
  Voice v = two_strands(1.0, 1.0);
  (*v.links)[0].exchange_depth = 5.0;
  double least = 1.0;
  for (std::uint64_t block = 10; block < 300; ++block) {
    v.age = block * CONTROL_BLOCK;
    v.refs.fill(1.0);
    new_motions(v, 0, CONTROL_BLOCK, RATE);
    least = std::min({least, v.targets[0], v.targets[1]});
  }
  EXPECT_NEAR(least, std::sqrt(0.05), 1e-12);
}

TEST(StrandMotion, OnsetTermsApplyWithLinks) {
  Voice v = two_strands(1.0, 1.0);
  (*v.links)[0].exchange_depth = 0.0;
  v.links->clear();  // a voice with strands but no pairs
  v.onsets[3] = {1.0, 0.05};
  new_motions(v, 0, CONTROL_BLOCK, RATE);
  const double t = 512.0 / RATE;
  EXPECT_NEAR(v.targets[3], 1.0 + std::exp(-t / 0.05), 1e-12);
  EXPECT_NEAR(std::pow(std::abs(v.motions[3]), 512.0), v.targets[3], 1e-12);
}

// Renders the strands' partials over pieces the way the segment renderer does, in 64 bits.
void run_segments(Voice& v, const std::vector<std::size_t>& cuts, std::vector<std::size_t>* pieces) {
  for (std::size_t n : cuts) {
    strand_pieces(v, n, RATE, [&](std::size_t, std::size_t m) {
      if (pieces != nullptr) pieces->push_back(m);
      for (Osc& o : v.partials) {
        if (o.strand == 255) continue;
        o.set_phasor(o.phasor() * power(mul(o.free, v.motions[o.strand]), m));
      }
    });
    v.age += n;
  }
}

TEST(StrandMotion, SegmentsCutAnywhereGiveTheSameBlocks) {
  for (std::int32_t kind : {KIND_STRANDS, KIND_WANDER}) {
    Voice start = two_strands(1.0, 0.7);
    start.kind = kind;
    start.wander_pole = 0.9;
    start.jolt_pole = 0.5;
    start.wander_scale = 3.0;
    start.rattle_scale = 1.5;
    start.rattle_level = 0.1;
    start.rattle_cents = 4.0;
    start.level_depth.fill(0.05);
    start.cents_depth.fill(1.0);
    start.rng = 42;
    (*start.links)[0].pitch_depth = 3.0;
    (*start.links)[0].level_depth = 0.1;
    (*start.links)[0].sway_rate = 2.0;
    Voice whole = start, split = start;
    run_segments(whole, {2048}, nullptr);
    run_segments(split, {1, 300, 211, 512, 7, 1017}, nullptr);
    EXPECT_EQ(whole.rng, split.rng);
    for (std::size_t s = 0; s < STRANDS; ++s) {
      EXPECT_NEAR(whole.refs[s], split.refs[s], 1e-12) << s;
      EXPECT_NEAR(whole.targets[s], split.targets[s], 1e-12) << s;
      EXPECT_NEAR(std::abs(whole.motions[s] - split.motions[s]), 0.0, 1e-12) << s;
      for (std::size_t w = 0; w < 6; ++w) EXPECT_NEAR(whole.walk[s][w], split.walk[s][w], 1e-12);
    }
    if (kind == KIND_WANDER) {
      bool moved = false;
      for (std::size_t s = 2; s < STRANDS; ++s) moved = moved || whole.targets[s] != 1.0;
      EXPECT_TRUE(moved);  // the wander moves strands without links too
    }
  }
}

TEST(StrandMotion, AVoiceStartingMidBlockRunsToTheBlocksEnd) {
  Voice v = two_strands(1.0, 0.5);
  v.age = 100;
  std::vector<std::size_t> pieces;
  run_segments(v, {600, 600}, &pieces);
  EXPECT_EQ(pieces, (std::vector<std::size_t>{412, 188, 324, 276}));
  // The first block's motions took the strands from 1 to their targets in 412 samples.
  Voice w = two_strands(1.0, 0.5);
  w.age = 100;
  new_motions(w, 0, 412, RATE);
  EXPECT_NEAR(std::pow(std::abs(w.motions[0]), 412.0), w.targets[0], 1e-12);
}

}  // namespace
}  // namespace ivorykit::stream::synth
