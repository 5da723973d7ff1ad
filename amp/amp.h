// The valve amplifier with its speaker cabinet and microphone: preamplifier, power amplifier
// and power supply as compiled circuits stepped sample by sample, the oversamplers, the
// cabinet convolver, the direct-signal blend and the coarse copy that carries the circuits
// through silence. Built for one sample rate; owns everything it holds, so a copy is a deep
// copy that runs independently of the original.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "amp/cab/conv.h"
#include "amp/circuit/block.h"
#include "amp/circuit/rest.h"
#include "amp/circuit/split_circuit.h"
#include "amp/param_getter.h"
#include "amp/sampled/delay.h"
#include "amp/sampled/oversampler.h"
#include "base/result.h"

namespace tubeverra {

// The tight filter ahead of the amplifier: y = (u - x1) a + y1 b.
struct LowCut {
  double a = 0.0;
  double b = 0.0;
  double x1 = 0.0;  // last input
  double y1 = 0.0;  // last output

  double run(double u) {
    const double y = (u - x1) * a + y1 * b;
    x1 = u;
    y1 = y;
    return y;
  }
};

struct Amp {
  sampled::Oversampler os;
  split::Circuit pre;
  split::Circuit power;
  circuit::Block supply;

  // Positions of the named inputs and outputs in each circuit's input and output vectors.
  std::size_t pre_sig = 0, pre_link_in = 0, pre_b4 = 0, pre_b5 = 0;
  std::size_t pre_link_out = 0, pre_ib4 = 0, pre_ib5 = 0;
  std::size_t power_link_in = 0, power_b1 = 0, power_b2 = 0, power_b3 = 0;
  std::optional<std::size_t> power_bias;
  std::size_t power_link_out = 0, power_ib1 = 0, power_ib2 = 0, power_ib3 = 0, power_cone = 0;
  std::size_t supply_mains = 0;
  std::array<std::size_t, 5> supply_loads{};
  std::array<std::size_t, 5> supply_rails{};

  double bias = 0.0;  // volts fed to the power circuit's bias input every step
  conv::Convolver cab;
  std::optional<LowCut> low_cut;
  double input_gain = 1.0;
  double di = 0.0;
  sampled::Delay di_delay;
  double di_gain = 1.0;
  double out_gain = 1.0;
  double level = 1.0;
  double rate = 48000.0;
  std::optional<double> mains_dc;
  double mains_peak = 0.0;
  double mains_phase = 0.0;  // cycles, 0 <= phase < 1
  std::size_t supply_div = 1;
  std::size_t supply_count = 0;
  std::array<double, 5> draw_sum{};
  std::array<double, 5> rails_prev{};
  std::array<double, 5> rails_next{};
  std::array<double, 5> rails{};  // b1..b3 feed the power circuit, b4 and b5 the preamp
  double wave_to_pre = 0.0;
  double wave_to_power = 0.0;
  std::array<double, sampled::Oversampler::MAX_FACTOR> out_buf{};
  std::array<double, sampled::Oversampler::MAX_FACTOR> link_buf{};
  sampled::Oversampler link_os;
  bool power_at_base_rate = true;
  std::optional<rest::Coarse> coarse;
  double still = 0.000001;
  uint32_t silent_run = 0;
  uint32_t rest_after = 0;
  bool resting = false;
  bool fresh = true;
  bool coarse_debug = false;
  bool extrapolate = true;
  bool freeze = false;

  // The amplifier for the parameters, loudness-matched; none when amp_on is below 0.5 or the
  // build fails (the reason is dropped).
  static std::optional<Amp> make(const ParamGetter& get, double sample_rate);
  // The built amplifier before its loudness match, or the build's error text.
  static verra::Result<Amp> build(const ParamGetter& get, double rate);

  // Processes mono samples in place; allocates nothing. A sample that is not a number plays
  // as 0, and no such value reaches the output or the circuits.
  void process(std::span<double> buf);
  // One base-rate sample through the oversampler, the circuits and the supply: the speaker's
  // cone signal before the cabinet.
  double sample(double u);
  // One sample of the power supply for the five rail currents.
  void supply_step(const std::array<double, 5>& draws);

  // ----- the rest state (the copy in `coarse`) -----
  // One coarse step of the copy with zero input.
  void coarse_step(rest::Coarse& copy) const;
  // One round of n >= 1 coarse steps, ending at the mean of the last two states.
  void coarse_round(rest::Coarse& copy, std::size_t n) const;
  // Rest entry: the fine state converted to the coarse time step and loaded into the copy.
  void rest_enter();
  // Catch-up: n silent samples turned into coarse rounds until the copy has settled.
  void rest_catch_up(uint64_t n);
  // Waking: the copy's state converted back to the fine time step and loaded into the circuits.
  void rest_wake();

 private:
  // One step of the preamp with its input sig, and of the power circuit, at the present link
  // waves and rails.
  void step_pre(double sig);
  void step_power();
};

// One sample of a split circuit (begin, phases 0..3, end), its inputs already written.
void step_circuit(split::Circuit& c);
// One sample of a block used on its own, its inputs already written.
void step_block(circuit::Block& b);

}  // namespace tubeverra
