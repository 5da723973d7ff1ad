/*
 * Computes each strand's complex per-sample multiplier and level target once per control block,
 * from the strands' current partial energies, and moves the strands' level references along after
 * each rendered piece. new_motions scales each strand's energy by its squared reference. Linked
 * strands trade energy and sway in pitch and level, and an onset term shapes each strand's level;
 * wandering voices add a smoothed random walk and jolts. after_piece then carries refs forward so
 * the next piece starts from the level reached.
 */
#include "piano/stream/synth/strand_motion.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "base/random.h"

namespace ivorykit::stream::synth {

void new_motions(Voice& v, std::uint64_t o, std::uint64_t left, double rate) {
  std::array<double, STRANDS> energy{};
  for (const Osc& p : v.partials) {
    if (p.strand == 255) continue;
    // Aborts rather than index past the energy array: a partial with a strand other than 255 must
    // name one of the note's STRANDS strands.
    if (p.strand >= STRANDS) std::abort();  // a strand the note does not have
    energy[p.strand] += p.re * p.re + p.im * p.im;
  }
  std::array<double, STRANDS> e{}, x{}, y{}, g{};
  for (std::size_t s = 0; s < STRANDS; ++s) {
    // refs must be nonzero, as this and the per-sample ratio further down both divide by it.
    e[s] = energy[s] / (v.refs[s] * v.refs[s]);
    y[s] = 1.0;
    g[s] = 1.0;
  }
  const double two_pi = 2.0 * std::numbers::pi;
  if (v.links) {
    // t is the note's age in seconds where this control block ends (segment start age plus offset
    // o plus the samples left), so targets are judged at the block's end.
    const double t = static_cast<double>(v.age + o + left) / rate;
    // r ramps from 0 toward 1 with a 0.15 s time constant and scales every link effect; at t =
    // 0.15 s it is about 0.63.
    const double r = 1.0 - std::exp(-t / 0.15);
    std::array<double, STRANDS> ex = e;
    for (const StrandLink& l : *v.links) {
      const double ea = e[l.a], eb = e[l.b];
      // Skipping a link with a silent strand also keeps ea + eb away from zero in the shares
      // below.
      if (!(ea > 0.0 && eb > 0.0)) continue;
      const double th = two_pi * l.exchange_rate * t + l.exchange_phase;
      const double tr = std::min(ea, eb) *
                        (0.7 * std::sin(th) + 0.3 * std::sin(1.618 * th + l.exchange_phase)) *
                        l.exchange_depth * r;
      // The transfer is added to one strand and taken from the other, so ex keeps the pair's
      // total.
      ex[l.a] += tr;
      ex[l.b] -= tr;
      const double phi = two_pi * l.sway_rate * t + l.sway_phase;
      // Each strand's sway share grows with the other's energy: ea = 3, eb = 1 gives qa = 0.5, qb
      // ≈ 0.87.
      const double qa = std::sqrt(eb / (ea + eb)), qb = std::sqrt(ea / (ea + eb));
      x[l.a] += qa * l.pitch_depth * r * std::sin(phi);
      x[l.b] += qb * l.pitch_depth * r * std::sin(phi + 1.3);
      y[l.a] *= 1.0 + qa * l.level_depth * r * std::sin(phi);
      y[l.b] *= 1.0 - qb * l.level_depth * r * std::sin(phi);
    }
    for (std::size_t s = 0; s < STRANDS; ++s) {
      const auto [a, tau] = v.onsets[s];
      const double onset = 1.0 + a * std::exp(-t / tau);
      // ex is floored at 5% of e, so a strand drained by a link keeps at least sqrt(0.05) ≈ 0.22
      // of its level before y; silent strands keep 1.
      const double level = e[s] > 0.0 ? y[s] * std::sqrt(std::max(ex[s], 0.05 * e[s]) / e[s]) : 1.0;
      g[s] = onset * level;
    }
  }
  if (v.kind == KIND_WANDER) {
    double total = 0.0;
    for (double es : e) total += es;
    // The first wandering block fixes the reference energy; the floor keeps the division below
    // finite after a silent start.
    if (v.energy_ref == 0.0) v.energy_ref = std::max(total, 1e-30);
    // Fourth root of the energy ratio clamped to [0, 1]: at a sixteenth of the reference, eps =
    // 0.5.
    const double eps = std::pow(std::min(1.0, std::max(0.0, total / v.energy_ref)), 0.25);
    // The generator state is read from the voice and written back, so the walk continues across
    // blocks.
    verra::SplitMix64 rng(v.rng);
    const double a = v.wander_pole, b = v.jolt_pole;
    for (std::size_t s = 0; s < STRANDS; ++s) {
      const double g1 = rng.near_normal(), g2 = rng.near_normal();
      const double g3 = rng.near_normal(), g4 = rng.near_normal();
      auto& w = v.walk[s];
      // w[0] and w[1] smooth fresh noise, w[2] and w[3] smooth those again for the level and pitch
      // walks, and w[4] and w[5] are single-pole jolts with their own pole.
      w[0] = (1.0 - a) * g1 + a * w[0];
      w[1] = (1.0 - a) * g2 + a * w[1];
      w[2] = (1.0 - a) * w[0] + a * w[2];
      w[3] = (1.0 - a) * w[1] + a * w[3];
      w[4] = (1.0 - b) * g3 + b * w[4];
      w[5] = (1.0 - b) * g4 + b * w[5];
      g[s] *= std::max(1.0 + v.level_depth[s] * v.wander_scale * w[2] +
                           v.rattle_level * eps * v.rattle_scale * w[4],
                       0.05);
      x[s] += v.cents_depth[s] * v.wander_scale * w[3] + v.rattle_cents * eps * v.rattle_scale * w[5];
    }
    v.rng = rng.state();
  }
  for (std::size_t s = 0; s < STRANDS; ++s) {
    // The per-sample magnitude that takes refs to the target in exactly `left` samples: from 1 to
    // 2 over 512 samples it is 2^(1/512).
    const double ratio = std::pow(g[s] / v.refs[s], 1.0 / static_cast<double>(left));
    // Cents to a per-sample phase step: x = 1200 gives (2 − 1) · 2π · strand_hz / rate.
    const double theta = (std::exp2(x[s] / 1200.0) - 1.0) * two_pi * v.strand_hz[s] / rate;
    v.motions[s] = {ratio * std::cos(theta), ratio * std::sin(theta)};
    v.targets[s] = g[s];
  }
  v.motion_ready = true;
}

void after_piece(Voice& v, std::uint64_t m, std::uint64_t left) {
  for (std::size_t s = 0; s < STRANDS; ++s) {
    // At the block's end the reference becomes the target exactly; part way, it is multiplied by
    // the motion's magnitude to the power m.
    if (m >= left) {
      v.refs[s] = v.targets[s];
    } else {
      v.refs[s] *= std::pow(std::abs(v.motions[s]), static_cast<double>(m));
    }
  }
}

}  // namespace ivorykit::stream::synth
