/*
 * Checks the oscillator kernels from several sides. The AVX2 and portable paths must give the same
 * bits, and the grouped kernels (pair, quad, three) must match the single kernels run one after
 * another. It also checks that output follows the phasor recurrence p·zⁱ, that split segments join
 * up, and that the powers cache is reused. The rest covers how triples route into buffers, the
 * gain glide, and the strike-noise band. verra::force_portable switches the path for every later
 * call, so each test that changes it sets it back to false at the end.
 */
#include "piano/stream/synth/osc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "base/cpu.h"
#include "base/random.h"
#include "piano/stream/synth/noise.h"

namespace ivorykit::stream::synth {
namespace {

// Clears any forced portable mode left by an earlier test, so use_avx2 reports what this machine
// can run.
bool has_avx2() {
  verra::force_portable(false);
  return verra::use_avx2();
}

// Compares the bytes with memcmp rather than using ==, so -0 and +0 count as different and a NaN
// matches only the same NaN bits.
bool same(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Angle u·π and radius exp(-v·1e-3) from two draws. For draws in [0, 1] the radius stays between
// about 0.999 and 1, so the phasor decays slowly and never grows.
Complex random_step(verra::SplitMix64& g) {
  const double w = g.uniform() * std::numbers::pi;
  const double r = std::exp(-g.uniform() * 1e-3);
  return {r * std::cos(w), r * std::sin(w)};
}

// Builds f = √2·cos a, g = √2·sin a·cos b and h = √2·sin a·sin b, so f² + g² + h² is always 2.
// With a ≤ π/2 and b ≤ π, f and h are never negative.
Triple random_triple(verra::SplitMix64& g) {
  const double a = g.uniform() * std::numbers::pi / 2, b = g.uniform() * std::numbers::pi;
  const double s = std::sqrt(2.0);
  return {static_cast<float>(s * std::cos(a)), static_cast<float>(s * std::sin(a) * std::cos(b)),
          static_cast<float>(s * std::sin(a) * std::sin(b))};
}

// Two voices, a gain row for each, and the left and right input that the kernels add into.
struct Case {
  Voiced a, b;
  std::vector<float> ga, gb, left, right;
};

// The gain rows are always drawn, but a voice's gains are set only when its glide flag is on.
// Otherwise the voice keeps the gains of a default Voiced.
Case random_case(verra::SplitMix64& g, std::size_t n, bool glide_a, bool glide_b) {
  Case c;
  for (Voiced* v : {&c.a, &c.b}) {
    v->p = {g.uniform() - 0.5, g.uniform() - 0.5};
    v->z = random_step(g);
    // The cache must hold z⁸ and zⁿ for exactly this length n, because the kernels rely on it
    // rather than computing these powers themselves.
    v->cache = {power(v->z, 8), power(v->z, n)};
    v->triple = random_triple(g);
  }
  for (std::size_t i = 0; i < n; ++i) {
    c.ga.push_back(static_cast<float>(g.uniform()));
    c.gb.push_back(static_cast<float>(g.uniform()));
    c.left.push_back(static_cast<float>(g.uniform() - 0.5));
    c.right.push_back(static_cast<float>(g.uniform() - 0.5));
  }
  if (glide_a) c.a.gains = c.ga;
  if (glide_b) c.b.gains = c.gb;
  return c;
}

// Every kernel once, into its own buffers: the fingerprint of one form.
std::vector<float> every_kernel(const Case& c, Complex* ends) {
  std::vector<float> all;
  // Each kernel starts from fresh copies of the input, so every slice of the fingerprint depends
  // on one kernel only. The caller's ends array needs room for 8 phasors.
  std::vector<float> l = c.left, r = c.right;
  ends[0] = add_osc(c.a.p, c.a.z, c.a.cache, l);
  all.insert(all.end(), l.begin(), l.end());
  l = c.left;
  ends[1] = add_osc_stereo(c.a.p, c.a.z, c.a.cache, c.a.triple, l, r);
  all.insert(all.end(), l.begin(), l.end());
  all.insert(all.end(), r.begin(), r.end());
  // Runs the pair once mono (empty right span) and once stereo. Both outputs go into the
  // fingerprint, but ends[2] and ends[3] keep only the stereo run's phasors.
  for (bool stereo : {false, true}) {
    l = c.left;
    r = c.right;
    const auto [pa, pb] =
        add_osc_pair(c.a, c.b, l, stereo ? std::span<float>(r) : std::span<float>());
    ends[2] = pa;
    ends[3] = pb;
    all.insert(all.end(), l.begin(), l.end());
    all.insert(all.end(), r.begin(), r.end());
  }
  l = c.left;
  // The voice order a, b, b, a makes each slot matter, since a mixed-up lane would give different
  // bits.
  const auto q = add_osc_quad(c.a, c.b, c.b, c.a, l);
  ends[4] = q[0];
  ends[5] = q[1];
  all.insert(all.end(), l.begin(), l.end());
  l = c.left;
  r = c.right;
  // Only the middle voice's end phasor is recorded here, and only the last voice's in the mono
  // call below.
  ends[6] = add_osc_three(c.b, c.a, c.b, l, r)[1];
  all.insert(all.end(), l.begin(), l.end());
  all.insert(all.end(), r.begin(), r.end());
  l = c.left;
  ends[7] = add_osc_three(c.a, c.b, c.a, l, {})[2];
  all.insert(all.end(), l.begin(), l.end());
  return all;
}

TEST(OscKernels, Avx2AndPortableGiveTheSameBitsAndGroupsAreSingles) {
  const bool avx2 = has_avx2();
  verra::SplitMix64 g(7);
  std::vector<std::size_t> lengths;
  // All lengths from 0 to 40 cover every remainder modulo 8 and the short cases, including the
  // empty one.
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  // Steps of 37 give 63, 100, … up to 1025, which lands on varied remainders modulo 8.
  for (std::size_t n = 63; n <= 1030; n += 37) lengths.push_back(n);
  lengths.insert(lengths.end(), {1023, 1024, 1025, 1029, 1030});
  for (std::size_t n : lengths) {
    // Bit 0 of glide gives voice a its gain row and bit 1 gives voice b its row, so 0 to 3 covers
    // all four combinations.
    for (int glide = 0; glide < 4; ++glide) {
      SCOPED_TRACE(testing::Message() << "n " << n << " glide " << glide);
      const Case c = random_case(g, n, (glide & 1) != 0, (glide & 2) != 0);
      Complex fast[8], slow[8];
      std::vector<float> a;
      // Without AVX2 only the portable fingerprint is made, and the cross-path comparison below is
      // skipped.
      if (avx2) a = every_kernel(c, fast);
      verra::force_portable(true);
      const std::vector<float> b = every_kernel(c, slow);
      verra::force_portable(false);
      if (avx2) {
        EXPECT_TRUE(same(a, b));
        for (int i = 0; i < 8; ++i) EXPECT_TRUE(same_bits(fast[i], slow[i]));
      }
      // The pair against the two singles, one after the other (each with its own gain row).
      for (bool stereo : {false, true}) {
        for (bool portable : {false, true}) {
          // The comparison of groups against singles runs on both paths, so it holds whether or
          // not AVX2 is present.
          verra::force_portable(portable);
          std::vector<float> l1 = c.left, r1 = c.right, l2 = c.left, r2 = c.right;
          const std::span<float> rs1 = stereo ? std::span<float>(r1) : std::span<float>();
          const std::span<float> rs2 = stereo ? std::span<float>(r2) : std::span<float>();
          // The pair must give the same bits as two add_osc_gliding calls into the same buffers.
          // Float addition is not associative, so this pins the pair to adding a's sample before
          // b's.
          const auto [pa, pb] = add_osc_pair(c.a, c.b, l1, rs1);
          const Complex qa = add_osc_gliding(c.a, l2, rs2);
          const Complex qb = add_osc_gliding(c.b, l2, rs2);
          EXPECT_TRUE(same(l1, l2));
          EXPECT_TRUE(same(r1, r2));
          EXPECT_TRUE(same_bits(pa, qa));
          EXPECT_TRUE(same_bits(pb, qb));
        }
      }
      // Four and three mono and three stereo oscillators in one pass against singles (gain
      // rows ignored).
      for (bool portable : {false, true}) {
        verra::force_portable(portable);
        const Voiced& a = c.a;
        const Voiced& b = c.b;
        std::vector<float> l1 = c.left, l2 = c.left;
        const auto q = add_osc_quad(a, b, b, a, l1);
        // The singles run in the quad's order a, b, b, a, each adding into l2, so the sums build
        // up in the same order.
        const Complex s[4] = {add_osc(a.p, a.z, a.cache, l2), add_osc(b.p, b.z, b.cache, l2),
                              add_osc(b.p, b.z, b.cache, l2), add_osc(a.p, a.z, a.cache, l2)};
        EXPECT_TRUE(same(l1, l2));
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(same_bits(q[i], s[i]));
        std::vector<float> l3 = c.left;
        // Mono three (empty right span) with voices a, b, b, so its three end phasors must match
        // s[0], s[1] and s[2].
        const auto m = add_osc_three(a, b, b, l3, {});
        std::vector<float> l4 = c.left;
        add_osc(a.p, a.z, a.cache, l4);
        add_osc(b.p, b.z, b.cache, l4);
        add_osc(b.p, b.z, b.cache, l4);
        EXPECT_TRUE(same(l3, l4));
        EXPECT_TRUE(same_bits(m[0], s[0]) && same_bits(m[1], s[1]) && same_bits(m[2], s[2]));
        l1 = c.left;
        l2 = c.left;
        std::vector<float> r1 = c.right, r2 = c.right;
        // Stereo three with a, b, a, compared with add_osc_stereo, where each voice uses its own
        // triple.
        const auto t = add_osc_three(a, b, a, l1, r1);
        const Complex u[3] = {add_osc_stereo(a.p, a.z, a.cache, a.triple, l2, r2),
                              add_osc_stereo(b.p, b.z, b.cache, b.triple, l2, r2),
                              add_osc_stereo(a.p, a.z, a.cache, a.triple, l2, r2)};
        EXPECT_TRUE(same(l1, l2));
        EXPECT_TRUE(same(r1, r2));
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(same_bits(t[i], u[i]));
      }
      // Restores the default before the next length and glide case draw their data.
      verra::force_portable(false);
    }
  }
}

TEST(OscKernels, FollowTheRecurrenceIn64Bits) {
  verra::SplitMix64 g(11);
  // Lengths around 8 (7, 8, 9) and 1024 (1030) check the partial last block; 0 checks the empty
  // case.
  for (std::size_t n : {0u, 1u, 7u, 8u, 9u, 100u, 1024u, 1030u}) {
    for (bool portable : {false, true}) {
      verra::force_portable(portable);
      const Complex p{g.uniform() - 0.5, g.uniform() - 0.5};
      const Complex z = random_step(g);
      const Triple t = random_triple(g);
      std::vector<float> l(n), r(n), m(n);
      const Powers pw{power(z, 8), power(z, n)};
      // Routing does not change how the phasor advances, so the stereo end must be bit-equal to
      // the mono end checked next.
      const Complex end = add_osc_stereo(p, z, pw, t, l, r);
      EXPECT_TRUE(same_bits(add_osc(p, z, pw, m), end));
      // The reference phasor q is stepped in double precision, one sample at a time.
      Complex q = p;
      double worst = 0.0;
      for (std::size_t i = 0; i < n; ++i) {
        // Mono output is imag(q), left is f·imag(q), and right is g·imag(q) + h·real(q).
        worst = std::max(worst, std::abs(m[i] - q.imag()));
        worst = std::max(worst, std::abs(l[i] - t.f * q.imag()));
        worst = std::max(worst, std::abs(r[i] - (t.g * q.imag() + t.h * q.real())));
        q *= z;
      }
      // 32-bit lanes stepped n/8 times: a few units of float rounding per step at most.
      EXPECT_LT(worst, 2e-7 * std::abs(p) * (4.0 + static_cast<double>(n) / 8.0)) << n;
      // The end phasor is kept in double, so it may drift only about 1e-14 per sample. For n =
      // 1030 that is a bound of about 1.03e-11.
      EXPECT_LT(std::abs(end - q), 1e-14 * (1.0 + static_cast<double>(n))) << n;
    }
  }
  verra::force_portable(false);
}

TEST(OscKernels, SplittingASegmentKeepsTheSoundAndTheEndPhasor) {
  for (bool portable : {false, true}) {
    verra::force_portable(portable);
    Osc o;
    o.set_phasor({0.3, -0.4});
    const Complex z{std::cos(0.05) * 0.9999, std::sin(0.05) * 0.9999};
    std::vector<float> whole(1000), split(1000);
    const Complex end = add_osc(o.phasor(), z, o.powers(z, 1000), whole);
    // A split at 7 is not a multiple of 8, so the second part starts with different lane
    // alignment. Each part needs powers for its own length.
    const Complex mid = add_osc(o.phasor(), z, o.powers(z, 7), std::span<float>(split).first(7));
    const Complex end2 = add_osc(mid, z, o.powers(z, 993), std::span<float>(split).subspan(7));
    // The float samples may differ by rounding, because the two parts step their lanes from
    // different starting points.
    for (std::size_t i = 0; i < 1000; ++i) EXPECT_NEAR(whole[i], split[i], 2e-6) << i;
    EXPECT_NEAR(end.real(), end2.real(), 1e-15);
    EXPECT_NEAR(end.imag(), end2.imag(), 1e-15);
  }
  verra::force_portable(false);
}

TEST(OscKernels, AnEmptySegmentRendersNothingAndKeepsThePhasor) {
  Osc o;
  o.set_phasor({0.25, -0.75});
  const Complex z{0.6, 0.8};
  // With n = 0 and an empty span the kernel writes nothing and returns the start phasor exactly.
  // This needs z⁰ to be exactly 1, which the next line checks.
  const Complex end = add_osc(o.phasor(), z, o.powers(z, 0), {});
  EXPECT_EQ(end, o.phasor());
  EXPECT_EQ(power(z, 0), Complex(1.0, 0.0));
}

TEST(OscPowers, ComputedOncePerStepAndLength) {
  Osc o;
  const Complex z{0.6, 0.8};
  Powers p = o.powers(z, 100);
  EXPECT_TRUE(same_bits(p.step_n, power(z, 100)));
  EXPECT_NEAR(std::abs(p.step8 - std::pow(z, 8)), 0.0, 1e-15);
  // A changed cache shows whether the next call recomputed.
  o.step_n = {5.0, 5.0};
  EXPECT_EQ(o.powers(z, 100).step_n, Complex(5.0, 5.0));
  // A different length must recompute, and so must a different step below.
  EXPECT_TRUE(same_bits(o.powers(z, 3).step_n, power(z, 3)));
  const Complex z2{0.8, 0.6};
  p = o.powers(z2, 3);
  EXPECT_TRUE(same_bits(p.step_n, power(z2, 3)));
  // A new step's zⁿ reuses the squares made for z⁸: the same bits as power at every length.
  verra::SplitMix64 g(3);
  for (std::uint64_t n = 0; n <= 1100; ++n) {
    const Complex z3 = random_step(g);
    // A fresh Osc each round means no cache is left over from the previous length.
    Osc fresh;
    EXPECT_TRUE(same_bits(fresh.powers(z3, n).step_n, power(z3, n))) << n;
  }
}

TEST(OscRouting, TriplesChooseTheBuffers) {
  const Complex z{std::cos(0.1), std::sin(0.1)};
  struct Row {
    Triple t;
    bool stereo;
    // The four cases of into match the filled flags built below.
    int into;  // 0 left only, 1 left and right, 2 left-only buffer, 3 right-only buffer
  };
  const float s2 = std::sqrt(2.0f);
  for (const Row& row : {Row{{1, 1, 0}, false, 0}, Row{{s2, 0, 0}, true, 2},
                         Row{{0, s2, 0}, true, 3}, Row{{1, 0.6f, 0.8f}, true, 1}}) {
    Osc o;
    o.set_phasor({0.6, 0.8});
    o.left = row.t.f;
    o.right = row.t.g;
    o.quad = row.t.h;
    std::vector<float> buf[4] = {std::vector<float>(16), std::vector<float>(16),
                                 std::vector<float>(16), std::vector<float>(16)};
    run_osc(o, z, row.stereo, buf[0], buf[1], buf[2], buf[3]);
    const bool filled[4] = {row.into <= 1, row.into == 1, row.into == 2, row.into == 3};
    // The phasor (0.6, 0.8) has both parts nonzero, so the first sample of any buffer that
    // receives output is nonzero.
    for (int b = 0; b < 4; ++b) EXPECT_EQ(buf[b][0] != 0.0f, filled[b]) << row.into << " " << b;
  }
}

TEST(OscRouting, LessIsHalfTheSumOfBothChannels) {
  const Complex z{std::cos(0.2) * 0.999, std::sin(0.2) * 0.999};
  const float s2 = std::sqrt(2.0f);
  for (const Triple t : {Triple{1, 0.6f, 0.8f}, Triple{s2, 0, 0}, Triple{0, s2, 0}}) {
    Osc o;
    o.set_phasor({0.3, 0.4});
    o.left = t.f;
    o.right = t.g;
    o.quad = t.h;
    // The less level scales add_less's output, so the expected value is 0.25·heard.
    o.less = 0.25f;
    std::vector<float> l(40), r(40), lo(40), ro(40), less(40);
    run_osc(o, z, true, l, r, lo, ro);
    add_less(o, z, true, less);
    for (std::size_t i = 0; i < 40; ++i) {
      const double heard = (l[i] + r[i] + s2 * (lo[i] + ro[i])) / 2.0;
      // Single-sided triples reach their channel through the √2 of the side buffers.
      EXPECT_NEAR(less[i], 0.25 * heard, 1e-6) << i;
    }
  }
}

TEST(GainGlide, LanesEqualTheScalarLoopAndReachTheTarget) {
  verra::SplitMix64 g(3);
  for (std::size_t count : {1u, 7u, 8u, 13u}) {
    std::vector<float> gains(count), targets(count);
    for (std::size_t i = 0; i < count; ++i) {
      gains[i] = static_cast<float>(g.uniform());
      targets[i] = static_cast<float>(g.uniform());
    }
    const std::size_t n = 300;
    // A one-pole step with k ≈ 2.976e-4, since 0.07·48000 = 3360 and k ≈ 1/3360.
    const float k = 1.0f - static_cast<float>(std::exp(-1.0 / (0.07 * 48000.0)));
    std::vector<float> expect(count * n);
    std::vector<float> end(gains);
    for (std::size_t i = 0; i < count; ++i) {
      float x = gains[i];
      for (std::size_t s = 0; s < n; ++s) {
        // The update is written exactly like this so the reference rounds the same way the kernels
        // are required to, since the test compares bits.
        x = x + k * (targets[i] - x);
        // Row i of the output holds samples i·n to i·n + n − 1, each being the gain after that
        // step.
        expect[i * n + s] = x;
      }
      end[i] = x;
    }
    for (bool portable : {false, true}) {
      verra::force_portable(portable);
      std::vector<float> gs = gains, out(count * n);
      // gs is updated in place to the final gain, which is compared with end below.
      land_gains(gs, targets, k, out, n);
      EXPECT_TRUE(same(out, expect));
      EXPECT_TRUE(same(gs, end));
    }
  }
  verra::force_portable(false);
}

TEST(StrikeNoise, ContinuesAcrossCallsAndStopsAtItsLength) {
  const double rate = 48000.0;
  const Noise start = Noise::band(2000.0, rate, 99, 0.5, 0.01, 20.0, 500);
  Noise a = start, b = start;
  std::vector<float> one(600), two(600);
  a.add(one, 0, rate);
  // The second call passes 123 as the start offset, so the noise picks up where the first 123
  // samples ended.
  b.add(std::span<float>(two).first(123), 0, rate);
  b.add(std::span<float>(two).subspan(123), 123, rate);
  EXPECT_TRUE(same(one, two));
  // Past sample 500 the noise adds nothing, matching the last argument of band.
  for (std::size_t i = 500; i < 600; ++i) EXPECT_EQ(one[i], 0.0f);
  EXPECT_EQ(one[0], 0.0f);  // the attack starts from nothing
  double e = 0.0;
  for (std::size_t i = 0; i < 500; ++i) e += one[i] * one[i];
  EXPECT_GT(e, 0.0);
}

TEST(StrikeNoise, PassesItsCentreAndStopsFarFromIt) {
  const double rate = 48000.0;
  // The filter's gain at frequency f, from its coefficients.
  const Noise n = Noise::band(3000.0, rate, 1, 1.0, 1.0, 1.0, 1);
  auto gain = [&](double f) {
    const std::complex<double> e = std::polar(1.0, -2.0 * std::numbers::pi * f / rate);
    // The magnitude of the biquad (b0 + b2·e²)/(1 + a1·e + a2·e²), where e = e^(−jω). There is no
    // b1 term.
    return std::abs((n.b0 + n.b2 * e * e) / (1.0 + n.a1 * e + n.a2 * e * e));
  };
  // Unity gain at the 3000 Hz centre. The two checks after it require strong cuts at 100 Hz and 20
  // kHz.
  EXPECT_NEAR(gain(3000.0), 1.0, 1e-9);
  EXPECT_LT(gain(100.0), 0.1);
  EXPECT_LT(gain(20000.0), 0.3);
}

}  // namespace
}  // namespace ivorykit::stream::synth
