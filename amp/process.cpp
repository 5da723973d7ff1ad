// Running the built amplifier: input gain and low cut, the oversampled circuits with their
// stepped supply, the cabinet, the direct blend and the rest state through silence.
#include <cmath>
#include <limits>
#include <numbers>

#include "amp/amp.h"
#include "base/fpmode.h"

namespace tubeverra {

namespace {

// count_silent stops here, so a very long silence never wraps silent_run back to 0.
constexpr std::uint32_t COUNT_MAX = std::numeric_limits<std::uint32_t>::max();

inline double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

inline void count_silent(std::uint32_t& run) {
  if (run < COUNT_MAX) ++run;
}

}  // namespace

void step_block(circuit::Block& b) { b.step_once(); }

void step_circuit(split::Circuit& c) {
  c.begin();
  c.phase(circuit::Phase::Guess);
  c.phase(circuit::Phase::Evaluate);
  c.phase(circuit::Phase::Solve);
  c.phase(circuit::Phase::Finish);
  c.end();
}

// Each sample either rests or runs the full chain. Resting needs a coarse copy, an input of
// exactly 0 and silent_run already at rest_after. rest_count counts the resting samples not yet
// handed to rest_catch_up. While fresh, no sample has run yet, so rest_enter and rest_catch_up are
// skipped.
void Amp::process(std::span<double> buf) {
  if (buf.empty()) return;
  verra::FlushGuard flush;
  const bool has_coarse = coarse.has_value();
  std::uint64_t rest_count = 0;
  for (double& slot : buf) {
    // A sample that is not a number is played as silence.
    const double x = finite_or_zero(slot);
    if (has_coarse && x == 0.0 && silent_run >= rest_after) {
      if (!resting) {
        if (!fresh) rest_enter();
        resting = true;
      }
      count_silent(silent_run);
      ++rest_count;
      slot = 0.0;
      continue;
    }
    // The first sample to run after resting passes on the silence counted in this block, then
    // wakes the circuits.
    if (resting) {
      if (!fresh) {
        rest_catch_up(rest_count);
        rest_wake();
      }
      resting = false;
      rest_count = 0;
    }
    fresh = false;

    double u = x * input_gain;
    if (low_cut) u = low_cut->run(u);
    double c = cab.run(finite_or_zero(sample(u)));
    // With di = 0.3 the output mixes 0.7 of the cabinet with 0.3 of the delayed u times di_gain.
    // At di 0 the delay line is not run, so its ring stays as it was.
    if (di > 0.0) c = c * (1.0 - di) + di_delay.run(u) * di * di_gain;
    const double y = finite_or_zero(c * out_gain);
    // Both the input to the circuits and the output must be near zero to count as silent, so a
    // tail still ringing out keeps resetting silent_run.
    if (std::fabs(u) <= 0.000001 && std::fabs(y) <= 0.00001) {
      count_silent(silent_run);
    } else {
      silent_run = 0;
    }
    slot = y;
  }
  // rest_count is local, so the next block counts only its own resting samples and none are passed
  // on twice.
  if (rest_count > 0 && !fresh) rest_catch_up(rest_count);
}

void Amp::step_pre(double sig) {
  pre.inputs[pre_sig] = sig;
  pre.inputs[pre_link_in] = 2.0 * wave_to_pre / 100000.0;
  pre.inputs[pre_b4] = rails[3];
  pre.inputs[pre_b5] = rails[4];
  step_circuit(pre);
}

void Amp::step_power() {
  power.inputs[power_link_in] = 2.0 * wave_to_power / 100000.0;
  power.inputs[power_b1] = rails[0];
  power.inputs[power_b2] = rails[1];
  power.inputs[power_b3] = rails[2];
  if (power_bias) power.inputs[*power_bias] = bias;
  step_circuit(power);
}

// With power_at_base_rate the preamp takes F sub-steps, and its link waves are downsampled into
// one wave for a single power step. Otherwise both circuits step together F times and the cone
// outputs are downsampled. Either way the supply gets one set of five mean draws per base sample.
double Amp::sample(double u) {
  std::array<double, sampled::Oversampler::MAX_FACTOR> s{};
  os.up(u, s);
  const std::size_t F = os.factor < 1 ? 1 : os.factor;
  double ib4 = 0.0, ib5 = 0.0;
  if (power_at_base_rate) {
    for (std::size_t j = 0; j < F; ++j) {
      step_pre(s[j]);
      link_buf[j] = finite_or_zero(pre.outputs[pre_link_out] - wave_to_pre);
      ib4 += pre.outputs[pre_ib4];
      ib5 += pre.outputs[pre_ib5];
    }
    wave_to_power = link_os.down(std::span<const double>(link_buf.data(), F));
    step_power();
    wave_to_pre = finite_or_zero(power.outputs[power_link_out] - wave_to_power);
    const double n = static_cast<double>(F);
    supply_step({power.outputs[power_ib1], power.outputs[power_ib2], power.outputs[power_ib3],
                 ib4 / n, ib5 / n});
    return power.outputs[power_cone];
  }
  std::array<double, 5> draws{};
  for (std::size_t j = 0; j < F; ++j) {
    step_pre(s[j]);
    step_power();
    // Both new waves are computed before either is stored, since each uses the other's value from
    // the previous sub-step.
    const double to_pre = power.outputs[power_link_out] - wave_to_power;
    const double to_power = pre.outputs[pre_link_out] - wave_to_pre;
    wave_to_pre = finite_or_zero(to_pre);
    wave_to_power = finite_or_zero(to_power);
    out_buf[j] = finite_or_zero(power.outputs[power_cone]);
    draws[0] += power.outputs[power_ib1];
    draws[1] += power.outputs[power_ib2];
    draws[2] += power.outputs[power_ib3];
    draws[3] += pre.outputs[pre_ib4];
    draws[4] += pre.outputs[pre_ib5];
  }
  const double r = os.down(std::span<const double>(out_buf.data(), F));
  for (double& d : draws) d /= static_cast<double>(F);
  supply_step(draws);
  return r;
}

void Amp::supply_step(const std::array<double, 5>& draws) {
  // The undivided supply uses mains_dc if it is set, otherwise a sine whose phase advances 60 /
  // rate of a cycle per sample and wraps to [0, 1). At 48 kHz one cycle takes 800 samples.
  if (supply_div <= 1) {
    supply.z[supply.n_states + supply_mains] =
        mains_dc ? *mains_dc : mains_peak * std::sin(2.0 * std::numbers::pi * mains_phase);
    const double p = mains_phase + 60.0 / rate;
    mains_phase = p - std::floor(p);
    for (int r = 0; r < 5; ++r)
      supply.z[supply.n_states + supply_loads[r]] = finite_or_zero(draws[r]);
    step_block(supply);
    if (!freeze)
      for (int r = 0; r < 5; ++r) rails[r] = supply.y[supply_rails[r]];
    return;
  }
  // Draws are summed for supply_div samples and the supply steps once on their mean at a constant
  // mains. The rails then glide from rails_prev to rails_next: with supply_div 4, counts 1, 2 and
  // 3 give t 0.25, 0.5 and 0.75, and the stepping sample, its count reset to 0, gives t 1.
  ++supply_count;
  for (int r = 0; r < 5; ++r) draw_sum[r] += finite_or_zero(draws[r]);
  const double n = static_cast<double>(supply_div);
  if (supply_count == supply_div) {
    supply.z[supply.n_states + supply_mains] = mains_dc ? *mains_dc : mains_peak;
    for (int r = 0; r < 5; ++r) {
      supply.z[supply.n_states + supply_loads[r]] = draw_sum[r] / n;
      draw_sum[r] = 0.0;
    }
    step_block(supply);
    rails_prev = rails_next;
    for (int r = 0; r < 5; ++r) rails_next[r] = supply.y[supply_rails[r]];
    supply_count = 0;
  }
  if (!freeze) {
    const double t = supply_count == 0 ? 1.0 : static_cast<double>(supply_count) / n;
    for (int r = 0; r < 5; ++r) rails[r] = rails_prev[r] + (rails_next[r] - rails_prev[r]) * t;
  }
}

}  // namespace tubeverra
