// The amplifier through silence: the coarse step and round of its rest copy, and the three
// procedures that move the circuits' state into the copy at the start of a silence, run the copy
// through the silence, and bring its state back when sound returns.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "amp/amp.h"
#include "amp/circuit/rest.h"
#include "amp/circuit/rest_math.h"

namespace tubeverra {

using rest::Coarse;

namespace {

// One step of a split circuit whose inputs are already written; its outputs are read after.
void step(split::Circuit& c) {
  // The same sequence as step_circuit: begin, each phase in the order of PHASES, then end.
  c.begin();
  for (const circuit::Phase k : circuit::PHASES) c.phase(k);
  c.end();
}

}  // namespace

void Amp::coarse_step(Coarse& c) const {
  rest::get3(c.pre, c.power, c.supply, c.before);

  // The rails are pushed forward along their last change by (ratio-1)/ratio of it: a ratio of 4
  // gives e = 0.75. With extrapolate off, the last rails are used as they are.
  const double e =
      extrapolate ? (static_cast<double>(c.ratio) - 1.0) / static_cast<double>(c.ratio) : 0.0;
  std::array<double, 5> r{};
  for (std::size_t i = 0; i < 5; ++i) r[i] = c.rails[i] + (c.rails[i] - c.rails_prev[i]) * e;

  c.pre.inputs[pre_sig] = 0.0;
  // The incident wave enters as 2 × wave / link_r: a wave of 5 over a link_r of 100000 gives
  // 0.0001.
  c.pre.inputs[pre_link_in] = 2.0 * c.wave_to_pre / c.link_r;
  c.pre.inputs[pre_b4] = r[3];
  c.pre.inputs[pre_b5] = r[4];
  step(c.pre);

  c.power.inputs[power_link_in] = 2.0 * c.wave_to_power / c.link_r;
  c.power.inputs[power_b1] = r[0];
  c.power.inputs[power_b2] = r[1];
  c.power.inputs[power_b3] = r[2];
  if (power_bias) c.power.inputs[*power_bias] = bias;
  step(c.power);

  // Each circuit's reflected wave becomes the other's incident wave. d holds the preamp's because
  // wave_to_pre is overwritten first.
  const double d = c.pre.outputs[pre_link_out] - c.wave_to_pre;
  c.wave_to_pre = c.power.outputs[power_link_out] - c.wave_to_power;
  c.wave_to_power = d;
  c.wave_from_pre = d;

  double* in = c.supply.z.data() + c.supply.n_states;
  // The DC mains value when the build set one, otherwise the mains peak held constant.
  in[supply_mains] = mains_dc ? *mains_dc : mains_peak;
  in[supply_loads[0]] = c.power.outputs[power_ib1];
  in[supply_loads[1]] = c.power.outputs[power_ib2];
  in[supply_loads[2]] = c.power.outputs[power_ib3];
  in[supply_loads[3]] = c.pre.outputs[pre_ib4];
  in[supply_loads[4]] = c.pre.outputs[pre_ib5];
  c.supply.step_once();

  // The rails from before this step are kept for the next step's extrapolation.
  c.rails_prev = c.rails;
  for (std::size_t i = 0; i < 5; ++i) c.rails[i] = c.supply.y[supply_rails[i]];

  rest::get3(c.pre, c.power, c.supply, c.after);
}

// A round ends on the mean of its last step's before and after states, with the link waves and
// rails averaged to match. A round whose change is below still counts as calm. When calm × ratio
// reaches 0.2 s of samples the copy is settled, e.g. 300 calm rounds at ratio 32 and 48000 Hz. Any
// larger change restarts the count.
void Amp::coarse_round(Coarse& c, std::size_t n) const {
  for (std::size_t i = 1; i < n; ++i) coarse_step(c);
  c.snapshot = {c.wave_to_pre, c.wave_to_power, c.wave_from_pre, c.rails[0],
                c.rails[1],    c.rails[2],      c.rails[3],      c.rails[4]};
  coarse_step(c);
  rest::mean_of(c.before, c.after, c.mid);
  rest::set3(c.pre, c.power, c.supply, c.mid);
  c.wave_to_pre = (c.wave_to_pre + c.snapshot[0]) / 2.0;
  c.wave_to_power = (c.wave_to_power + c.snapshot[1]) / 2.0;
  c.wave_from_pre = (c.wave_from_pre + c.snapshot[2]) / 2.0;
  for (std::size_t i = 0; i < 5; ++i) c.rails[i] = (c.rails[i] + c.snapshot[3 + i]) / 2.0;

  const double change = rest::largest_change(c.mid, c.last_mid, c.scale);
  std::copy(c.mid.begin(), c.mid.end(), c.last_mid.begin());
  c.rounds += 1;
  if (coarse_debug && rest::report_round(c.rounds)) rest::report_round_line(c.rounds, change);
  if (still > change) {
    c.calm += 1;
    if (static_cast<double>(c.calm) * static_cast<double>(c.ratio) >= 0.2 * rate) c.settled = true;
  } else {
    c.calm = 0;
  }
}

void Amp::rest_enter() {
  if (!coarse) return;
  Coarse& c = *coarse;
  // x0, x1, x2: the fine state now and after each of two more steps with the inputs held.
  rest::get3(pre, power, supply, c.before);
  const auto fine_step = [this] {
    step(pre);
    step(power);
    supply.step_once();
  };
  fine_step();
  rest::get3(pre, power, supply, c.last_mid);
  fine_step();
  pre.scale_waves(c.pre_wave_scale);
  power.scale_waves(c.power_wave_scale);
  rest::get3(pre, power, supply, c.after);
  // before becomes the mean of x0 and x1, and after the mean of x1 and x2: two half-step states
  // one fine step apart, which convert_state then reads.
  rest::mean_of(c.before, c.last_mid, c.before);
  rest::mean_of(c.last_mid, c.after, c.after);

  rest::convert_state(c.before, c.after, c.sigma, c.to_coarse, c.mid);
  rest::set3(c.pre, c.power, c.supply, c.mid);

  // k rescales the link waves from the fine link to the coarse copy's link_r.
  const double k = c.link_r / 100000.0;
  const double v_pre = pre.outputs[pre_link_out], v_power = power.outputs[power_link_out];
  c.wave_to_pre = rest::rescale_wave(v_pre, wave_to_pre, k);
  c.wave_to_power = rest::rescale_wave(v_power, wave_to_power, k);
  c.wave_from_pre = v_pre - wave_to_pre;
  c.rails = rails;
  c.rails_prev = rails;

  c.pending = 0;
  c.rounds = 0;
  c.calm = 0;
  std::copy(c.mid.begin(), c.mid.end(), c.last_mid.begin());
  c.settled = false;
  // last_mid equals mid here, so the first round's change is measured from the entry state.
  coarse_round(c, 1);
}

void Amp::rest_catch_up(uint64_t n) {
  if (!coarse) return;
  Coarse& c = *coarse;
  // Each round of four coarse steps stands for 7·ratio/2 silent samples, truncated: ratio 8 gives
  // 28 and ratio 1 gives 3. Leftover samples wait in pending, and once the copy is settled,
  // samples are used up without running rounds.
  const uint64_t per_round = 7 * static_cast<uint64_t>(c.ratio) / 2;
  c.pending += n;
  if (per_round == 0) {
    // per_round is 0 only for a ratio of 0; the pending samples are then dropped.
    c.pending = 0;
    return;
  }
  while (c.pending >= per_round) {
    c.pending -= per_round;
    if (!c.settled) coarse_round(c, 4);
  }
}

void Amp::rest_wake() {
  if (!coarse) return;
  Coarse& c = *coarse;
  // y0 is kept in `mid` while the second step runs.
  coarse_step(c);
  // before holds the state at the first step's start. It is set aside before the second step
  // overwrites it, then averaged with the second step's start.
  std::copy(c.before.begin(), c.before.end(), c.mid.begin());
  coarse_step(c);
  rest::mean_of(c.mid, c.before, c.before);
  c.pre.scale_waves(1.0 / c.pre_wave_scale);
  c.power.scale_waves(1.0 / c.power_wave_scale);
  rest::get3(c.pre, c.power, c.supply, c.after);

  rest::convert_state(c.before, c.after, c.sigma, c.to_fine, c.mid);
  rest::set3(pre, power, supply, c.mid);

  const double k = 100000.0 / c.link_r;
  wave_to_pre = rest::rescale_wave(c.pre.outputs[pre_link_out], c.wave_to_pre, k);
  wave_to_power = rest::rescale_wave(c.power.outputs[power_link_out], c.wave_to_power, k);
  rails = c.rails;
  // The link downsampler's ring is filled with the copy's last preamp wave, so it restarts from
  // that level rather than from the sound before the rest.
  std::fill(link_os.down_ring.begin(), link_os.down_ring.end(), c.wave_from_pre);
}

}  // namespace tubeverra
