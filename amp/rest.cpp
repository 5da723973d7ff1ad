// The rest state: the coarse copy, its flat state, the coarse step and round, and the three
// procedures that carry the circuits into the copy, through the silence and back.
#include "amp/rest.h"

#include <cmath>

#include "amp/amp.h"
#include "amp/rest_math.h"
#include "base/result.h"

namespace tubeverra {

namespace rest {

std::size_t flat_len(const circuit::Block& supply, const split::Circuit& pre,
                     const split::Circuit& power) {
  return supply.n_states + pre.state_len() + power.state_len();
}

void get3(const split::Circuit& pre, const split::Circuit& power, const circuit::Block& supply,
          std::span<double> dst) {
  const std::size_t ns = supply.n_states, np = pre.state_len();
  VERRA_ASSERT(dst.size() >= ns + np + power.state_len());
  for (std::size_t i = 0; i < ns; ++i) dst[i] = supply.z[i];
  pre.state_into(dst.subspan(ns, np));
  power.state_into(dst.subspan(ns + np, power.state_len()));
}

// Only the first n_states entries of supply.z are states; the entries after them are the supply's
// mains and load inputs, which set3 leaves alone.
void set3(split::Circuit& pre, split::Circuit& power, circuit::Block& supply,
          std::span<const double> src) {
  const std::size_t ns = supply.n_states, np = pre.state_len();
  VERRA_ASSERT(src.size() >= ns + np + power.state_len());
  for (std::size_t i = 0; i < ns; ++i) supply.z[i] = src[i];
  pre.state_set(src.subspan(ns, np));
  power.state_set(src.subspan(ns + np, power.state_len()));
}

// The supply's slice of sigma and scale comes from its state_sign and state_scale, and each
// circuit fills its own slice. step_factors then turns sigma and the three ratios into each
// state's factors to and from the coarse step. link_r and the wave scales keep their defaults
// here.
Coarse Coarse::make(std::uint64_t ratio, split::Circuit pre, split::Circuit power,
                    circuit::Block supply, double r_pre, double r_power, double r_supply) {
  Coarse c;
  c.supply = std::move(supply);
  c.pre = std::move(pre);
  c.power = std::move(power);
  const std::size_t ns = c.supply.n_states, np = c.pre.state_len(), nw = c.power.state_len();
  const std::size_t n = ns + np + nw;
  c.sigma.assign(n, 0.0);
  c.scale.assign(n, 1.0);
  for (std::size_t i = 0; i < ns; ++i) {
    c.sigma[i] = c.supply.state_sign[i];
    c.scale[i] = c.supply.state_scale[i];
  }
  c.pre.state_sigma_into(std::span<double>(c.sigma).subspan(ns, np));
  c.power.state_sigma_into(std::span<double>(c.sigma).subspan(ns + np, nw));
  c.pre.state_scale_into(std::span<double>(c.scale).subspan(ns, np));
  c.power.state_scale_into(std::span<double>(c.scale).subspan(ns + np, nw));
  c.to_coarse.assign(n, 1.0);
  c.to_fine.assign(n, 1.0);
  step_factors(c.sigma, ns, np, r_supply, r_pre, r_power, c.to_coarse, c.to_fine);
  c.before.assign(n, 0.0);
  c.after.assign(n, 0.0);
  c.mid.assign(n, 0.0);
  c.last_mid.assign(n, 0.0);
  c.ratio = ratio;
  return c;
}

}  // namespace rest

namespace {

void get_fine(const Amp& a, std::span<double> dst) { rest::get3(a.pre, a.power, a.supply, dst); }

}  // namespace

// One coarse step of all three circuits with no input signal, bracketed by the flat states before
// and after. The rails fed in are extrapolated along their last coarse step: with extrapolate on
// and ratio 8, e = 7/8, so a rail that rose by 1 over that step is fed 0.875 above its latest
// value.
void Amp::coarse_step(rest::Coarse& c) const {
  rest::get3(c.pre, c.power, c.supply, c.before);
  const double C = static_cast<double>(c.ratio);
  const double e = extrapolate ? (C - 1.0) / C : 0.0;
  std::array<double, 5> ex{};
  for (int r = 0; r < 5; ++r) ex[r] = c.rails[r] + (c.rails[r] - c.rails_prev[r]) * e;
  c.pre.inputs[pre_sig] = 0.0;
  c.pre.inputs[pre_link_in] = 2.0 * c.wave_to_pre / c.link_r;
  c.pre.inputs[pre_b4] = ex[3];
  c.pre.inputs[pre_b5] = ex[4];
  step_circuit(c.pre);
  c.power.inputs[power_link_in] = 2.0 * c.wave_to_power / c.link_r;
  c.power.inputs[power_b1] = ex[0];
  c.power.inputs[power_b2] = ex[1];
  c.power.inputs[power_b3] = ex[2];
  if (power_bias) c.power.inputs[*power_bias] = bias;
  step_circuit(c.power);
  // d is taken before wave_to_pre is overwritten, and the new wave_to_pre uses the old
  // wave_to_power, so both waves come from the previous step alone.
  const double d = c.pre.outputs[pre_link_out] - c.wave_to_pre;
  c.wave_to_pre = c.power.outputs[power_link_out] - c.wave_to_power;
  c.wave_to_power = d;
  c.wave_from_pre = d;
  circuit::Block& s = c.supply;
  s.z[s.n_states + supply_mains] = mains_dc ? *mains_dc : mains_peak;
  const double loads[5] = {c.power.outputs[power_ib1], c.power.outputs[power_ib2],
                           c.power.outputs[power_ib3], c.pre.outputs[pre_ib4],
                           c.pre.outputs[pre_ib5]};
  for (int r = 0; r < 5; ++r) s.z[s.n_states + supply_loads[r]] = loads[r];
  step_block(s);
  c.rails_prev = c.rails;
  for (int r = 0; r < 5; ++r) c.rails[r] = s.y[supply_rails[r]];
  rest::get3(c.pre, c.power, c.supply, c.after);
}

// Runs n coarse steps with the last one bracketed. snapshot keeps the waves and rails from before
// that step, and afterwards the state is set to mean_of its values before and after the step,
// while waves and rails are halved between the two. n = 1 runs only the bracketed step.
void Amp::coarse_round(rest::Coarse& c, std::uint64_t n) const {
  for (std::uint64_t i = 1; i < n; ++i) coarse_step(c);
  c.snapshot = {c.wave_to_pre, c.wave_to_power, c.wave_from_pre, c.rails[0],
                c.rails[1],    c.rails[2],      c.rails[3],      c.rails[4]};
  coarse_step(c);
  rest::mean_of(c.before, c.after, c.mid);
  rest::set3(c.pre, c.power, c.supply, c.mid);
  c.wave_to_pre = 0.5 * (c.wave_to_pre + c.snapshot[0]);
  c.wave_to_power = 0.5 * (c.wave_to_power + c.snapshot[1]);
  c.wave_from_pre = 0.5 * (c.wave_from_pre + c.snapshot[2]);
  for (int r = 0; r < 5; ++r) c.rails[r] = 0.5 * (c.rails[r] + c.snapshot[3 + r]);
  const double change = rest::largest_change(c.mid, c.last_mid, c.scale);
  c.last_mid = c.mid;
  ++c.rounds;
  if (coarse_debug && rest::report_round(c.rounds)) rest::report_round_line(c.rounds, change);
  // calm counts rounds in a row that moved less than still, and settled needs them to cover 0.2 s:
  // at 48 kHz and ratio 8 that is 0.2 x 48000 / 8 = 1200 rounds. A NaN change fails the test and
  // resets calm.
  if (still > change) {
    ++c.calm;
    if (static_cast<double>(c.calm) * static_cast<double>(c.ratio) >= 0.2 * rate) c.settled = true;
  } else {
    c.calm = 0;
  }
}

// Hands the fine circuits to the coarse copy. Two more fine steps give x0, x1 and x2, and the
// means of x0 with x1 and of x1 with x2 are converted with to_coarse into the coarse state. The
// waves are rescaled by k = link_r / 100000, which is 16 for link_r 1600000.
void Amp::rest_entry() {
  rest::Coarse& c = *coarse;
  get_fine(*this, c.before);  // x0
  step_circuit(pre);
  step_circuit(power);
  step_block(supply);
  get_fine(*this, c.last_mid);  // x1
  step_circuit(pre);
  step_circuit(power);
  step_block(supply);
  // The cut waves are scaled before x2 is read, so x2 holds them at the coarse scale.
  pre.scale_waves(c.pre_wave_scale);
  power.scale_waves(c.power_wave_scale);
  get_fine(*this, c.after);  // x2
  rest::mean_of(c.before, c.last_mid, c.before);
  rest::mean_of(c.last_mid, c.after, c.after);
  rest::convert_state(c.before, c.after, c.sigma, c.to_coarse, c.mid);
  rest::set3(c.pre, c.power, c.supply, c.mid);
  const double k = c.link_r / 100000.0;
  const double v_pre = pre.outputs[pre_link_out], v_power = power.outputs[power_link_out];
  c.wave_to_pre = rest::rescale_wave(v_pre, wave_to_pre, k);
  c.wave_to_power = rest::rescale_wave(v_power, wave_to_power, k);
  c.wave_from_pre = v_pre - wave_to_pre;
  c.rails = rails;
  c.rails_prev = rails;
  c.pending = c.rounds = c.calm = 0;
  c.last_mid = c.mid;
  c.settled = false;
  coarse_round(c, 1);
}

// pending carries silence between calls, and every 7 x ratio / 2 samples pays for one round of
// four coarse steps, which is 28 samples at ratio 8. Once the copy is settled, pending is still
// drained but no rounds run.
void Amp::catch_up(std::uint64_t n) {
  rest::Coarse& c = *coarse;
  const std::uint64_t per_round = 7 * c.ratio / 2;
  c.pending += n;
  while (c.pending >= per_round) {
    c.pending -= per_round;
    if (!c.settled) coarse_round(c, 4);
  }
}

// Hands the coarse state back. Two coarse steps give y0, y1 and y2, and the mean of y0 with y1,
// together with y2 with its waves unscaled, is converted with to_fine into the fine circuits. The
// waves are rescaled by 100000 / link_r.
void Amp::wake() {
  rest::Coarse& c = *coarse;
  coarse_step(c);
  c.mid = c.before;  // y0
  coarse_step(c);
  rest::mean_of(c.mid, c.before, c.before);
  c.pre.scale_waves(1.0 / c.pre_wave_scale);
  c.power.scale_waves(1.0 / c.power_wave_scale);
  rest::get3(c.pre, c.power, c.supply, c.after);  // y2
  rest::convert_state(c.before, c.after, c.sigma, c.to_fine, c.mid);
  rest::set3(pre, power, supply, c.mid);
  const double k = 100000.0 / c.link_r;
  wave_to_pre = rest::rescale_wave(c.pre.outputs[pre_link_out], c.wave_to_pre, k);
  wave_to_power = rest::rescale_wave(c.power.outputs[power_link_out], c.wave_to_power, k);
  rails = c.rails;
  // The link downsampler's history is filled with the last preamp wave, replacing the samples from
  // before the rest.
  std::fill(link_os.down_ring.begin(), link_os.down_ring.end(), c.wave_from_pre);
}

}  // namespace tubeverra
