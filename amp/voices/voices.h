// The amplifier's voices: the fixed component values of each circuit, its embedded preamp
// netlist and its power supply.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tubeverra::voices {

// The power supply: a rectifier into a reservoir capacitor at b1, a choke to b2, then three RC
// cells down to b5 (ohms, farads, henries, volts).
struct Supply {
  double mains_peak;
  double winding_r;
  double reservoir_c;
  double choke_l;
  double choke_r;
  double screen_c;
  double pi_r;
  double pi_c;
  double pre2_r;
  double pre2_c;
  double pre1_r;
  double pre1_c;

  // The supply's netlist: with dc false the full-wave rectifier fed by a sine "mains" input; with
  // dc true a single rectifier path, the supply's DC equivalent.
  std::string netlist_as(double sag, bool dc) const;
};

// The rectifier constant for a sag setting (clamped to 0..1): 0.5 for silicon diodes falling
// geometrically to 0.00027 for a soft tube rectifier.
double rectifier_k(double sag);

struct Voice {
  std::optional<std::pair<double, double>> presence;  // (potentiometer ohms, capacitor farads)
  std::string_view pi_tube;
  std::string_view power_tube;
  double pi_plate_a;
  double pi_plate_b;
  double pi_cathode;
  double pi_tail;
  double pi_shunt;      // 0 = none
  double pi_plate_cap;  // 0 = none
  double pi_input_cap;
  double pi_grid;
  double coupling_cap;
  double bias_feed;
  double grid_stopper;
  unsigned tubes_per_side;
  double screen_r;
  double idle_current;
  double ot_impedance;
  double ot_inductance;
  double ot_primary_r;
  double ot_secondary_r;
  double ot_coupling;
  double nfb_r;  // 0 = no feedback
  double nfb_ref;
  std::string_view preamp;  // with "{input_r}" where the input resistor goes
  Supply supply;
};

// The record index (0 Clean, 1 Warm combo, 2 Crunch, 3 High gain, 4 Bass tube) of an amp_voice
// value: rounded half away from zero, clamped to 0..5 (NaN 0); 5 plays the Clean circuit.
std::size_t voice_index(double amp_voice);

// The voice record for amp_voice. High gain's inverter plate capacitor comes from TUBEVERRA_CPP
// (read at every call; unset or unreadable gives 0).
Voice voice_for(double amp_voice);

}  // namespace tubeverra::voices
