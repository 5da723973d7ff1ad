/*
 * Builds the record of each amplifier voice: four embedded preamp netlist texts and one derived
 * from them, the component values of the phase inverter, power stage and output transformer, and a
 * supply description that writes its own netlist. voice_index turns the continuous amp_voice
 * parameter into one of five record slots, and voice_for assembles the matching record. The Warm
 * and Crunch families start from presence_voice's shared fields and differ through a flag. Voice
 * holds string_views, so every preamp text it points at is a constant or a function-local static
 * that outlives any record. rectifier_k maps the sag setting to the diode constant that
 * Supply::netlist_as writes into each rectifier line.
 */
#include "amp/voices/voices.h"

#include <algorithm>
#include <cmath>

#include "amp/env_numbers.h"
#include "amp/netlist_lines.h"
#include "base/convert.h"

namespace tubeverra::voices {

namespace {

// Every preamp text shares one frame: a signal input at in with the {input_r} placeholder on rin,
// the master potentiometer ending at pre_out, rails b4 and b5 driven from inputs, and the currents
// of vb4 and vb5 exposed as outputs ib4 and ib5.
constexpr std::string_view CLEAN_PREAMP =
    "V vin in 0 in=sig\n"
    "R rin in 0 {input_r}\n"
    "R rs1 in g1 34k\n"
    "X v1a p1 g1 k1 12AX7\n"
    "R rp1 b5 p1 100k\n"
    "R rk1 k1 0 1.5k\n"
    "C ck1 k1 0 25u\n"
    "C ct p1 tt 250p\n"
    "P treb tt tout tb 250k log knob=amp_treble\n"
    "R slope p1 ta 100k\n"
    "C cbass ta tb 100n\n"
    "C cmid ta tc 47n\n"
    "P bass tb tc tc 250k log knob=amp_bass\n"
    "P mid tc tm 0 10k log knob=amp_middle\n"
    "R midr tm 0 1\n"
    "P vol tout vw 0 1M log knob=amp_gain\n"
    "C cbr tout vw 120p knob=amp_bright\n"
    "X v1b p2 vw k2 12AX7\n"
    "R rp2 b5 p2 100k\n"
    "R rk2 k2 0 820\n"
    "C ck2 k2 0 25u\n"
    "C cc2 p2 mx 47n\n"
    "R mix1 mx m 220k\n"
    "R mix2 m vib 220k\n"
    "R vibr vib 0 30k\n"
    "P master m pre_out 0 1M log knob=amp_master\n"
    "V vb4 b4 0 in=b4\n"
    "R rb4 b4 0 10meg\n"
    "V vb5 b5 0 in=b5\n"
    "O ib4 I(vb4)\n"
    "O ib5 I(vb5)\n";

// bass_tube_preamp edits this text by exact substring, so changing any of the three lines it looks
// for here also changes the Bass tube voice.
constexpr std::string_view WARM_PREAMP =
    "V vin in 0 in=sig\n"
    "R rin in 0 {input_r}\n"
    "R rs1 in g1 34k\n"
    "X v1b p1 g1 k1 12AY7\n"
    "R rp1 b4 p1 100k\n"
    "R rk1 k1 0 820\n"
    "C ck1 k1 0 250u\n"
    "C cc1 p1 vt 20n\n"
    "P vol vt vw 0 1M log knob=amp_gain\n"
    "C cbr vt vw 100p\n"
    "C cbr2 vt vw 400p knob=amp_bright\n"
    "R mix1 vw g2 270k\n"
    "R mixn g2 0 270k\n"
    "X v2a p2 g2 k2 12AX7\n"
    "R rp2 b4 p2 100k\n"
    "R rk2 k2 0 820\n"
    "X v2b b4 p2 k3 12AX7\n"
    "R rk3 k3 0 100k\n"
    "C ct k3 tt 250p\n"
    "P treb tt tout tb 250k lin knob=amp_treble\n"
    "R slope k3 ta 56k\n"
    "C cbass ta tb 20n\n"
    "C cmid ta tc 20n\n"
    "P bass tb tc tc 1M log knob=amp_bass\n"
    "P mid tc tm 0 25k lin knob=amp_middle\n"
    "R midr tm 0 1\n"
    "P master tout pre_out 0 1M log knob=amp_master\n"
    "V vb4 b4 0 in=b4\n"
    "V vb5 b5 0 in=b5\n"
    "R rb5x b5 0 10meg\n"
    "O ib4 I(vb4)\n"
    "O ib5 I(vb5)\n";

// Warm combo with its first triode named v1a, one bright capacitor on the switch and a bleeder
// on b4.
const std::string& bass_tube_preamp() {
  // Built once on the first call and kept for the program's life, so the string_view that
  // warm(true) stores in Voice.preamp stays valid.
  static const std::string text = [] {
    std::string t(WARM_PREAMP);
    const auto swap = [&t](std::string_view from, std::string_view to) {
      // Each from pattern must occur in WARM_PREAMP exactly as written; only its first occurrence
      // is replaced.
      t.replace(t.find(from), from.size(), to);
    };
    swap("X v1b p1 g1 k1 12AY7\n", "X v1a p1 g1 k1 12AY7\n");
    // Folds the fixed 100p and the switched 400p bright capacitors into one 100p capacitor that
    // carries the amp_bright knob.
    swap("C cbr vt vw 100p\nC cbr2 vt vw 400p knob=amp_bright\n",
         "C cbr vt vw 100p knob=amp_bright\n");
    swap("V vb4 b4 0 in=b4\n", "V vb4 b4 0 in=b4\nR rb5 b4 0 10meg\n");
    return t;
  }();
  return text;
}

constexpr std::string_view CRUNCH_PREAMP =
    "V vin in 0 in=sig\n"
    "R rin in 0 {input_r}\n"
    "R rs1 in g1 68k\n"
    "# first stage\n"
    "X v1b p1 g1 k1 12AX7\n"
    "R rp1 b5 p1 100k\n"
    "R rk1 k1 0 2.7k\n"
    "C ck1 k1 0 0.68u\n"
    "C cc1 p1 vt 2.2n\n"
    "# volume and bright capacitor\n"
    "P vol vt vw 0 1M log knob=amp_gain\n"
    "C cbr vt vw 5n knob=amp_bright\n"
    "R mix1 vw g2 470k\n"
    "C mixc vw g2 500p\n"
    "R mixn g2 0 470k\n"
    "T cut1 g2 g2x z=220k\n"
    "# second stage and cathode follower\n"
    "X v2a p2 g2x k2 12AX7\n"
    "R rp2 b4 p2 100k\n"
    "R rk2 k2 0 820\n"
    "C ck2 k2 0 0.68u\n"
    "T cut2 p2 p2x z=47k\n"
    "X v2b b4 p2x k3 12AX7\n"
    "R rk3 k3 0 100k\n"
    "# tone stack\n"
    "C ct k3 tt 500p\n"
    "P treb tt tout tb 250k lin knob=amp_treble\n"
    "R slope k3 ta 33k\n"
    "C cbass ta tb 22n\n"
    "C cmid ta tc 22n\n"
    "P bass tb tc tc 1M log knob=amp_bass\n"
    "P mid tc tm 0 25k lin knob=amp_middle\n"
    "R midr tm 0 1\n"
    "P master tout pre_out 0 1M log knob=amp_master\n"
    "# rails\n"
    "V vb4 b4 0 in=b4\n"
    "V vb5 b5 0 in=b5\n"
    "O ib4 I(vb4)\n"
    "O ib5 I(vb5)\n";

constexpr std::string_view HIGH_GAIN_PREAMP =
    "V vin in 0 in=sig\n"
    "R rin in 0 {input_r}\n"
    "R rs1 in g1 68k\n"
    "# first stage\n"
    "X v1a p1 g1 k1 12AX7\n"
    "R rp1 b5 p1 100k\n"
    "R rk1 k1 0 2.7k\n"
    "C ck1 k1 0 0.68u\n"
    "C cc1 p1 m1 22n\n"
    "R mix1 m1 vt 470k\n"
    "C mixc1 m1 vt 470p\n"
    "# gain control and bright capacitor\n"
    "P gain vt vw 0 1M log knob=amp_gain\n"
    "C cbr vt vw 1n knob=amp_bright\n"
    "# second stage\n"
    "X v1b p2 vw k2 12AX7\n"
    "R rp2 b5 p2 100k\n"
    "R rk2 k2 0 10k\n"
    "C cc2 p2 m2 22n\n"
    "R mix2 m2 gx 470k\n"
    "C mixc2 m2 gx 470p\n"
    "R rgx gx 0 1meg\n"
    "T cut2 gx gxx z=220k\n"
    "# third stage, small cathode bypass\n"
    "X v3 px gxx kx 12AX7\n"
    "R rpx b5 px 100k\n"
    "R rkx kx 0 1.5k\n"
    "C ckx kx 0 0.22u\n"
    "C ccx px m3 22n\n"
    "R mix3 m3 g3 470k\n"
    "C mixc3 m3 g3 470p\n"
    "R rg3 g3 0 470k\n"
    "T cut3 g3 g3x z=220k\n"
    "# fourth stage and cathode follower\n"
    "X v2a p3 g3x k3 12AX7\n"
    "R rp3 b4 p3 100k\n"
    "R rk3 k3 0 820\n"
    "T cut4 p3 p3x z=47k\n"
    "X v2b b4 p3x k4 12AX7\n"
    "R rk4 k4 0 100k\n"
    "# tone stack\n"
    "C ct k4 tt 470p\n"
    "P treb tt tout tb 220k lin knob=amp_treble\n"
    "R slope k4 ta 33k\n"
    "C cbass ta tb 22n\n"
    "C cmid ta tc 22n\n"
    "P bass tb tc tc 1M log knob=amp_bass\n"
    "P mid tc tm 0 22k lin knob=amp_middle\n"
    "R midr tm 0 1\n"
    "P master tout pre_out 0 1M log knob=amp_master\n"
    "# rails\n"
    "V vb4 b4 0 in=b4\n"
    "V vb5 b5 0 in=b5\n"
    "O ib4 I(vb4)\n"
    "O ib5 I(vb5)\n";

// Fields in declaration order: mains peak, winding resistance, reservoir, choke inductance and
// resistance, screen capacitor, then the inverter, second and first preamp RC cells. The last cell
// of 1 ohm in Clean and Warm leaves b5 practically equal to b4.
constexpr Supply CLEAN_SUPPLY{475, 8, 35e-6, 4, 80, 20e-6, 1000, 20e-6, 4700, 20e-6, 1, 1e-6};
constexpr Supply WARM_SUPPLY{460, 20, 40e-6, 4, 100, 20e-6, 4700, 20e-6, 10000, 8e-6, 1, 1e-6};
// Crunch and High gain differ only in the mains peak (500 against 510) and the inverter cell
// resistor (18000 against 10000).
constexpr Supply CRUNCH_SUPPLY{500,   10,    50e-6, 3,     110,   50e-6,
                               18000, 50e-6, 10000, 50e-6, 10000, 50e-6};
constexpr Supply HIGH_GAIN_SUPPLY{510,   10,    50e-6, 3,     110,   50e-6,
                                  10000, 50e-6, 10000, 50e-6, 10000, 50e-6};

// The only voice without a presence network and with a 12AT7 inverter; every field is set
// explicitly.
Voice clean() {
  Voice v{};
  v.presence = std::nullopt;
  v.pi_tube = "12AT7";
  v.power_tube = "6L6GC";
  v.pi_plate_a = 82000;
  v.pi_plate_b = 100000;
  v.pi_cathode = 470;
  v.pi_tail = 22000;
  v.pi_shunt = 100;
  v.pi_plate_cap = 0;
  v.pi_input_cap = 1e-9;
  v.pi_grid = 1e6;
  v.coupling_cap = 100e-9;
  v.bias_feed = 220000;
  v.grid_stopper = 1500;
  v.tubes_per_side = 2;
  v.screen_r = 470;
  v.idle_current = 0.035;
  v.ot_impedance = 2000;
  v.ot_inductance = 12;
  v.ot_primary_r = 70;
  v.ot_secondary_r = 0.2;
  v.ot_coupling = 0.9995;
  v.nfb_r = 820;
  v.nfb_ref = 4;
  v.preamp = CLEAN_PREAMP;
  v.supply = CLEAN_SUPPLY;
  return v;
}

// The fields the four voices with a presence network share.
Voice presence_voice() {
  // Starts from a value-initialised record, so the fields left to warm and crunch_like read as
  // zero until those functions set them; each of the two sets all of the remaining fields.
  Voice v{};
  v.presence = std::make_pair(5000.0, 100e-9);
  v.pi_tube = "12AX7";
  v.pi_plate_a = 82000;
  v.pi_plate_b = 100000;
  v.pi_cathode = 470;
  v.pi_tail = 10000;
  v.pi_grid = 1e6;
  v.bias_feed = 220000;
  v.ot_coupling = 0.9995;
  return v;
}

// bass_tube changes only the preamp text; the power stage and supply stay the Warm combo's, with
// one output tube per side.
Voice warm(bool bass_tube) {
  Voice v = presence_voice();
  v.power_tube = "6L6GC";
  v.pi_shunt = 0;
  v.pi_plate_cap = 0.047e-9;
  v.pi_input_cap = 20e-9;
  v.coupling_cap = 100e-9;
  v.grid_stopper = 0;
  v.tubes_per_side = 1;
  v.screen_r = 470;
  v.idle_current = 0.04;
  v.ot_impedance = 4200;
  v.ot_inductance = 20;
  v.ot_primary_r = 120;
  v.ot_secondary_r = 0.3;
  v.nfb_r = 27000;
  v.nfb_ref = 2;
  // The bass text must be the static from bass_tube_preamp for this view to stay valid after the
  // call.
  v.preamp = bass_tube ? std::string_view(bass_tube_preamp()) : WARM_PREAMP;
  v.supply = WARM_SUPPLY;
  return v;
}

// high_gain selects Crunch or High gain, which share the output tubes, transformer and grid
// stopper but differ in inverter shunt and plate capacitor, idle current, feedback resistor and
// reference, preamp and supply.
Voice crunch_like(bool high_gain) {
  Voice v = presence_voice();
  v.power_tube = "EL34";
  v.pi_shunt = high_gain ? 4700 : 0;
  v.pi_plate_cap = high_gain ? env_float("TUBEVERRA_CPP").value_or(0.0) : 0.047e-9;
  v.pi_input_cap = 22e-9;
  v.coupling_cap = 22e-9;
  v.grid_stopper = 5600;
  v.tubes_per_side = 2;
  v.screen_r = 1000;
  v.idle_current = high_gain ? 0.04 : 0.038;
  v.ot_impedance = 1700;
  v.ot_inductance = 15;
  v.ot_primary_r = 90;
  v.ot_secondary_r = 0.25;
  v.nfb_r = high_gain ? 100000 : 47000;
  v.nfb_ref = high_gain ? 16 : 8;
  v.preamp = high_gain ? HIGH_GAIN_PREAMP : CRUNCH_PREAMP;
  v.supply = high_gain ? HIGH_GAIN_SUPPLY : CRUNCH_SUPPLY;
  return v;
}

}  // namespace

// Clamping bounds k between 0.5 at s = 0 and about 0.00027 at s = 1; s = 0.5 gives 0.5·e^(−3.76) ≈
// 0.0116, the geometric midpoint, so equal sag steps scale k by equal factors.
double rectifier_k(double sag) {
  const double s = std::clamp(sag, 0.0, 1.0);
  return 0.5 * std::exp(-7.523941418405954 * s);
}

std::string Supply::netlist_as(double sag, bool dc) const {
  // A NaN sag clamps to NaN; read it as silicon diodes.
  const double k = rectifier_k(std::isnan(sag) ? 0.0 : sag);
  std::string t;
  t += "V vm1 m1 0 in=mains\n";
  if (!dc) {
    // The second source is wired from 0 to m2, opposite to vm1, so d2 conducts on the other half
    // of the mains cycle and both diodes together feed b1 full wave.
    t += "V vm2 0 m2 in=mains\n";
    value_line(t, "R rw2 m2 h2 ", winding_r);
    value_line(t, "D d2 h2 b1 k=", k);
  }
  value_line(t, "R rw1 m1 h1 ", winding_r);
  value_line(t, "D d1 h1 b1 k=", k);
  value_line(t, "C cres b1 0 ", reservoir_c);
  // An inductance at or below zero is raised to 1 mH, so the choke line always carries a positive
  // value.
  value_line(t, "L lch b1 lc ", std::max(choke_l, 0.001));
  value_line(t, "R rch lc b2 ", choke_r);
  value_line(t, "C cscr b2 0 ", screen_c);
  value_line(t, "R rpi b2 b3 ", pi_r);
  value_line(t, "C cpi b3 0 ", pi_c);
  value_line(t, "R rp2 b3 b4 ", pre2_r);
  value_line(t, "C cp2 b4 0 ", pre2_c);
  value_line(t, "R rp1 b4 b5 ", pre1_r);
  value_line(t, "C cp1 b5 0 ", pre1_c);
  // The 220k bleeder across the reservoir is the same for every voice.
  t += "R bleed b1 0 220k\n";
  // Each rail b1..b5 gets an external current input l1..l5, then a voltage output named after the
  // node.
  for (int n = 1; n <= 5; ++n) {
    const std::string r = std::to_string(n);
    t += "I l" + r + " 0 b" + r + " in=l" + r + "\n";
  }
  for (int n = 1; n <= 5; ++n) {
    const std::string r = std::to_string(n);
    t += "O b" + r + " b" + r + " 0\n";
  }
  return t;
}

// Examples: 2.5 rounds to 3 (High gain), 1.49 to 1, −0.6 to −1, which clamps to 0, and 9 clamps to
// 5, which maps back to 0.
std::size_t voice_index(double amp_voice) {
  const long v = verra::sat_cast<long>(verra::round_half_away(amp_voice));
  const long c = std::clamp(v, 0L, 5L);
  return c == 5 ? 0 : static_cast<std::size_t>(c);
}

// The cases must follow voice_index's order: slot 4 is Warm with the bass-tube preamp, not a
// separate power stage.
Voice voice_for(double amp_voice) {
  switch (voice_index(amp_voice)) {
    case 1: return warm(false);
    case 2: return crunch_like(false);
    case 3: return crunch_like(true);
    case 4: return warm(true);
    default: return clean();
  }
}

}  // namespace tubeverra::voices
