// Key physics: stretched pitch, inharmonicity, hammer shape, partial amplitudes, dampers,
// unison coherence and the felt-hammer mode step.
#include <array>
#include <bit>
#include <cmath>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "base/random.h"
#include "piano/model/model.h"
#include "piano/model/strike_step.h"
#include "piano/tables/json_read.h"
#include "piano/tables/voicing.h"

namespace ivorykit::model {
namespace {

using hammer::strike::StrikeMode;

struct Physics : ::testing::Test {
  Model m;
  void set(const char* name, double v) { ASSERT_TRUE(m.params.set(name, v)) << name; }
  static double cents(double ratio) { return 1200.0 * std::log2(ratio); }
  double equal_tempered(std::size_t k) const {
    return m.value(Knob::tuning) * std::pow(2.0, (double(k) - 48.0) / 12.0);
  }
};

TEST_F(Physics, StretchedPitch) {
  set("stretch", 0);
  for (double tuning : {415.0, 440.0, 466.0}) {
    set("tuning", tuning);
    for (std::size_t k = 0; k + 12 < 88; ++k)
      EXPECT_NEAR(m.fundamental(k + 12) / m.fundamental(k), 2.0, 1e-15) << k;
  }
  for (double stretch : {0.0, 0.3, 1.0, 1.5}) {
    set("stretch", stretch);
    EXPECT_EQ(m.fundamental(48), m.value(Knob::tuning));
  }
  set("stretch", 1);
  EXPECT_NEAR(cents(m.fundamental(96) / equal_tempered(96)), 35.7, 1e-9);
  EXPECT_NEAR(cents(m.fundamental(0) / equal_tempered(0)), -19.4, 1e-9);
  // Stretch grows away from A4 on both sides and never reverses the scale.
  for (std::size_t k = 1; k < 88; ++k) EXPECT_GT(m.fundamental(k), m.fundamental(k - 1));
  EXPECT_GT(cents(m.fundamental(87) / equal_tempered(87)),
            cents(m.fundamental(70) / equal_tempered(70)));
  EXPECT_LT(cents(m.fundamental(0) / equal_tempered(0)),
            cents(m.fundamental(20) / equal_tempered(20)));
}

TEST_F(Physics, Inharmonicity) {
  EXPECT_DOUBLE_EQ(m.inharmonicity_of(24), std::pow(10.0, -4.06));
  for (std::size_t k = 0; k < 88; ++k) EXPECT_GE(m.inharmonicity_of(k), m.inharmonicity_of(24));
  EXPECT_NEAR(inharmonicity_at(0, 0.0) / inharmonicity_at(0, 1.0), 2.4, 1e-12);
  // A bigger piano has less inharmonic bass strings; the treble is unaffected by size 1 vs 0
  // beyond index 45 only through the negative term.
  EXPECT_LT(inharmonicity_at(10, 1.5), inharmonicity_at(10, 1.0));
  EXPECT_GT(inharmonicity_at(10, 0.5), inharmonicity_at(10, 1.0));
  EXPECT_NEAR(inharmonicity_at(40, 0.0) / inharmonicity_at(40, 1.0),
              1.0 + 1.4 * (1.0 - 20.0 / 25.0) - 0.25 * 0.5, 1e-12);
}

TEST_F(Physics, HammerShapeAndUnaCorda) {
  for (double uc : {0.0, 0.5, 1.0}) {
    set("una_corda", uc);
    for (std::size_t k : {0u, 30u, 60u, 87u}) {
      const HammerShape off = m.hammer(k, 0.6, false);
      set("una_corda", 0.0);
      EXPECT_EQ(off, m.hammer(k, 0.6, false)) << "una_corda read with the flag cleared";
      set("una_corda", uc);
      const HammerShape on = m.hammer(k, 0.6, true);
      EXPECT_NEAR(on.rolloff, off.rolloff + uc, 1e-12);
      const double f0 = m.fundamental(k);
      const double q =
          std::pow(2.0, (0.6 - 0.75) * 4.0 * m.key_value(k, Knob::velocity_brightness));
      const double floor_c = std::pow(q, 0.25) * 1.6 * f0;
      EXPECT_DOUBLE_EQ(on.corner_hz, std::max(off.corner_hz * (1 - 0.5 * uc), floor_c));
      EXPECT_EQ(on.key, k);
    }
  }
  // Harder hammers and faster strikes are brighter.
  EXPECT_GT(m.hammer_of(40, 0.9, false, 1.0).corner_hz, m.hammer_of(40, 0.9, false, 0.0).corner_hz);
  EXPECT_GT(m.hammer(40, 1.0, false).corner_hz, m.hammer(40, 0.3, false).corner_hz);
  EXPECT_LT(m.hammer(40, 1.0, false).rolloff, m.hammer(40, 0.3, false).rolloff);
}

TEST_F(Physics, HammerSpectrumShape) {
  const HammerShape h = m.hammer(40, 0.75, false);
  // Far above the corner the spectrum falls by `rolloff` orders per decade (times n^-0.5 and
  // the comb, here kept off nodes by comparing partial numbers with equal comb factors).
  set("strike_position", 0.125);
  const double e1 = m.excitation(1, 10 * h.corner_hz, h);
  const double e2 = m.excitation(1, 100 * h.corner_hz, h);
  EXPECT_NEAR(std::log10(e1 / e2), h.rolloff, 0.01);
  // At the corner the low-pass is exactly one half.
  const double hp = 1.0 / (1.0 + std::pow(70.0 / h.corner_hz, 2));
  const double comb =
      std::pow(std::fabs(std::sin(std::numbers::pi * 3 * 0.125)), 1 - 0.7 * std::pow(40.0 / 87, 2));
  EXPECT_NEAR(m.excitation(3, h.corner_hz, h), 0.5 * hp * comb / std::sqrt(3.0), 1e-15);
  // A node of the strike position keeps the comb floor 0.02^(1 − 0.7e²).
  const double at_node = m.excitation(8, 1000, h);
  const double lp = 1.0 / (1.0 + std::pow(1000 / h.corner_hz, h.rolloff));
  const double hp1k = 1.0 / (1.0 + std::pow(70.0 / 1000, 2));
  EXPECT_NEAR(at_node,
              lp * hp1k / std::sqrt(8.0) * std::pow(0.02, 1 - 0.7 * std::pow(40.0 / 87, 2)), 1e-15);
  EXPECT_GT(at_node, 0.0);
}

TEST_F(Physics, RuleEnergyFollowsTheInharmonicSeries) {
  const HammerShape h = m.hammer(20, 0.75, false);
  const double f0 = m.fundamental(20), B = m.inharmonicity_of(20);
  double sum = 0;
  std::size_t terms = 0;
  for (std::size_t n = 1; n <= 200; ++n) {
    const double fn = double(n) * f0 * std::sqrt(1 + B * double(n * n));
    if (fn > 16000) break;
    sum += std::pow(m.excitation(n, fn, h), 2);
    ++terms;
  }
  EXPECT_LT(terms, 200u);
  EXPECT_DOUBLE_EQ(m.rule_energy(20, h), sum);
  // Beyond the keyboard (index 100, near 8.9 kHz) the second partial is above 16 kHz: one term.
  const HammerShape top = m.hammer(100, 0.75, false);
  const double f1 = m.fundamental(100) * std::sqrt(1 + m.inharmonicity_of(100));
  EXPECT_DOUBLE_EQ(m.rule_energy(100, top), std::pow(m.excitation(1, f1, top), 2));
  // A fundamental above 16 kHz sums nothing.
  EXPECT_EQ(m.rule_energy(160, m.hammer(160, 0.75, false)), 0.0);
}

// The string laws the data tool fitted to the recorded roots (kept with the stored voicing)
// agree with the inharmonicity rule of the measured grand within a factor of two.
TEST_F(Physics, RecordedRootsFollowTheInharmonicityRule) {
  auto doc = json::parse(voicing::Voicing::stored_base());
  ASSERT_TRUE(doc.ok()) << doc.error();
  auto top = json::map(json::Value::root(*doc));
  ASSERT_TRUE(top.ok());
  auto source = json::map(top->at("source"));
  ASSERT_TRUE(source.ok());
  auto roots = json::array(source->at("roots"));
  ASSERT_TRUE(roots.ok());
  ASSERT_GE(roots->size(), 10u);
  for (json::Value r : *roots) {
    auto root = json::map(r);
    ASSERT_TRUE(root.ok());
    auto key = json::number(root->at("key"));
    auto B = json::number(root->at("B"));
    ASSERT_TRUE(key.ok() && B.ok());
    const double rule = m.inharmonicity_of(std::size_t(*key - 21));
    EXPECT_LT(*B, 2 * rule) << *key;
    EXPECT_GT(*B, rule / 2) << *key;
  }
}

TEST(Dampers, Strength) {
  struct Case {
    std::size_t k;
    double damper, top, scale, want;
  } cases[] = {
      {67, 0.8, 0.0, 0.0, 0.8},  {68, 0.8, 0.4, 0.0, 0.0}, {68, 0.8, 0.5, 0.0, 0.8},
      {30, 0.5, 1.0, 1.0, 0.25}, {87, 0.5, 0.0, 1.0, 0.0}, {0, 1.0, 1.0, 0.49, 1.0},
  };
  for (const Case& c : cases) {
    params::Params p;
    ASSERT_TRUE(p.set("damper", c.damper));
    ASSERT_TRUE(p.set("top_dampers", c.top));
    ASSERT_TRUE(p.set("damper_scale", c.scale));
    EXPECT_DOUBLE_EQ(damper_strength(p, c.k), c.want) << c.k;
  }
}

TEST(Unison, Share) {
  EXPECT_EQ(unison_share(1, 2, 1, 1, 0.5), 0.0);
  EXPECT_EQ(unison_share(1, 2, 3, 1, 1.0), 0.0);
  EXPECT_EQ(unison_share(1, 2, 3, 1, 1.5), 0.0);
  EXPECT_EQ(unison_share(0.1, 0.2, 3, 1, -2), 1.0 - std::pow(2.0, -17));
  EXPECT_EQ(unison_share(100, 0, 2, 0, 1 - 1e-12), std::pow(2.0, -17));
  // Two strings: coherence cos(a·x) crosses th at acos(th)/a.
  const double x = unison_share(2.0, 0, 2, 0, 0.8);
  EXPECT_NEAR(x, std::acos(0.8) / 2.0, std::pow(2.0, -16));
  // Three strings: the result lies where L falls to th.
  const double a = 1.3, b = -0.7, e = 0.5, th = 0.6;
  const double y = unison_share(a, b, 3, e, th);
  auto L = [&](double t) {
    return (std::cos(a * t) + std::cos(b * t) + e * std::cos((b - a) * t)) / (2 + e);
  };
  EXPECT_NEAR(L(y), th, 1e-4);
}

// The kept bisection points give unison_share's bits for every th asked, in any order, after a
// reset to other angles, and for the cases that take no bisection.
TEST(Unison, KeptSharesEqualTheShare) {
  auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  UnisonShares shares;
  verra::SplitMix64 g(5);
  const std::array<std::array<double, 4>, 4> sets{
      {{1.3, -0.7, 3, 0.5}, {std::numbers::pi / 2, 0, 2, 1}, {-2.1, 2.3, 3, 0.05}, {1, 2, 1, 1}}};
  for (const auto& [a, b, c, e] : sets) {
    shares.reset(a, b, unsigned(c), e);
    for (int i = 0; i < 400; ++i) {
      const double th = i % 50 == 0 ? 1.0 + g.uniform() : 2.2 * g.uniform() - 1.1;
      ASSERT_EQ(bits(shares(th)), bits(unison_share(a, b, unsigned(c), e, th))) << a << ' ' << th;
    }
  }
}

// The exact free motion of a damped oscillator from (x0, u0).
void closed_form(double w, double s, double x0, double u0, double t, double& x, double& u) {
  const double e = std::exp(-s * t), c = std::cos(w * t), sn = std::sin(w * t);
  const double b = (u0 + s * x0) / w;
  x = e * (x0 * c + b * sn);
  u = e * (-s * (x0 * c + b * sn) + (-x0 * w * sn + b * w * c));
}

TEST(ModeStep, FreeOscillatorOverManySteps) {
  const double dt = 1.0 / 48000.0;
  const std::vector<StrikeMode> modes{StrikeMode::of(2 * std::numbers::pi * 110.0, 3.0, dt),
                                      StrikeMode::of(2 * std::numbers::pi * 1234.5, 0.5, dt)};
  const std::vector<double> w{1.0, 0.7};
  for (bool portable : {false, true}) {
    verra::force_portable(portable);
    std::vector<double> x{1e-3, -2e-4}, u{0.0, 3.0};
    const std::vector<double> x0 = x, u0 = u;
    const std::size_t steps = 100000;
    for (std::size_t i = 0; i < steps; ++i) hammer::strike::modes_step(modes, w, 0.0, 1.0, x, u);
    for (std::size_t i = 0; i < 2; ++i) {
      double xe, ue;
      closed_form(modes[i].omega, modes[i].sigma, x0[i], u0[i], double(steps) * dt, xe, ue);
      const double env = std::exp(-modes[i].sigma * double(steps) * dt);
      const double scale_x =
          env * std::hypot(x0[i], (u0[i] + modes[i].sigma * x0[i]) / modes[i].omega);
      EXPECT_NEAR(x[i], xe, 1e-9 * scale_x) << i;
      EXPECT_NEAR(u[i], ue, 1e-9 * scale_x * modes[i].omega * 1.01) << i;
    }
  }
  verra::force_portable(false);
}

TEST(ModeStep, ConstantForceSettlesAtStaticDisplacement) {
  const double dt = 1.0 / 48000.0, F = 2.5, mass = 0.009;
  const std::vector<StrikeMode> modes{StrikeMode::of(2 * std::numbers::pi * 80.0, 40.0, dt),
                                      StrikeMode::of(2 * std::numbers::pi * 300.0, 90.0, dt)};
  const std::vector<double> w{0.8, 1.3};
  std::vector<double> x{0, 0}, u{0, 0};
  for (int i = 0; i < 48000; ++i) hammer::strike::modes_step(modes, w, F, mass, x, u);
  for (std::size_t i = 0; i < 2; ++i) {
    const double xs =
        F * w[i] / (mass * (modes[i].omega * modes[i].omega + modes[i].sigma * modes[i].sigma));
    EXPECT_NEAR(x[i], xs, 1e-9 * xs);
    EXPECT_NEAR(u[i], 0.0, 1e-9 * xs * modes[i].omega);
  }
}

TEST(ModeStep, UndampedTurnsOnTheEllipse) {
  const double w = 2 * std::numbers::pi * 440.0, dt = 1.0 / 44100.0;
  const std::vector<StrikeMode> modes{{1.0, std::cos(w * dt), std::sin(w * dt), w, 0.0}};
  std::vector<double> x{0.3}, u{-50.0};
  const double angle0 = std::atan2(-u[0] / w, x[0]);
  const double r0 = std::hypot(x[0], u[0] / w);
  hammer::strike::modes_step_portable(modes, std::vector<double>{1.0}, 0.0, 1.0, x, u);
  EXPECT_NEAR(std::hypot(x[0], u[0] / w), r0, 1e-15);
  double turned = std::atan2(-u[0] / w, x[0]) - angle0;
  if (turned < 0) turned += 2 * std::numbers::pi;
  EXPECT_NEAR(turned, w * dt, 1e-12);
}

TEST(ModeStep, Avx2EqualsPortableBitForBit) {
  if (!verra::use_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  verra::SplitMix64 g(99);
  const double dt = 1.0 / 96000.0;
  for (std::size_t n = 0; n <= 9; ++n) {
    std::vector<StrikeMode> modes;
    std::vector<double> w, x, u;
    for (std::size_t i = 0; i < n; ++i) {
      modes.push_back(
          StrikeMode::of(2 * std::numbers::pi * (50 + 5000 * g.uniform()), 20 * g.uniform(), dt));
      w.push_back(g.uniform());
      x.push_back(g.uniform() - 0.5);
      u.push_back(100 * (g.uniform() - 0.5));
    }
    std::vector<double> x2 = x, u2 = u;
    for (int step = 0; step < 200; ++step) {
      const double F = step < 100 ? 3.0 * g.uniform() : 0.0;
      hammer::strike::modes_step_avx2(modes, w, F, 0.01, x, u);
      hammer::strike::modes_step_portable(modes, w, F, 0.01, x2, u2);
    }
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(x[i]), std::bit_cast<std::uint64_t>(x2[i]))
          << n << ' ' << i;
      EXPECT_EQ(std::bit_cast<std::uint64_t>(u[i]), std::bit_cast<std::uint64_t>(u2[i]))
          << n << ' ' << i;
    }
  }
  // The count handled is that of the shortest list.
  std::vector<StrikeMode> three(3, StrikeMode::of(1000, 1, dt));
  std::vector<double> w{1, 1, 1}, x{1, 1}, u{0, 0, 0, 0};
  hammer::strike::modes_step_avx2(three, w, 0, 1, x, u);
  EXPECT_EQ(u[2], 0.0);
  EXPECT_EQ(u[3], 0.0);
  EXPECT_NE(u[1], 0.0);
}

// The simulation's own step over lanes gives the bits of the mode step followed by the sum at
// the hammer, on both paths, through contact (F > 0), release (F = +0) and any count of modes.
TEST(ModeStep, LanesEqualTheModeStepAndItsSum) {
  verra::SplitMix64 g(7);
  const double dt = 1.0 / 192000.0, mass = 0.02;
  for (std::size_t n : {0, 1, 3, 4, 7, 160}) {
    std::vector<StrikeMode> modes;
    std::vector<double> w;
    for (std::size_t i = 0; i < n; ++i) {
      const double f = 27.5 * double(i + 1) * (1 + 1e-4 * double(i));
      modes.push_back(StrikeMode::of(2 * std::numbers::pi * f, 1 + 30 * g.uniform(), dt));
      w.push_back(g.uniform() - 0.3);  // some weights below 0: their rest displacement is -0
    }
    for (bool portable : {false, true}) {
      if (!portable && !verra::use_avx2()) continue;
      verra::force_portable(portable);
      std::vector<double> x(n, 0.0), u(n, 0.0);
      hammer::strike::ModeLanes lanes;
      lanes.assign(modes, w, mass);
      for (int step = 0; step < 300; ++step) {
        const double F = step > 0 && step < 150 ? 40.0 * g.uniform() : 0.0;
        hammer::strike::modes_step(modes, w, F, mass, x, u);
        const double y = hammer::strike::hammer_sum(x, w);
        const double got = hammer::strike::modes_advance(lanes, F);
        ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(y))
            << n << ' ' << step;
        for (std::size_t i = 0; i < n; ++i) {
          ASSERT_EQ(std::bit_cast<std::uint64_t>(lanes.x[i]), std::bit_cast<std::uint64_t>(x[i]));
          ASSERT_EQ(std::bit_cast<std::uint64_t>(lanes.u[i]), std::bit_cast<std::uint64_t>(u[i]));
        }
      }
    }
  }
  verra::force_portable(false);
}

}  // namespace
}  // namespace ivorykit::model
