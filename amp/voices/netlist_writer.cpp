/*
 * Writes an amplifier voice's circuit as netlist text. The preamp body is the voice's template
 * with its input resistor filled in. The power body is built line by line from the voice's values,
 * the cabinet and the switches, and each body gets link lines at its output node. write_texts
 * produces preamp, power and supply in that order, and WriterSwitches reads its switches from
 * environment variables.
 */
#include "amp/voices/netlist_writer.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "amp/env.h"
#include "amp/env_numbers.h"
#include "amp/netlist_lines.h"

namespace tubeverra::voices {

namespace {

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  // The search resumes after the inserted text, so a replacement containing the pattern is not
  // rescanned.
  while ((at = s.find(from, at)) != std::string::npos) {
    s.replace(at, from.size(), to);
    at += to.size();
  }
}

// One side of the output stage; side is "a" or "b".
void output_side(std::string& t, const Voice& v, std::string_view side, std::string_view plate,
                 bool powsplit) {
  const std::string s(side);
  // The tubes of a side are one X element with n=, so the stopper and screen resistors are divided
  // by n.
  const double n = static_cast<double>(v.tubes_per_side);
  if (powsplit) {
    // With powsplit the coupling capacitor feeds an extra node ogx_, joined to og_ through a T
    // element.
    t += "T cut_" + s + " ogx_" + s + " og_" + s + " z=100k\n";
    value_line(t, "C cc_" + s + " " + std::string(plate) + " ogx_" + s + " ", v.coupling_cap);
  } else {
    value_line(t, "C cc_" + s + " " + std::string(plate) + " og_" + s + " ", v.coupling_cap);
  }
  value_line(t, "R rbf_" + s + " og_" + s + " vbias ", v.bias_feed);
  // Floored at 1 ohm: a zero stopper still gives a 1-ohm resistor, while 1.5k over 2 tubes gives
  // 750.
  value_line(t, "R rst_" + s + " og_" + s + " g_" + s + " ", std::max(1.0, v.grid_stopper / n));
  t += "X out_" + s + " p_" + s + " sg_" + s + " g_" + s + " ok " + std::string(v.power_tube) +
       " n=" + std::to_string(v.tubes_per_side) + "\n";
  value_line(t, "R rsc_" + s + " b2 sg_" + s + " ", v.screen_r / n);
}

void speaker(std::string& t, const cab::Cabinet& cab, const WriterSwitches& sw) {
  const double z = cab.impedance;
  // Values are scaled from an 8-ohm driver: a 16-ohm cabinet gives s = 2 and re = 12.8 ohm.
  const double s = z / 8.0;
  const double ws = 2.0 * std::numbers::pi * cab.fs;
  const double re = 6.4 * s;
  const double cm = cab.qes / (re * ws);
  // cm and lm resonate at the cabinet's fs, since lm cm = 1/ws^2.
  const double lm = 1.0 / (ws * ws * cm);
  value_line(t, "R spk_re ot_s spk1 ", re);
  value_line(t, "L spk_l1 spk1 spk2 ", 0.00015 * s);
  value_line(t, "L spk_l2 spk2 spk3 ", 0.0007 * s);
  value_line(t, "R spk_r2 spk2 spk3 ", 10.0 * s);
  value_line(t, "R spk_res spk3 0 ", cab.qms * re / cab.qes);
  value_line(t, "C spk_cm spk3 0 ", cm);
  value_line(t, "L spk_lc spk3 0 ", lm);
  t += "O cone spk3 0\n";
  // Present only when TUBEVERRA_SPKRD is set, scaled like the other speaker values.
  if (sw.spkrd) value_line(t, "R spk_rd ot_s spk2 ", s * *sw.spkrd);
  // alpha is floored at 0.6, so the box inductance is at most lm * size / 0.6.
  if (cab.back == 1 || cab.back == 3)
    value_line(t, "L spk_box spk3 0 ", lm * cab.size / std::max(cab.alpha, 0.6));
}

}  // namespace

WriterSwitches WriterSwitches::from_env() {
  WriterSwitches sw;
  // An unset TUBEVERRA_PIRS gives a 1-ohm series resistor.
  sw.pirs = env_float("TUBEVERRA_PIRS").value_or(1.0);
  sw.powsplit = env_present("TUBEVERRA_POWSPLIT");
  sw.dummy = env_present("TUBEVERRA_DUMMY");
  sw.spkrd = env_float("TUBEVERRA_SPKRD");
  sw.nonfb = env_present("TUBEVERRA_NONFB");
  return sw;
}

// The same link lines end both sections: at pre_out for the preamp and at pi_in for the power
// body.
std::string link_lines(std::string_view node, double r) {
  const std::string n(node);
  std::string t;
  value_line(t, "R lk_r " + n + " 0 ", r);
  t += "I lk_i " + n + " 0 in=link\n";
  t += "O link " + n + " 0\n";
  return t;
}

std::string preamp_body(const Voice& voice, double amp_input) {
  std::string t(voice.preamp);
  // amp_input above 0.5 selects the 10meg input resistor, otherwise 1meg.
  replace_all(t, "{input_r}", amp_input > 0.5 ? "10meg" : "1meg");
  return t;
}

std::string power_body(const Voice& v, const cab::Cabinet& cab, const WriterSwitches& sw) {
  std::string t;
  // a. the phase inverter
  t += "# phase inverter: long-tailed pair\n";
  value_line(t, "R pi_rs pi_in pi_inx ", sw.pirs);
  value_line(t, "C pi_cin pi_inx pi_ga ", v.pi_input_cap);
  value_line(t, "R pi_rga pi_ga pi_t ", v.pi_grid);
  value_line(t, "R pi_rgb pi_gb pi_t ", v.pi_grid);
  t += "C pi_cgb pi_gb pi_f 100n\n";
  t += "X pi_a pi_pa pi_ga pi_k " + std::string(v.pi_tube) + "\n";
  t += "X pi_b pi_pb pi_gb pi_k " + std::string(v.pi_tube) + "\n";
  value_line(t, "R pi_rb pi_k pi_t ", v.pi_cathode);
  value_line(t, "R pi_rt pi_t pi_f ", v.pi_tail);
  value_line(t, "R pi_ra b3 pi_pa ", v.pi_plate_a);
  value_line(t, "R pi_rb2 b3 pi_pb ", v.pi_plate_b);
  t += "V vb3 b3 0 in=b3\n";
  // b-e. shunt, plate capacitor, presence, bias source
  if (v.pi_shunt > 0) value_line(t, "R pi_rf pi_f 0 ", v.pi_shunt);
  // A zero or negative shunt or plate-cap value leaves that component out.
  if (v.pi_plate_cap > 0) value_line(t, "C pi_cpp pi_pa pi_pb ", v.pi_plate_cap);
  if (v.presence) {
    // The presence pair gives the pot's value and the capacitor from its wiper to ground.
    value_line(t, "P pres pi_f prw 0 ", v.presence->first, " lin knob=amp_presence");
    value_line(t, "C pres_c prw 0 ", v.presence->second);
  }
  t += "V vbias vbias 0 in=bias\n";
  // f-h. the output tubes
  output_side(t, v, "a", "pi_pa", sw.powsplit);
  output_side(t, v, "b", "pi_pb", sw.powsplit);
  // Both sides share the cathode node ok.
  t += "R rk_out ok 0 0.1\n";
  t += "V vb1 b1 0 in=b1\n";
  t += "V vb2 b2 0 in=b2\n";
  // i. the output transformer
  const double z = cab.impedance;
  const double zp = v.ot_impedance;
  value_line(t, "R ot_rpa p_a ot_pa ", v.ot_primary_r / 2.0);
  value_line(t, "R ot_rpb p_b ot_pb ", v.ot_primary_r / 2.0);
  // Each primary half gets a quarter of the total primary inductance, both halves meeting at b1.
  // The secondary inductance scales by the impedance ratio: 8 ohm against 4000 ohm gives one
  // 500th.
  const std::string half = verra::fmt_msg(v.ot_inductance / 4.0);
  t += "K ot ot_pa b1 " + half + " b1 ot_pb " + half + " ot_s ot_sb " +
       verra::fmt_msg(v.ot_inductance * z / zp) + " k=" + verra::fmt_msg(v.ot_coupling) + "\n";
  value_line(t, "R ot_rs ot_sb 0 ", v.ot_secondary_r * z / 8.0);
  // Loss, core and snubber parts scale with the primary impedance; zp = 4000 gives a 4.25 nF
  // snubber capacitor.
  value_line(t, "R ot_loss p_a p_b ", 8.0 * zp);
  value_line(t, "R ot_core p_a p_b ", 40.0 * zp);
  value_line(t, "R snub_r p_a snub_x ", 0.6 * zp);
  value_line(t, "C snub_c snub_x p_b ", 0.000017 / zp);
  // j. the load
  if (sw.dummy) {
    // The dummy load keeps the probe name cone, so the outputs are the same with either load.
    value_line(t, "R dummy ot_s 0 ", z);
    t += "O cone ot_s 0\n";
  } else {
    speaker(t, cab, sw);
  }
  // k. the negative feedback
  if (v.nfb_r > 0 && !sw.nonfb) {
    // Feedback resistance scales with sqrt(z/nfb_ref): 47k at reference 8 into 16 ohm gives about
    // 66.5k.
    const double r = v.nfb_r * std::sqrt(z / v.nfb_ref);
    if (sw.powsplit) {
      value_line(t, "R nfb ot_s nfx ", r);
      // With powsplit the feedback passes a T element whose z equals the feedback resistance.
      value_line(t, "T cut_f nfx pi_f z=", r);
    } else {
      value_line(t, "R nfb ot_s pi_f ", r);
    }
  }
  // l. the fixed tail
  t += "O ib1 I(vb1)\nO ib2 I(vb2)\nO ib3 I(vb3)\nO spk ot_s 0\nO pa p_a 0\n";
  return t;
}

Texts write_texts(const ParamGetter& get, const cab::Cabinet& cab, const WriterSwitches& sw) {
  // The voice is filled first, because every body below reads out.voice.
  Texts out{voice_for(get("amp_voice")), {}, {}, {}, {}, {}};
  out.preamp_body = preamp_body(out.voice, get("amp_input"));
  out.preamp = out.preamp_body + link_lines("pre_out", LINK_R);
  out.power_body = power_body(out.voice, cab, sw);
  out.power = out.power_body + link_lines("pi_in", LINK_R);
  out.supply = out.voice.supply.netlist_as(get("amp_sag"), false);
  return out;
}

}  // namespace tubeverra::voices
