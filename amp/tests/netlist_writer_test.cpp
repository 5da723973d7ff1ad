/*
 * Tests check the writer that turns amplifier settings and a cabinet into three netlist texts:
 * preamp, power and supply. voice_index maps the amp_voice knob to a voice. write_texts builds the
 * texts from preamp_body, power_body, link_lines and Supply::netlist_as, which the tests also call
 * directly. Switches come from WriterSwitches fields or from environment variables, which each
 * test sets and unsets around its checks. In the end every voice's texts are parsed back and
 * checked for the names the build looks up.
 */
#include "amp/voices/netlist_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "amp/amp_params.h"
#include "amp/circuit/netlist.h"
#include "amp/circuit/split.h"
#include "amp/number.h"
#include "amp/tests/amp_getter.h"
#include "base/numfmt.h"

namespace tubeverra::voices {
namespace {

// Answers every amplifier row with its default, with overrides.
using testing_support::Getter;

// An 8-ohm speaker in an open box, round values.
cab::Cabinet speaker8() {
  // These round values feed the golden power text: impedance 8 gives spk_re 6.4, and fs 50 with
  // qes 0.5 fixes the motional C and L worked out there.
  cab::Cabinet c;
  c.impedance = 8;
  c.fs = 50;
  c.qms = 5;
  c.qes = 0.5;
  c.alpha = 1.5;
  c.back = 2;
  c.size = 1.2;
  return c;
}

std::vector<std::string> lines_of(const std::string& t) {
  std::vector<std::string> out;
  std::istringstream in(t);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The line whose fields start with `head` (e.g. "R nfb"); empty when none.
std::string find_line(const std::string& text, std::string_view head) {
  // rfind at position 0 is a prefix test. The added space keeps a search for C cbr from matching a
  // C cbr2 line.
  for (const auto& l : lines_of(text))
    if (l.rfind(std::string(head) + " ", 0) == 0) return l;
  return {};
}

// The number in the line's field `field` after an optional "k=" or "z=".
double value_of(const std::string& text, std::string_view head, std::size_t field) {
  const std::string l = find_line(text, head);
  std::istringstream in(l);
  std::string f;
  // Fields count from 0 at the element letter, so field 4 is the value on a two-node line.
  for (std::size_t i = 0; i <= field; ++i) in >> f;
  // A two-character key such as k= or z= is stripped before the number is read.
  if (f.size() > 2 && f[1] == '=') f = f.substr(2);
  // The writer's numbers are plain decimals: no exponent, no suffix.
  EXPECT_EQ(f.find_first_of("eEkKmMunp"), std::string::npos) << l;
  // A field that cannot be read becomes NaN, so any comparison with it fails.
  return parse_decimal(f).value_or(std::numeric_limits<double>::quiet_NaN());
}

TEST(Voices, VoiceChoiceRoundsHalfAwayAndClamps) {
  const struct {
    double v;
    std::size_t index;
  } cases[] = {{0, 0},
               {1, 1},
               {2.49, 2},
               {2.5, 3},
               {4, 4},
               {4.5, 0},
               {5, 0},
               {9, 0},
               {-0.5, 0},
               {-3, 0},
               {std::numeric_limits<double>::quiet_NaN(), 0}};
  // Rounding is half away from zero, so 2.49 gives 2 and 2.5 gives 3. Anything that rounds outside
  // 0 to 4, including -0.5, 4.5 and NaN, falls back to 0.
  for (const auto& c : cases) EXPECT_EQ(voice_index(c.v), c.index) << c.v;

  const cab::Cabinet cab = speaker8();
  const Texts five = write_texts(Getter{{{"amp_voice", 5}}}, cab, {});
  const Texts zero = write_texts(Getter{{{"amp_voice", 0}}}, cab, {});
  // Voice 5 is out of range, so its three texts equal voice 0's.
  EXPECT_EQ(five.preamp, zero.preamp);
  EXPECT_EQ(five.power, zero.power);
  EXPECT_EQ(five.supply, zero.supply);
}

TEST(Voices, InputResistorAndLinkLines) {
  const Voice v = voice_for(0);
  // An input setting of 0.5 gives a 1meg input resistor and anything above it gives 10meg. The
  // {input_r} placeholder never survives into the text.
  EXPECT_NE(preamp_body(v, 0.5).find("R rin in 0 1meg\n"), std::string::npos);
  EXPECT_NE(preamp_body(v, 0.5000001).find("R rin in 0 10meg\n"), std::string::npos);
  EXPECT_EQ(preamp_body(v, 0).find("{input_r}"), std::string::npos);

  // The link block is a resistor of the given value, a current source fed by the link input, and a
  // link output, with a value like 1600000.5 printed in full.
  EXPECT_EQ(link_lines("pre_out", LINK_R),
            "R lk_r pre_out 0 100000\nI lk_i pre_out 0 in=link\nO link pre_out 0\n");
  EXPECT_EQ(link_lines("pi_in", 1600000.5),
            "R lk_r pi_in 0 1600000.5\nI lk_i pi_in 0 in=link\nO link pi_in 0\n");

  const Texts t = write_texts(Getter{}, speaker8(), {});
  const auto pre = lines_of(t.preamp);
  ASSERT_GE(pre.size(), 5u);
  EXPECT_EQ(pre[0], "V vin in 0 in=sig");
  EXPECT_EQ(pre[1], "R rin in 0 1meg");
  // The preamp ends with the three link lines, so the ib5 output is fourth from the end.
  EXPECT_EQ(pre[pre.size() - 4], "O ib5 I(vb5)");
  EXPECT_EQ(pre.back(), "O link pre_out 0");
  // The last 60 characters are exactly the link block: 22 + 23 + 15 characters.
  EXPECT_EQ(t.power.substr(t.power.size() - 60),
            "R lk_r pi_in 0 100000\nI lk_i pi_in 0 in=link\nO link pi_in 0\n");
}

// The whole power text of the Clean voice into an 8-ohm open-back speaker; the computed values
// are worked out by hand from the component values.
TEST(Voices, CleanPowerTextGolden) {
  const Texts t = write_texts(Getter{}, speaker8(), {});
  // ws = 2 pi 50, about 314.16. cm = qes / (Re ws) = 0.5 / 2010.6, about 2.487e-4. lm = 1 / (ws^2
  // cm), about 0.0407.
  const double ws = 2 * std::numbers::pi * 50;
  const double cm = 0.5 / (6.4 * ws);
  const double lm = 1 / (ws * ws * cm);
  // Most values are fixed text; only cm, lm and the feedback resistor, 820 * sqrt(8 / 4), are
  // formatted from doubles.
  const std::string expect = std::string() +
                             "# phase inverter: long-tailed pair\n"
                             "R pi_rs pi_in pi_inx 1\n"
                             "C pi_cin pi_inx pi_ga 0.000000001\n"
                             "R pi_rga pi_ga pi_t 1000000\n"
                             "R pi_rgb pi_gb pi_t 1000000\n"
                             "C pi_cgb pi_gb pi_f 100n\n"
                             "X pi_a pi_pa pi_ga pi_k 12AT7\n"
                             "X pi_b pi_pb pi_gb pi_k 12AT7\n"
                             "R pi_rb pi_k pi_t 470\n"
                             "R pi_rt pi_t pi_f 22000\n"
                             "R pi_ra b3 pi_pa 82000\n"
                             "R pi_rb2 b3 pi_pb 100000\n"
                             "V vb3 b3 0 in=b3\n"
                             "R pi_rf pi_f 0 100\n"
                             "V vbias vbias 0 in=bias\n"
                             "C cc_a pi_pa og_a 0.0000001\n"
                             "R rbf_a og_a vbias 220000\n"
                             "R rst_a og_a g_a 750\n"
                             "X out_a p_a sg_a g_a ok 6L6GC n=2\n"
                             "R rsc_a b2 sg_a 235\n"
                             "C cc_b pi_pb og_b 0.0000001\n"
                             "R rbf_b og_b vbias 220000\n"
                             "R rst_b og_b g_b 750\n"
                             "X out_b p_b sg_b g_b ok 6L6GC n=2\n"
                             "R rsc_b b2 sg_b 235\n"
                             "R rk_out ok 0 0.1\n"
                             "V vb1 b1 0 in=b1\n"
                             "V vb2 b2 0 in=b2\n"
                             "R ot_rpa p_a ot_pa 35\n"
                             "R ot_rpb p_b ot_pb 35\n"
                             "K ot ot_pa b1 3 b1 ot_pb 3 ot_s ot_sb 0.048 k=0.9995\n"
                             "R ot_rs ot_sb 0 0.2\n"
                             "R ot_loss p_a p_b 16000\n"
                             "R ot_core p_a p_b 80000\n"
                             "R snub_r p_a snub_x 1200\n"
                             "C snub_c snub_x p_b 0.0000000085\n"
                             "R spk_re ot_s spk1 6.4\n"
                             "L spk_l1 spk1 spk2 0.00015\n"
                             "L spk_l2 spk2 spk3 0.0007\n"
                             "R spk_r2 spk2 spk3 10\n"
                             "R spk_res spk3 0 64\n"
                             "C spk_cm spk3 0 " +
                             verra::fmt_msg(cm) +
                             "\n"
                             "L spk_lc spk3 0 " +
                             verra::fmt_msg(lm) +
                             "\n"
                             "O cone spk3 0\n"
                             "R nfb ot_s pi_f " +
                             verra::fmt_msg(820 * std::sqrt(2.0)) +
                             "\n"
                             "O ib1 I(vb1)\nO ib2 I(vb2)\nO ib3 I(vb3)\nO spk ot_s 0\nO pa p_a 0\n"
                             "R lk_r pi_in 0 100000\nI lk_i pi_in 0 in=link\nO link pi_in 0\n";
  EXPECT_EQ(t.power, expect);
  // The motional branch resonates at fs: Lm Cm = 1 / (2 pi fs)^2.
  const double l = value_of(t.power, "L spk_lc", 4), c = value_of(t.power, "C spk_cm", 4);
  // 1 / (2 pi sqrt(L C)) must give back fs = 50.
  EXPECT_NEAR(1 / (2 * std::numbers::pi * std::sqrt(l * c)), 50.0, 1e-9);
  // The electrical Q of the driver: Re Cm ws = qes.
  EXPECT_NEAR(6.4 * c * ws, 0.5, 1e-12);
}

// A 16-ohm cabinet: the secondary, its resistance, the speaker and the feedback follow Z.
TEST(Voices, ImpedanceFollowsTheCabinet) {
  cab::Cabinet cab = speaker8();
  cab.impedance = 16;
  const Texts t = write_texts(Getter{}, cab, {});
  // Going from 8 to 16 ohms doubles the secondary 0.048 to 0.096, ot_rs 0.2 to 0.4, spk_re 6.4 to
  // 12.8 (0.8 Z), spk_l1 and spk_r2.
  EXPECT_EQ(find_line(t.power, "K ot"), "K ot ot_pa b1 3 b1 ot_pb 3 ot_s ot_sb 0.096 k=0.9995");
  EXPECT_EQ(find_line(t.power, "R ot_rs"), "R ot_rs ot_sb 0 0.4");
  EXPECT_EQ(find_line(t.power, "R nfb"), "R nfb ot_s pi_f 1640");  // 820 x sqrt(16 / 4)
  EXPECT_EQ(find_line(t.power, "R spk_re"), "R spk_re ot_s spk1 12.8");
  EXPECT_EQ(find_line(t.power, "L spk_l1"), "L spk_l1 spk1 spk2 0.0003");
  EXPECT_EQ(find_line(t.power, "R spk_r2"), "R spk_r2 spk2 spk3 20");
  // The turns ratio squared equals the impedance ratio: Ls / (Lp) = Z / Zp.
  EXPECT_DOUBLE_EQ(value_of(t.power, "K ot", 10) / 12.0, 16.0 / 2000.0);

  WriterSwitches dummy;
  // With dummy set, a resistor equal to Z replaces the speaker lines and the cone output moves to
  // ot_s.
  dummy.dummy = true;
  const std::string p = power_body(voice_for(0), cab, dummy);
  EXPECT_EQ(find_line(p, "R dummy"), "R dummy ot_s 0 16");
  EXPECT_EQ(find_line(p, "O cone"), "O cone ot_s 0");
  EXPECT_EQ(find_line(p, "R spk_re"), "");
}

TEST(Voices, WarmComboAndBassTubeOutputStage) {
  // Voices 1 and 4 share this output stage: n=1, a 1-ohm grid stopper, a 470 screen resistor, a
  // 47p plate capacitor, and a presence pot in place of pi_rf. Their feedback scales as sqrt(Z /
  // 2), not sqrt(Z / 4).
  for (double v : {1.0, 4.0}) {
    const Texts t = write_texts(Getter{{{"amp_voice", v}}}, speaker8(), {});
    EXPECT_EQ(find_line(t.power, "X out_a"), "X out_a p_a sg_a g_a ok 6L6GC n=1");
    EXPECT_EQ(find_line(t.power, "R rst_b"), "R rst_b og_b g_b 1");
    EXPECT_EQ(find_line(t.power, "R rsc_a"), "R rsc_a b2 sg_a 470");
    EXPECT_EQ(find_line(t.power, "C pi_cpp"), "C pi_cpp pi_pa pi_pb 0.000000000047");
    EXPECT_EQ(find_line(t.power, "P pres"), "P pres pi_f prw 0 5000 lin knob=amp_presence");
    EXPECT_EQ(find_line(t.power, "C pres_c"), "C pres_c prw 0 0.0000001");
    EXPECT_EQ(find_line(t.power, "R pi_rf"), "");
    EXPECT_EQ(find_line(t.power, "R nfb"), "R nfb ot_s pi_f 54000");  // 27000 x sqrt(8 / 2)
  }
  const Texts bass = write_texts(Getter{{{"amp_voice", 4}}}, speaker8(), {});
  // find_line matches C cbr by prefix plus a space, so a C cbr2 line never answers for it.
  EXPECT_EQ(find_line(bass.preamp, "X v1a"), "X v1a p1 g1 k1 12AY7");
  EXPECT_EQ(find_line(bass.preamp, "C cbr2"), "");
  EXPECT_EQ(find_line(bass.preamp, "C cbr"), "C cbr vt vw 100p knob=amp_bright");
  // The bass preamp puts a 10meg resistor from b4 to ground between the two supply sources.
  EXPECT_NE(bass.preamp.find("V vb4 b4 0 in=b4\nR rb5 b4 0 10meg\nV vb5 b5 0 in=b5\n"),
            std::string::npos);
  const Texts warm = write_texts(Getter{{{"amp_voice", 1}}}, speaker8(), {});
  EXPECT_EQ(find_line(warm.preamp, "C cbr2"), "C cbr2 vt vw 400p knob=amp_bright");
  EXPECT_EQ(find_line(warm.preamp, "C cbr"), "C cbr vt vw 100p");
  EXPECT_EQ(find_line(warm.preamp, "X v1b"), "X v1b p1 g1 k1 12AY7");
  // Otherwise the two texts are the same, line for line.
  EXPECT_EQ(lines_of(bass.preamp).size(), lines_of(warm.preamp).size());
}

TEST(Voices, PlateCapacitorOnlyOnHighGain) {
  // The variable is cleared first so an outside setting cannot leak in. It changes the plate
  // capacitor only on voice 3, voice 2 keeps 47p either way, and a negative value adds none.
  unsetenv("TUBEVERRA_CPP");
  EXPECT_EQ(find_line(write_texts(Getter{{{"amp_voice", 3}}}, speaker8(), {}).power, "C pi_cpp"),
            "");
  setenv("TUBEVERRA_CPP", "1e-10", 1);
  EXPECT_EQ(find_line(write_texts(Getter{{{"amp_voice", 3}}}, speaker8(), {}).power, "C pi_cpp"),
            "C pi_cpp pi_pa pi_pb 0.0000000001");
  EXPECT_EQ(find_line(write_texts(Getter{{{"amp_voice", 2}}}, speaker8(), {}).power, "C pi_cpp"),
            "C pi_cpp pi_pa pi_pb 0.000000000047");
  setenv("TUBEVERRA_CPP", "-1", 1);
  EXPECT_EQ(find_line(write_texts(Getter{{{"amp_voice", 3}}}, speaker8(), {}).power, "C pi_cpp"),
            "");
  unsetenv("TUBEVERRA_CPP");
}

TEST(Voices, BoxAndSwitches) {
  cab::Cabinet cab = speaker8();
  const Voice v = voice_for(2);
  // An open back of 2 with alpha 1.5 writes no box line.
  EXPECT_EQ(find_line(power_body(v, cab, {}), "L spk_box"), "");
  cab.back = 1;
  cab.alpha = 0;
  const double ws = 2 * std::numbers::pi * 50;
  const double lm = 1 / (ws * ws * (0.5 / (6.4 * ws)));
  // With back 1 and alpha 0 the box inductance is lm * 1.2 / 0.6; with back 3 and alpha 2 it is lm
  // * 1.2 / 2.
  EXPECT_DOUBLE_EQ(value_of(power_body(v, cab, {}), "L spk_box", 4), lm * 1.2 / 0.6);
  cab.back = 3;
  cab.alpha = 2;
  EXPECT_DOUBLE_EQ(value_of(power_body(v, cab, {}), "L spk_box", 4), lm * 1.2 / 2);

  // powsplit cuts each grid coupling path with a 100k T element and makes the coupling capacitors
  // 22n, and the feedback gets a 47000 resistor and its own cut. pirs sets pi_rs, spkrd adds a
  // speaker-side resistor, and the grid stopper becomes 2800.
  WriterSwitches sw;
  sw.powsplit = true;
  sw.pirs = 470;
  sw.spkrd = 3;
  std::string p = power_body(v, cab, sw);
  EXPECT_EQ(find_line(p, "R pi_rs"), "R pi_rs pi_in pi_inx 470");
  EXPECT_NE(p.find("T cut_a ogx_a og_a z=100k\nC cc_a pi_pa ogx_a 0.000000022\n"),
            std::string::npos);
  EXPECT_NE(p.find("T cut_b ogx_b og_b z=100k\nC cc_b pi_pb ogx_b 0.000000022\n"),
            std::string::npos);
  EXPECT_NE(p.find("R nfb ot_s nfx 47000\nT cut_f nfx pi_f z=47000\n"), std::string::npos);
  EXPECT_EQ(find_line(p, "R spk_rd"), "R spk_rd ot_s spk2 3");
  EXPECT_EQ(find_line(p, "R rst_a"), "R rst_a og_a g_a 2800");
  // nonfb removes the feedback resistor and its cut together.
  sw.nonfb = true;
  p = power_body(v, cab, sw);
  EXPECT_EQ(find_line(p, "R nfb"), "");
  EXPECT_EQ(find_line(p, "T cut_f"), "");

  setenv("TUBEVERRA_PIRS", "x", 1);
  setenv("TUBEVERRA_SPKRD", "2.5", 1);
  setenv("TUBEVERRA_DUMMY", "", 1);
  // An unreadable PIRS falls back to 1.0, SPKRD is read as 2.5, and DUMMY counts as on even when
  // empty. POWSPLIT is unset, so powsplit stays off.
  const WriterSwitches env = WriterSwitches::from_env();
  EXPECT_EQ(env.pirs, 1.0);
  EXPECT_EQ(env.spkrd, 2.5);
  EXPECT_TRUE(env.dummy);
  EXPECT_FALSE(env.powsplit);
  unsetenv("TUBEVERRA_PIRS");
  unsetenv("TUBEVERRA_SPKRD");
  unsetenv("TUBEVERRA_DUMMY");
}

TEST(Voices, SupplyText) {
  const Supply s = voice_for(0).supply;
  // rectifier_k moves geometrically from 0.5 at 0 to 0.00027 at 1: at 0.4 this is 0.5 * (0.00027 /
  // 0.5)^0.4, about 0.02466. Inputs below 0 clamp to 0.5 and inputs above 1 clamp to 0.00027.
  const double k = 0.5 * std::pow(0.00027 / 0.5, 0.4);
  EXPECT_NEAR(rectifier_k(0.4), k, 1e-15);
  EXPECT_NEAR(rectifier_k(0.4), 0.02466, 5e-6);
  EXPECT_EQ(rectifier_k(-1), 0.5);
  EXPECT_NEAR(rectifier_k(3), 0.00027, 1e-15);
  const std::string ks = verra::fmt_msg(rectifier_k(0.4));
  // The full-wave text feeds the mains input through two opposed sources and two diodes into b1. A
  // filter ladder runs down to b5, with a load current input and an output at each of the five
  // nodes.
  EXPECT_EQ(s.netlist_as(0.4, false),
            "V vm1 m1 0 in=mains\n"
            "V vm2 0 m2 in=mains\n"
            "R rw2 m2 h2 8\n"
            "D d2 h2 b1 k=" +
                ks +
                "\n"
                "R rw1 m1 h1 8\n"
                "D d1 h1 b1 k=" +
                ks +
                "\n"
                "C cres b1 0 0.000035\n"
                "L lch b1 lc 4\n"
                "R rch lc b2 80\n"
                "C cscr b2 0 0.00002\n"
                "R rpi b2 b3 1000\n"
                "C cpi b3 0 0.00002\n"
                "R rp2 b3 b4 4700\n"
                "C cp2 b4 0 0.00002\n"
                "R rp1 b4 b5 1\n"
                "C cp1 b5 0 0.000001\n"
                "R bleed b1 0 220k\n"
                "I l1 0 b1 in=l1\nI l2 0 b2 in=l2\nI l3 0 b3 in=l3\nI l4 0 b4 in=l4\n"
                "I l5 0 b5 in=l5\n"
                "O b1 b1 0\nO b2 b2 0\nO b3 b3 0\nO b4 b4 0\nO b5 b5 0\n");
  Supply choke = s;
  choke.choke_l = 0;
  choke.winding_r = 8.25;
  // With true, the second mains source and diode are left out. A setting of 0 gives k=0.5, a choke
  // of 0 is written as 0.001, and winding_r is written as given.
  const std::string dc = choke.netlist_as(0, true);
  EXPECT_EQ(dc.find("vm2"), std::string::npos);
  EXPECT_EQ(dc.find("d2"), std::string::npos);
  EXPECT_NE(dc.find("R rw1 m1 h1 8.25\nD d1 h1 b1 k=0.5\n"), std::string::npos);
  EXPECT_NE(dc.find("L lch b1 lc 0.001\n"), std::string::npos);
}

// Every voice's texts read and offer the names the build looks up.
TEST(Voices, TextsParseAndOfferTheirNames) {
  // Voice 5 is included so the fallback texts are parsed as well.
  for (int voice = 0; voice <= 5; ++voice) {
    SCOPED_TRACE(voice);
    const Texts t = write_texts(Getter{{{"amp_voice", voice}}}, speaker8(), {});
    // Preamp and power are parsed through split::Parts and the supply through Netlist::parse.
    // Getter{} gives defaults for the knob lines.
    auto pre = split::Parts::parse(t.preamp, Getter{});
    auto pow = split::Parts::parse(t.power, Getter{});
    auto sup = circuit::Netlist::parse(t.supply, Getter{});
    ASSERT_TRUE(pre.ok()) << pre.error();
    ASSERT_TRUE(pow.ok()) << pow.error();
    ASSERT_TRUE(sup.ok()) << sup.error();
    auto has = [](const std::vector<std::string>& names, std::string_view n) {
      for (const auto& x : names)
        if (x == n) return true;
      return false;
    };
    for (auto n : {"sig", "link", "b4", "b5"}) EXPECT_TRUE(has(pre->inputs, n)) << n;
    for (auto n : {"link", "ib4", "ib5"}) EXPECT_TRUE(has(pre->outputs, n)) << n;
    for (auto n : {"link", "b1", "b2", "b3", "bias"}) EXPECT_TRUE(has(pow->inputs, n)) << n;
    for (auto n : {"link", "ib1", "ib2", "ib3", "cone"}) EXPECT_TRUE(has(pow->outputs, n)) << n;
    // The supply's inputs and outputs are checked for exact order, not just presence.
    EXPECT_EQ(sup->inputs, (std::vector<std::string>{"mains", "l1", "l2", "l3", "l4", "l5"}));
    std::vector<std::string> outs;
    for (const auto& o : sup->outputs) outs.push_back(o.first);
    EXPECT_EQ(outs, (std::vector<std::string>{"b1", "b2", "b3", "b4", "b5"}));
  }
}

}  // namespace
}  // namespace tubeverra::voices
