// Building the amplifier: the texts compiled, the supply settled, the output bias found, the
// rectifier replaced by its DC equivalent, the rest-state copies, the cabinet and the DI delay.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

#include "amp/amp.h"
#include "amp/build_settings.h"
#include "amp/cab/cab.h"
#include "amp/circuit/netlist.h"
#include "amp/circuit/split.h"
#include "amp/tube/softplus.h"
#include "amp/tube/tube.h"
#include "amp/voices/netlist_writer.h"
#include "base/convert.h"
#include "base/db.h"
#include "base/numfmt.h"

namespace tubeverra {

namespace {

using verra::err;
using Rails = std::array<double, 5>;

// The first position of n, so a repeated name resolves to its first entry; none when absent.
std::optional<std::size_t> find_name(const std::vector<std::string>& names, std::string_view n) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == n) return i;
  return std::nullopt;
}

// Output names, in the netlist's order.
std::vector<std::string> output_names(const circuit::Netlist& nl) {
  std::vector<std::string> out;
  for (const auto& o : nl.outputs) out.push_back(o.first);
  return out;
}

// What the build carries between its steps.
struct Work {
  double rate = 0;
  voices::Voice voice{};
  split::Parts pre_parts, power_parts;
  // fine_dt is one oversampled step; power_dt equals it or one base-rate step.
  double fine_dt = 0, power_dt = 0;
  Amp amp;  // the index fields are filled as the names are found
  // The five rail currents the supply carries, in the order l1..l5.
  Rails loads{};
  // The mains phase in cycles, kept in [0, 1).
  double phi = 0;
};

// One step of the supply with mains m and the present loads.
void supply_tick(Work& w, circuit::Block& b, double mains) {
  // A block's inputs follow its n_states state values in z.
  b.z[b.n_states + w.amp.supply_mains] = mains;
  for (int r = 0; r < 5; ++r) b.z[b.n_states + w.amp.supply_loads[r]] = w.loads[r];
  step_block(b);
}

Rails rails_of(const Work& w, const circuit::Block& b) {
  Rails v{};
  for (int r = 0; r < 5; ++r) v[r] = b.y[w.amp.supply_rails[r]];
  return v;
}

void advance_phase(Work& w) {
  // The mains run at 60 Hz: each sample adds 60/rate cycles, 0.00125 at 48000 Hz, and the floor
  // keeps the phase below 1.
  const double p = w.phi + 60.0 / w.rate;
  w.phi = p - std::floor(p);
}

Rails supply_run(Work& w, circuit::Block& b, double seconds) {
  // 0.15 s at 48000 Hz runs 7200 ticks; the phase carries on from wherever it stood.
  const std::size_t n = verra::sat_cast<std::size_t>(seconds * w.rate);
  for (std::size_t i = 0; i < n; ++i) {
    supply_tick(w, b, w.voice.supply.mains_peak * std::sin(2.0 * std::numbers::pi * w.phi));
    advance_phase(w);
  }
  return rails_of(w, b);
}

double rail_average(Work& w, circuit::Block& b) {
  // Six whole mains cycles, 4800 samples at 48000 Hz, so the ripple averages out of the first
  // rail.
  const std::size_t n = verra::sat_cast<std::size_t>(w.rate / 60.0 * 6.0);
  double sum = 0;
  for (std::size_t i = 0; i < n; ++i) {
    supply_tick(w, b, w.voice.supply.mains_peak * std::sin(2.0 * std::numbers::pi * w.phi));
    advance_phase(w);
    sum += b.y[w.amp.supply_rails[0]];
  }
  return sum / static_cast<double>(n);
}

struct Idle {
  split::Circuit pre, power;
  double bias;
  Rails loads;
};

verra::Result<double> output_bias(const voices::Voice& voice, const Rails& v) {
  const auto tube = tube::pentode_named(voice.power_tube);
  if (!tube) return err("an unknown output tube");
  // Bisection on the grid voltage in [-150, 0] V for 60 halvings, with the tube evaluated 5 V
  // below the second and first rails. An ip above the idle target moves hi down, otherwise lo
  // moves up, so the search expects ip to rise with g.
  double lo = -150.0, hi = 0.0;
  for (int i = 0; i < 60; ++i) {
    const double g = 0.5 * (lo + hi);
    const double ip = tube->eval(g, v[1] - 5.0, v[0] - 5.0).ip;
    (ip > voice.idle_current ? hi : lo) = g;
  }
  return 0.5 * (lo + hi);
}

verra::Result<Idle> idle_point(const Work& w, const Rails& v) {
  auto bias = output_bias(w.voice, v);
  if (!bias) return err(bias.error());
  // Only the rail inputs are set and every other input stays 0, so each circuit is compiled at
  // rest on the given rails.
  std::vector<double> pin(w.pre_parts.inputs.size(), 0.0);
  pin[w.amp.pre_b4] = v[3];
  pin[w.amp.pre_b5] = v[4];
  auto pre = w.pre_parts.compile(w.fine_dt, pin);
  if (!pre) return err(pre.error());
  std::vector<double> win(w.power_parts.inputs.size(), 0.0);
  win[w.amp.power_b1] = v[0];
  win[w.amp.power_b2] = v[1];
  win[w.amp.power_b3] = v[2];
  if (w.amp.power_bias) win[*w.amp.power_bias] = *bias;
  auto power = w.power_parts.compile(w.power_dt, win);
  if (!power) return err(power.error());
  // Each circuit takes one step, and the five currents are read in the supply's load order:
  // ib1..ib3 from the power circuit, ib4 and ib5 from the preamp.
  step_circuit(*pre);
  step_circuit(*power);
  Idle out{std::move(*pre), std::move(*power), *bias, {}};
  out.loads = {out.power.outputs[w.amp.power_ib1], out.power.outputs[w.amp.power_ib2],
               out.power.outputs[w.amp.power_ib3], out.pre.outputs[w.amp.pre_ib4],
               out.pre.outputs[w.amp.pre_ib5]};
  return out;
}

std::string rail_list(const Rails& r) {
  std::string s = "[";
  for (int i = 0; i < 5; ++i) {
    if (i) s += ", ";
    s += verra::fmt_debug(r[i]);
  }
  return s + "]";
}

void diag(const std::string& line) {
  const std::string l = line + "\n";
  (void)!std::fwrite(l.data(), 1, l.size(), stderr);
}

// Looks the names up in the build's order; the first missing one is the error.
verra::Result<void> find_names(Work& w, const circuit::Netlist& supply) {
  // Inputs and outputs are found in the first list, then the optional bias input, then the power
  // outputs and the supply's names. The first missing name is the error, as "no input link" or "no
  // output b1".
  Amp& a = w.amp;
  const auto in = [](const std::vector<std::string>& names, std::string_view n,
                     std::size_t& slot) -> bool {
    const auto i = find_name(names, n);
    if (i) slot = *i;
    return i.has_value();
  };
  struct Want {
    const std::vector<std::string>* names;
    std::string_view name;
    std::size_t* slot;
    bool input;
  };
  // Want keeps pointers, so these lists must outlive both loops.
  const auto pre_out = w.pre_parts.outputs;
  const auto pow_out = w.power_parts.outputs;
  const auto sup_out = output_names(supply);
  const std::vector<Want> wants = {
      {&w.pre_parts.inputs, "sig", &a.pre_sig, true},
      {&w.pre_parts.inputs, "link", &a.pre_link_in, true},
      {&w.pre_parts.inputs, "b4", &a.pre_b4, true},
      {&w.pre_parts.inputs, "b5", &a.pre_b5, true},
      {&pre_out, "link", &a.pre_link_out, false},
      {&pre_out, "ib4", &a.pre_ib4, false},
      {&pre_out, "ib5", &a.pre_ib5, false},
      {&w.power_parts.inputs, "link", &a.power_link_in, true},
      {&w.power_parts.inputs, "b1", &a.power_b1, true},
      {&w.power_parts.inputs, "b2", &a.power_b2, true},
      {&w.power_parts.inputs, "b3", &a.power_b3, true},
  };
  for (const Want& x : wants)
    if (!in(*x.names, x.name, *x.slot))
      return err(std::string(x.input ? "no input " : "no output ") + std::string(x.name));
  a.power_bias = w.power_parts.input_index();
  const std::vector<Want> more = {
      {&pow_out, "link", &a.power_link_out, false},
      {&pow_out, "ib1", &a.power_ib1, false},
      {&pow_out, "ib2", &a.power_ib2, false},
      {&pow_out, "ib3", &a.power_ib3, false},
      {&pow_out, "cone", &a.power_cone, false},
      {&supply.inputs, "mains", &a.supply_mains, true},
      {&supply.inputs, "l1", &a.supply_loads[0], true},
      {&supply.inputs, "l2", &a.supply_loads[1], true},
      {&supply.inputs, "l3", &a.supply_loads[2], true},
      {&supply.inputs, "l4", &a.supply_loads[3], true},
      {&supply.inputs, "l5", &a.supply_loads[4], true},
      {&sup_out, "b1", &a.supply_rails[0], false},
      {&sup_out, "b2", &a.supply_rails[1], false},
      {&sup_out, "b3", &a.supply_rails[2], false},
      {&sup_out, "b4", &a.supply_rails[3], false},
      {&sup_out, "b5", &a.supply_rails[4], false},
  };
  for (const Want& x : more)
    if (!in(*x.names, x.name, *x.slot))
      return err(std::string(x.input ? "no input " : "no output ") + std::string(x.name));
  return {};
}

// The supply block compiled at dt with mains m and the loads, as a correction pass makes it.
verra::Result<circuit::Block> supply_block(const Work& w, const circuit::Netlist& nl, double dt,
                                           double m) {
  // Every input starts at 0 except the mains and the five loads. The same vector is compiled in
  // and then set as the block's inputs.
  std::vector<double> in(nl.inputs.size(), 0.0);
  in[w.amp.supply_mains] = m;
  for (int r = 0; r < 5; ++r) in[w.amp.supply_loads[r]] = w.loads[r];
  auto b = circuit::Block::compile(nl, dt, in);
  if (!b) return err(b.error());
  b->set_inputs(in);
  return std::move(*b);
}

// The rest state's coarse copy: the three circuits compiled at C samples a step (with
// TUBEVERRA_LINESCALE their cut impedances and link resistor scaled by the step ratios).
verra::Result<rest::Coarse> coarse_copy(const Work& w, const voices::Texts& texts,
                                        const ParamGetter& get, const BuildSettings& env,
                                        const circuit::Netlist& supply_nl, double mains) {
  const Amp& a = w.amp;
  // cdt is C base samples: C = 32 at 48000 Hz is about 0.67 ms.
  const double C = static_cast<double>(env.coarse);
  const double cdt = C / w.rate;
  // With linescale on, the preamp lines and link resistor scale by cdt/fine_dt (128 for C = 32 and
  // F = 4) and the power lines by cdt/power_dt. Otherwise the scales stay 1 and the link keeps
  // LINK_R.
  const double rl = env.linescale ? voices::LINK_R * cdt / w.fine_dt : voices::LINK_R;
  const double sp = env.linescale ? cdt / w.fine_dt : 1.0;
  const double sw = env.linescale ? cdt / w.power_dt : 1.0;
  auto pre_text = split::Parts::scale_lines(texts.preamp_body, sp);
  if (!pre_text) return err(pre_text.error());
  auto pre_parts = split::Parts::parse(*pre_text + voices::link_lines("pre_out", rl), get);
  if (!pre_parts) return err(pre_parts.error());
  auto power_text = split::Parts::scale_lines(texts.power_body, sw);
  if (!power_text) return err(power_text.error());
  auto power_parts = split::Parts::parse(*power_text + voices::link_lines("pi_in", rl), get);
  if (!power_parts) return err(power_parts.error());
  std::vector<double> pin(pre_parts->inputs.size(), 0.0);
  // The copy is compiled on the amp's final rails, bias and loads, so it starts at the same
  // operating point.
  pin[a.pre_b4] = a.rails[3];
  pin[a.pre_b5] = a.rails[4];
  auto pre = pre_parts->compile(cdt, pin);
  if (!pre) return err(pre.error());
  std::vector<double> win(power_parts->inputs.size(), 0.0);
  win[a.power_b1] = a.rails[0];
  win[a.power_b2] = a.rails[1];
  win[a.power_b3] = a.rails[2];
  if (a.power_bias) win[*a.power_bias] = a.bias;
  auto power = power_parts->compile(cdt, win);
  if (!power) return err(power.error());
  std::vector<double> in(supply_nl.inputs.size(), 0.0);
  in[a.supply_mains] = mains;
  for (int r = 0; r < 5; ++r) in[a.supply_loads[r]] = w.loads[r];
  auto supply = circuit::Block::compile(supply_nl, cdt, in);
  if (!supply) return err(supply.error());
  rest::Coarse c(env.coarse, std::move(*pre), std::move(*power), std::move(*supply),
                 cdt / w.fine_dt, cdt / w.power_dt, C);
  // The scales are kept so that rest_enter and rest_wake can rescale the link and circuit waves
  // between the fine and coarse steps.
  c.link_r = rl;
  c.pre_wave_scale = sp;
  c.power_wave_scale = sw;
  return c;
}

// 7. warm-up: the supply run twice, the loads taken from the idle point after each.
verra::Result<Rails> warm_up(Work& w, circuit::Block& block) {
  // The supply runs 0.15 s, takes its loads from the idle point at those rails, then runs 0.25 s
  // more and takes the loads again, so it ends under currents that fit its rails.
  Rails V = supply_run(w, block, 0.15);
  {
    auto idle = idle_point(w, V);
    if (!idle) return err(idle.error());
    w.loads = idle->loads;
  }
  V = supply_run(w, block, 0.25);
  {
    auto idle = idle_point(w, V);
    if (!idle) return err(idle.error());
    w.loads = idle->loads;
  }
  return V;
}

// 8. the supply's output resistance: the resistance the mains-driven supply shows beyond the
// rectifier's and winding's, measured with a step in the first load. V[0] becomes the first
// rail's average.
double added_resistance(Work& w, circuit::Block& block, const ParamGetter& get,
                        const BuildSettings& env, Rails& V) {
  const double A = rail_average(w, block);
  const Rails loads = w.loads;
  // A step of a quarter of the first load plus 10 mA: a 0.1 A load gives a dI of 0.035 A.
  const double dI = 0.25 * loads[0] + 0.01;
  w.loads[0] = loads[0] + dI;
  supply_run(w, block, 0.2);
  const double B = rail_average(w, block);
  // The loads are restored and run for 0.2 s so the block recovers from the step.
  w.loads = loads;
  supply_run(w, block, 0.2);
  // r_ac is the drop per ampere: A = 400 V and B = 393 V with dI = 0.035 A give 200 ohm.
  const double r_ac = (A - B) / dI;
  double I = A / 220000.0;
  for (double l : loads) I += l;
  I = std::fmax(I, 0.000001);
  const double k = voices::rectifier_k(get("amp_sag"));
  const double r_dc = (2.0 / 3.0) * std::pow(I / k, 2.0 / 3.0) / I + w.voice.supply.winding_r;
  const double added = std::fmax(0.0, r_ac - r_dc);
  if (env.loads)
    diag("sag: ac source " + verra::fmt_fixed(r_ac, 1) + " ohm, dc " + verra::fmt_fixed(r_dc, 1) +
         ", added " + verra::fmt_fixed(added, 1));
  // From here on V[0] is the mean rail over six cycles, not one ripple sample.
  V[0] = A;
  return added;
}

// 11. the DC fixed point: the rails down the supply's resistances from the loads, and the loads
// from the idle point at those rails, until the rails stand still.
verra::Result<bool> dc_fixed_point(Work& w, Rails& V) {
  const auto& s = w.voice.supply;
  for (int pass = 0; pass < 16; ++pass) {
    const Rails old = V;
    const Rails& I = w.loads;
    // Each series resistance carries the currents of every later rail: choke_r those of rails
    // 2..5, pi_r those of rails 3..5, pre2_r those of rails 4 and 5, and pre1_r only the last.
    V[1] = V[0] - (I[1] + I[2] + I[3] + I[4]) * s.choke_r;
    V[2] = V[1] - (I[2] + I[3] + I[4]) * s.pi_r;
    V[3] = V[2] - (I[3] + I[4]) * s.pre2_r;
    V[4] = V[3] - I[4] * s.pre1_r;
    auto idle = idle_point(w, V);
    if (!idle) return err(idle.error());
    w.loads = idle->loads;
    double moved = 0.0;
    for (int r = 1; r < 5; ++r) moved = std::fmax(moved, std::fabs(V[r] - old[r]));
    // At most 16 passes, stopping once no rail from 2 to 5 moved by 0.01 V; the result is true
    // whether or not it stopped early.
    if (moved < 0.01) break;
  }
  return true;
}

// 12. the mains correction: the supply block whose first rail meets V[0], and the mains it
// was built with.
struct MainsFit {
  circuit::Block supply;
  double mains;
};
verra::Result<MainsFit> mains_correction(Work& w, const circuit::Netlist& supply_nl, std::size_t N,
                                         const BuildSettings& env, const Rails& V) {
  double m = w.voice.supply.mains_peak, m_used = m;
  std::optional<circuit::Block> final_supply;
  for (int pass = 0; pass < 3; ++pass) {
    // Each pass compiles the DC block at N base samples a step and steps it once.
    auto b = supply_block(w, supply_nl, static_cast<double>(N) / w.rate, m);
    if (!b) return err(b.error());
    step_block(*b);
    const Rails got = rails_of(w, *b);
    if (env.loads)
      diag("mains " + verra::fmt_msg(m) + ": dc rails " + rail_list(got) + " want " + rail_list(V));
    m_used = m;
    // The mains move by the first rail's miss: with a want of 400 and a result of 390, an m of 450
    // becomes 460. m_used is the mains of the last compiled block.
    m = m + V[0] - got[0];
    final_supply = std::move(*b);
  }
  // The loop always runs, so final_supply is set by its last pass.
  return MainsFit{std::move(*final_supply), m_used};
}

// 15. the cabinet's impulse response; 16. the DI delay and the gains.
void cabinet_and_gains(Amp& a, const cab::Cabinet& cabinet, const ParamGetter& get,
                       const BuildSettings& env, std::size_t F, double rate) {
  const auto t0 = std::chrono::steady_clock::now();
  const std::vector<double> ir = cabinet.impulse_response(rate, cab::response_length(rate));
  if (env.timing) {
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    diag("  cab ir " + verra::fmt_fixed(ms, 1) + " ms");
  }
  // L is the oversampler's taps less one, in base samples (65 taps at F = 4 give 16). M is the
  // sound's travel over the mic distance plus 2 cm at 343 m/s: 3 cm at 48000 Hz is 0.05/343 ×
  // 48000, about 7 samples. The DI waits L + M.
  const double L = F > 1 ? static_cast<double>(a.os.taps.size() - 1) / static_cast<double>(F) : 0.0;
  const double M = (get("cab_mic_distance") / 100.0 + 0.02) / 343.0 * rate;
  a.cab = conv::Convolver(ir);
  a.input_gain = verra::db_to_gain(get("pickup_level"));
  const double tight = get("amp_tight");
  if (tight > 1.0) {
    // A one-pole high-pass with t = tan(pi fc / rate): 100 Hz at 48000 Hz gives t ≈ 0.00654, a ≈
    // 0.9935 and b ≈ 0.9870. At 1 Hz or below, no low cut is made.
    const double t = std::tan(std::numbers::pi * tight / rate);
    a.low_cut = LowCut{1.0 / (1.0 + t), (1.0 - t) / (1.0 + t)};
  }
  a.di = std::clamp(get("amp_di"), 0.0, 1.0);
  // clamp passes a NaN through, so it is caught afterwards.
  if (std::isnan(a.di)) a.di = 0.0;
  a.di_delay = sampled::Delay(L + M);
  // Both gains stay 1 here; make sets them from the loudness match.
  a.di_gain = 1.0;
  a.out_gain = 1.0;
  a.level = verra::db_to_gain(get("amp_level"));
}

// 17. the remaining switches.
void remaining_switches(Amp& a, const BuildSettings& env, std::size_t F, double rate) {
  // The seconds of silence before rest, turned into samples and saturated into 32 bits.
  a.rest_after = verra::sat_cast<std::uint32_t>(env.rest_seconds * rate);
  a.coarse_debug = env.coarse_debug;
  a.extrapolate = !env.noex;
  a.still = env.still;
  a.freeze = env.freeze;
  // The link oversampler runs at the same factor F.
  a.link_os = sampled::Oversampler(F);
  a.out_buf = {};
  a.link_buf = {};
  a.silent_run = 0;
  a.resting = false;
  a.fresh = true;
}

}  // namespace

// The steps run in their numbered order; each needs the names, loads, rails or phase that the
// earlier ones left in Work.
verra::Result<Amp> Amp::build(const ParamGetter& get, double rate) {
  // The process-wide device tables are built here, off the sound thread: an amplifier whose trim
  // comes from the cache file plays before anything else has asked for them.
  (void)tube::softplus_table::TABLE();
  (void)tube::softplus_pow_tables::TABLES();
  const BuildSettings env = BuildSettings::from_env();
  Work w;
  w.rate = rate;
  // 1-3. voice, cabinet, oversampling
  const cab::Cabinet cabinet = cab::Cabinet::from_params(get);
  // F = 4 at 48000 Hz gives a fine_dt of about 5.2 µs.
  const std::size_t F = oversampling_factor(env.os, rate);
  w.amp.os = sampled::Oversampler(F);
  w.fine_dt = 1.0 / (static_cast<double>(F) * rate);
  // With powos the power circuit runs at the oversampled step, otherwise at the base rate.
  w.power_dt = env.powos ? w.fine_dt : 1.0 / rate;
  // 4. texts
  const voices::Texts texts = voices::write_texts(get, cabinet, voices::WriterSwitches::from_env());
  w.voice = texts.voice;
  auto pre_parts = split::Parts::parse(texts.preamp, get);
  if (!pre_parts) return err(pre_parts.error());
  w.pre_parts = std::move(*pre_parts);
  auto power_parts = split::Parts::parse(texts.power, get);
  if (!power_parts) return err(power_parts.error());
  w.power_parts = std::move(*power_parts);
  auto ac_supply = circuit::Netlist::parse(texts.supply, get);
  if (!ac_supply) return err(ac_supply.error());
  // 5. names
  if (auto names = find_names(w, *ac_supply); !names) return err(names.error());
  // 6. the supply block
  std::vector<double> sin(ac_supply->inputs.size(), 0.0);
  // The AC block is compiled with the mains input at its peak.
  sin[w.amp.supply_mains] = w.voice.supply.mains_peak;
  auto block = circuit::Block::compile(*ac_supply, 1.0 / rate, sin);
  if (!block) return err(block.error());
  // 7. warm-up
  auto warm = warm_up(w, *block);
  if (!warm) return err(warm.error());
  Rails V = *warm;
  // 8. the supply's output resistance
  const double added = env.acmains ? 0.0 : added_resistance(w, *block, get, env, V);
  // 9. the supply divider
  const std::size_t N = env.acmains ? 1 : supply_divider(env.supdiv, rate);
  // 10. the DC supply text
  circuit::Netlist supply_nl = std::move(*ac_supply);
  // Unless the mains stay AC, the supply is remade from its DC netlist with the measured
  // resistance added to the winding.
  if (!env.acmains) {
    voices::Supply dc = w.voice.supply;
    dc.winding_r += added;
    auto parsed = circuit::Netlist::parse(dc.netlist_as(get("amp_sag"), true), get);
    if (!parsed) return err(parsed.error());
    supply_nl = std::move(*parsed);
  }
  // 11. the DC fixed point
  if (auto fixed = dc_fixed_point(w, V); !fixed) return err(fixed.error());
  // 12. the mains correction
  auto fit = mains_correction(w, supply_nl, N, env, V);
  if (!fit) return err(fit.error());
  const double m_used = fit->mains;
  // 13. the final rails and idle point
  if (env.acmains) {
    // AC mode starts at a quarter cycle, the sine's peak, and runs for 0.5 s; DC mode reads the
    // rails the last correction step left.
    w.phi = 0.25;
    V = supply_run(w, fit->supply, 0.5);
  } else {
    V = rails_of(w, fit->supply);
  }
  auto idle = idle_point(w, V);
  if (!idle) return err(idle.error());

  Amp& a = w.amp;
  a.supply = std::move(fit->supply);
  // mains_dc is set only with the DC supply; coarse_step falls back to the peak otherwise.
  a.mains_dc = env.acmains ? std::nullopt : std::optional<double>(m_used);
  a.mains_peak = w.voice.supply.mains_peak;
  a.mains_phase = w.phi;
  a.supply_div = N;
  a.supply_count = 0;
  a.draw_sum = {};
  a.rails_prev = a.rails_next = a.rails = V;
  a.bias = idle->bias;
  // Both link waves start at the preamp's idle link output.
  a.wave_to_pre = a.wave_to_power = idle->pre.outputs[a.pre_link_out];
  a.pre = std::move(idle->pre);
  a.power = std::move(idle->power);
  a.power_at_base_rate = !env.powos;
  a.rate = rate;

  // 14. the rest-state copies
  if (!env.acmains && N == 1 && !env.norest) {
    // The copy is made only when the DC supply steps every sample and rest is not turned off.
    // Otherwise coarse stays empty and the rest procedures return at once.
    auto coarse = coarse_copy(w, texts, get, env, supply_nl, m_used);
    if (!coarse) return err(coarse.error());
    a.coarse = std::move(*coarse);
  }

  // 15. the cabinet's impulse response; 16. the DI delay and the gains
  cabinet_and_gains(a, cabinet, get, env, F, rate);
  // 17. the remaining switches
  remaining_switches(a, env, F, rate);
  return std::move(w.amp);
}

}  // namespace tubeverra
