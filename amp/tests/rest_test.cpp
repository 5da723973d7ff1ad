#include "amp/circuit/rest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "amp/amp.h"
#include "amp/circuit/netlist.h"
#include "amp/circuit/split.h"
#include "testing/alloc_hook.h"

namespace tubeverra {
namespace {

const ParamGetter kNoKnobs = [](std::string_view) { return 0.0; };

// A small linear amplifier with the amplifier's wiring: a supply of five rails from one RC
// filter, a preamp and a power stage each cut once, joined by the 100 kOhm link.
constexpr const char* kSupply =
    "V vm m 0 in=mains\nR rs m r 100\nC cs r 0 100u\n"
    "I l1 0 r in=l1\nI l2 0 r in=l2\nI l3 0 r in=l3\nI l4 0 r in=l4\nI l5 0 r in=l5\n"
    "O b1 r 0\nO b2 r 0\nO b3 r 0\nO b4 r 0\nO b5 r 0\n";

std::string preamp(double link_r) {
  return "V vs s 0 in=sig\nC cin s g 10n\nR rg g 0 100k\nR ra g a 10k\nC ca a 0 10n\n"
         "V vb4 b4 0 in=b4\nR rb4 b4 a 200k\nV vb5 b5 0 in=b5\nR rb5 b5 a2 400k\n"
         "T t1 a a2 z=10k\nR rpo a2 pre_out 47k\n"
         "R lk_r pre_out 0 " +
         std::to_string(link_r) +
         "\nI lk_i pre_out 0 in=link\n"
         "O link pre_out 0\nO ib4 I(vb4)\nO ib5 I(vb5)\n";
}

std::string power(double link_r) {
  return "R lk_r pi_in 0 " + std::to_string(link_r) +
         "\nI lk_i pi_in 0 in=link\n"
         "C cp pi_in q 47n\nR rq q 0 220k\nT t2 q q2 z=22k\nR rq2 q2 cone 1k\n"
         "L lspk cone x 10m\nR rspk x 0 8\nV vb1 b1 0 in=b1\nR rb1 b1 q 1meg\n"
         "V vb2 b2 0 in=b2\nR rb2 b2 q2 2meg\nV vb3 b3 0 in=b3\nR rb3 b3 cone 100k\n"
         "O link pi_in 0\nO ib1 I(vb1)\nO ib2 I(vb2)\nO ib3 I(vb3)\nO cone cone 0\n";
}

std::size_t pos(const std::vector<std::string>& names, const std::string& name) {
  const auto it = std::find(names.begin(), names.end(), name);
  EXPECT_NE(it, names.end()) << name;
  return static_cast<std::size_t>(it - names.begin());
}

split::Circuit circuit(const std::string& text, double dt, double rail) {
  auto parts = split::Parts::parse(text, kNoKnobs);
  EXPECT_TRUE(parts.ok()) << (parts.ok() ? "" : parts.error());
  std::vector<double> in(parts->inputs.size(), 0.0);
  for (std::size_t i = 0; i < in.size(); ++i)
    if (parts->inputs[i][0] == 'b') in[i] = rail;
  auto c = parts->compile(dt, in);
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  return std::move(*c);
}

circuit::Block supply_block(double dt, double mains) {
  auto nl = circuit::Netlist::parse(kSupply, kNoKnobs);
  EXPECT_TRUE(nl.ok());
  std::vector<double> in(nl->inputs.size(), 0.0);
  in[0] = mains;
  auto b = circuit::Block::compile(*nl, dt, in);
  EXPECT_TRUE(b.ok()) << (b.ok() ? "" : b.error());
  return std::move(*b);
}

constexpr double kRate = 48000.0;
constexpr std::size_t kRatio = 16;

// The amplifier's circuits as a build leaves them: compiled with the supply at `start` volts,
// and a coarse copy at 16 times the step.
Amp make_amp(double start, double mains) {
  Amp amp;
  amp.rate = kRate;
  const double dt = 1.0 / kRate, cdt = kRatio / kRate;
  amp.pre = circuit(preamp(100000), dt, start);
  amp.power = circuit(power(100000), dt, start);
  amp.supply = supply_block(dt, start);
  auto pp = split::Parts::parse(preamp(100000), kNoKnobs);
  auto wp = split::Parts::parse(power(100000), kNoKnobs);
  amp.pre_sig = pos(pp->inputs, "sig");
  amp.pre_link_in = pos(pp->inputs, "link");
  amp.pre_b4 = pos(pp->inputs, "b4");
  amp.pre_b5 = pos(pp->inputs, "b5");
  amp.pre_link_out = pos(pp->outputs, "link");
  amp.pre_ib4 = pos(pp->outputs, "ib4");
  amp.pre_ib5 = pos(pp->outputs, "ib5");
  amp.power_link_in = pos(wp->inputs, "link");
  amp.power_b1 = pos(wp->inputs, "b1");
  amp.power_b2 = pos(wp->inputs, "b2");
  amp.power_b3 = pos(wp->inputs, "b3");
  amp.power_link_out = pos(wp->outputs, "link");
  amp.power_ib1 = pos(wp->outputs, "ib1");
  amp.power_ib2 = pos(wp->outputs, "ib2");
  amp.power_ib3 = pos(wp->outputs, "ib3");
  amp.power_cone = pos(wp->outputs, "cone");
  auto sn = circuit::Netlist::parse(kSupply, kNoKnobs);
  amp.supply_mains = 0;
  for (std::size_t i = 0; i < 5; ++i) {
    amp.supply_loads[i] = pos(sn->inputs, "l" + std::to_string(i + 1));
    std::vector<std::string> outs;
    for (const auto& o : sn->outputs) outs.push_back(o.first);
    amp.supply_rails[i] = pos(outs, "b" + std::to_string(i + 1));
  }
  amp.mains_dc = mains;
  amp.rails.fill(start);
  amp.coarse.emplace(kRatio, circuit(preamp(100000), cdt, start),
                     circuit(power(100000), cdt, start), supply_block(cdt, start), double(kRatio),
                     double(kRatio), double(kRatio));
  amp.coarse->link_r = 100000;
  return amp;
}

// One base-rate sample with the power circuit at the base rate and no oversampling.
void fine_sample(Amp& a, double sig) {
  auto step = [](split::Circuit& c) {
    c.begin();
    for (const circuit::Phase k : circuit::PHASES) c.phase(k);
    c.end();
  };
  a.pre.inputs[a.pre_sig] = sig;
  a.pre.inputs[a.pre_link_in] = 2 * a.wave_to_pre / 100000;
  a.pre.inputs[a.pre_b4] = a.rails[3];
  a.pre.inputs[a.pre_b5] = a.rails[4];
  step(a.pre);
  const double out = a.pre.outputs[a.pre_link_out] - a.wave_to_pre;
  a.wave_to_power = a.link_os.down(std::span<const double>(&out, 1));
  a.power.inputs[a.power_link_in] = 2 * a.wave_to_power / 100000;
  a.power.inputs[a.power_b1] = a.rails[0];
  a.power.inputs[a.power_b2] = a.rails[1];
  a.power.inputs[a.power_b3] = a.rails[2];
  step(a.power);
  a.wave_to_pre = a.power.outputs[a.power_link_out] - a.wave_to_power;
  double* in = a.supply.z.data() + a.supply.n_states;
  in[a.supply_mains] = *a.mains_dc;
  in[a.supply_loads[0]] = a.power.outputs[a.power_ib1];
  in[a.supply_loads[1]] = a.power.outputs[a.power_ib2];
  in[a.supply_loads[2]] = a.power.outputs[a.power_ib3];
  in[a.supply_loads[3]] = a.pre.outputs[a.pre_ib4];
  in[a.supply_loads[4]] = a.pre.outputs[a.pre_ib5];
  a.supply.step_once();
  for (std::size_t i = 0; i < 5; ++i) a.rails[i] = a.supply.y[a.supply_rails[i]];
}

std::vector<double> flat(const Amp& a) {
  std::vector<double> v(rest::flat_len(a.pre, a.power, a.supply));
  rest::get3(a.pre, a.power, a.supply, v);
  return v;
}

TEST(RestState, CoarseCopyLayout) {
  Amp amp = make_amp(300, 300);
  const rest::Coarse& c = *amp.coarse;
  const std::size_t n = rest::flat_len(amp.pre, amp.power, amp.supply);
  EXPECT_EQ(c.size(), n);
  EXPECT_EQ(rest::flat_len(c.pre, c.power, c.supply), n);
  // Supply: one capacitor; preamp: two capacitors and a cut; power: one capacitor, one
  // inductor and a cut.
  EXPECT_EQ(n, 1u + (2u + 2u) + (2u + 2u));
  EXPECT_EQ(c.sigma[0], -1.0);
  EXPECT_EQ(std::count(c.sigma.begin(), c.sigma.end(), 0.0), 4);
  EXPECT_EQ(std::count(c.sigma.begin(), c.sigma.end(), 1.0), 1);
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_DOUBLE_EQ(c.to_coarse[i] * c.to_fine[i], 1.0);
    EXPECT_EQ(c.to_coarse[i], c.sigma[i] == 0 ? 1.0 : std::pow(16.0, c.sigma[i]));
    if (c.sigma[i] == 0) {
      EXPECT_EQ(c.scale[i], 1.0);
    }
  }
  // get3 and set3 are inverse.
  std::vector<double> v = flat(amp);
  for (std::size_t i = 0; i < n; ++i) v[i] += 0.5 * double(i);
  rest::set3(amp.pre, amp.power, amp.supply, v);
  EXPECT_EQ(flat(amp), v);
}

TEST(RestState, SteadyStatePassesThroughARest) {
  Amp amp = make_amp(300, 300);
  for (int i = 0; i < 30000; ++i) fine_sample(amp, 0.0);
  const std::vector<double> steady = flat(amp);
  const auto rails = amp.rails;
  amp.fresh = false;
  verra::testing::RealtimeScope rt;
  amp.rest_enter();
  amp.rest_catch_up(60000);  // settled after 0.2 s of calm rounds
  amp.rest_wake();
  EXPECT_EQ(rt.allocations(), 0u);
  EXPECT_TRUE(amp.coarse->settled);
  const std::vector<double> woke = flat(amp);
  const auto& scale = amp.coarse->scale;
  for (std::size_t i = 0; i < steady.size(); ++i)
    EXPECT_NEAR(woke[i] / scale[i], steady[i] / scale[i],
                1e-6 * (1 + std::fabs(steady[i] / scale[i])))
        << i;
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(amp.rails[i], rails[i], 1e-6);
}

// The point of the rest state: after a silence the circuits stand where fine stepping through
// the same silence would have brought them. Here the supply charges (time constant 10 ms,
// slowed by its loads) while the amplifier rests. The copy runs a little ahead: rest entry
// takes two fine steps and the rounds and waking end at means of coarse states, together
// under three coarse steps (48 samples).
TEST(RestState, SilenceCarriesTheSettlingOn) {
  for (uint64_t silence : {280u, 1400u, 4200u}) {
    Amp amp = make_amp(0, 300);
    for (int i = 0; i < 50; ++i) fine_sample(amp, 0.0);
    amp.fresh = false;
    Amp reference = amp;
    for (uint64_t i = 0; i < silence; ++i) fine_sample(reference, 0.0);
    const double at_silence = reference.rails[0];
    for (int i = 0; i < 48; ++i) fine_sample(reference, 0.0);
    const double ahead = reference.rails[0];
    amp.rest_enter();
    amp.rest_catch_up(silence);
    amp.rest_wake();
    for (std::size_t i = 0; i < 5; ++i) {
      EXPECT_GE(amp.rails[i], at_silence - 0.1) << "silence " << silence;
      EXPECT_LE(amp.rails[i], ahead + 0.1) << "silence " << silence;
    }
    // The fine circuits carry on from the woken state inside the same bounds.
    fine_sample(amp, 0.0);
    EXPECT_GE(amp.rails[0], at_silence - 0.1) << "silence " << silence;
    EXPECT_LE(amp.rails[0], ahead + 0.1) << "silence " << silence;
  }
}

TEST(RestState, CatchUpCountsRoundsAndReports) {
  Amp amp = make_amp(0, 300);
  amp.fresh = false;
  amp.coarse_debug = true;
  testing::internal::CaptureStderr();
  amp.rest_enter();
  rest::Coarse& c = *amp.coarse;
  EXPECT_EQ(c.rounds, 1u);
  amp.rest_catch_up(55);  // under 7 x 16 / 2 = 56 samples: no round yet
  EXPECT_EQ(c.rounds, 1u);
  EXPECT_EQ(c.pending, 55u);
  amp.rest_catch_up(1);
  EXPECT_EQ(c.rounds, 2u);
  EXPECT_EQ(c.pending, 0u);
  amp.rest_catch_up(56 * 98 + 10);
  EXPECT_EQ(c.rounds, 100u);
  EXPECT_EQ(c.pending, 10u);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("coarse round     1: moved "), std::string::npos);
  EXPECT_NE(err.find("coarse round     8: moved "), std::string::npos);
  EXPECT_EQ(err.find("coarse round     9: moved "), std::string::npos);
  EXPECT_NE(err.find("coarse round   100: moved "), std::string::npos);
  // Settled: silence is only counted off.
  c.settled = true;
  amp.rest_catch_up(560);
  EXPECT_EQ(c.rounds, 100u);
  EXPECT_EQ(c.pending, 10u);
}

TEST(RestState, CopiesRestAlike) {
  Amp amp = make_amp(0, 300);
  for (int i = 0; i < 30; ++i) fine_sample(amp, 0.01 * i);
  amp.fresh = false;
  Amp copy = amp;
  for (Amp* a : {&amp, &copy}) {
    a->rest_enter();
    a->rest_catch_up(1000);
    a->rest_wake();
  }
  EXPECT_EQ(flat(amp), flat(copy));
  EXPECT_EQ(amp.rails, copy.rails);
  EXPECT_EQ(amp.wave_to_pre, copy.wave_to_pre);
}

}  // namespace
}  // namespace tubeverra
