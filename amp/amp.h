// The valve amplifier with its speaker cabinet and microphone: built for one sample rate from
// a parameter getter, it processes mono 64-bit samples in place. A copy is a deep copy.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "amp/amp_params.h"
#include "amp/block.h"
#include "amp/conv.h"
#include "amp/delay.h"
#include "amp/oversampler.h"
#include "amp/param_getter.h"
#include "amp/rest.h"
#include "amp/split_circuit.h"
#include "base/result.h"

namespace tubeverra {

// The tight filter ahead of the amplifier: a first-order high-pass and its state.
struct LowCut {
  double a, b;
  double x1 = 0.0, y1 = 0.0;

  double run(double u) {
    const double y = (u - x1) * a + y1 * b;
    x1 = u;
    y1 = y;
    return y;
  }
};

struct Amp {
  dsp::Oversampler os;
  split::Circuit pre;
  split::Circuit power;
  circuit::Block supply;
  std::size_t pre_sig = 0, pre_link_in = 0, pre_b4 = 0, pre_b5 = 0;
  std::size_t pre_link_out = 0, pre_ib4 = 0, pre_ib5 = 0;
  std::size_t power_link_in = 0, power_b1 = 0, power_b2 = 0, power_b3 = 0;
  std::optional<std::size_t> power_bias;
  std::size_t power_link_out = 0, power_ib1 = 0, power_ib2 = 0, power_ib3 = 0, power_cone = 0;
  std::size_t supply_mains = 0;
  std::array<std::size_t, 5> supply_loads{};
  std::array<std::size_t, 5> supply_rails{};
  double bias = 0.0;
  conv::Convolver cab;
  std::optional<LowCut> low_cut;
  double input_gain = 1.0;
  double di = 0.0;
  dsp::Delay di_delay;
  double di_gain = 1.0;
  double out_gain = 1.0;
  double level = 1.0;
  double rate = 48000.0;
  std::optional<double> mains_dc;
  double mains_peak = 0.0;
  double mains_phase = 0.0;
  std::size_t supply_div = 1;
  std::size_t supply_count = 0;
  std::array<double, 5> draw_sum{};
  std::array<double, 5> rails_prev{}, rails_next{}, rails{};
  double wave_to_pre = 0.0, wave_to_power = 0.0;
  std::array<double, dsp::Oversampler::MAX_FACTOR> out_buf{}, link_buf{};
  dsp::Oversampler link_os;
  bool power_at_base_rate = true;
  std::optional<rest::Coarse> coarse;
  double still = 0.000001;
  std::uint32_t silent_run = 0;
  std::uint32_t rest_after = 0;
  bool resting = false;
  bool fresh = true;
  bool coarse_debug = false, extrapolate = true, freeze = false;

  // The amplifier for the parameters, loudness-matched; none when amp_on is below 0.5 or the
  // build fails (the reason is dropped).
  static std::optional<Amp> make(const ParamGetter& get, double sample_rate);
  // The built amplifier before its loudness match, or the build's error text.
  static verra::Result<Amp> build(const ParamGetter& get, double rate);

  // Processes mono samples in place; allocates nothing.
  void process(std::span<double> buf);
  // One base-rate sample through the oversampler, the circuits and the supply: the speaker's
  // cone signal before the cabinet.
  double sample(double u);
  // One sample of the power supply for the five rail currents.
  void supply_step(const std::array<double, 5>& draws);

  // The rest state (the coarse copy must be present).
  void coarse_step(rest::Coarse& c) const;
  void coarse_round(rest::Coarse& c, std::uint64_t n) const;
  void rest_entry();
  void catch_up(std::uint64_t n);
  void wake();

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
