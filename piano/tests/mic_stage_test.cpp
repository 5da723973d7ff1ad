// The microphone set and stage: which set the parameters make, each microphone's filters heard
// on sines, the ambient reflections heard on an impulse, width, presence, and the lane pass with
// and without AVX2.
#include <bit>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "base/random.h"
#include "piano/stream/mics/mic_stage.h"

namespace ivorykit::stream::mics {
namespace {

// The sample rate for every set and sine in these tests.
constexpr double RATE = 48000.0;
// The block length passed to Mics::run. Every test input here is a whole number of these blocks.
constexpr std::size_t N = 1024;

// EXPECT rather than ASSERT, so a rejected name is reported and the remaining values are still
// set.
params::Params with(std::initializer_list<std::pair<const char*, double>> values) {
  params::Params p;
  for (const auto& [name, v] : values) EXPECT_TRUE(p.set(name, v).ok()) << name;
  return p;
}

// Plays `left`/`right` as the direct sound (everything else silent) through the set.
std::pair<std::vector<float>, std::vector<float>> hear(Mics& m, const std::vector<float>& left,
                                                       const std::vector<float>& right) {
  std::vector<float> ol, orr;
  const std::vector<float> zero(N, 0.0f);
  std::vector<float> l(N), r(N);
  for (std::size_t at = 0; at < left.size(); at += N) {
    // Only the two direct channels carry signal. The other five stage inputs all point at the same
    // zero block.
    const StageInputs in{{left.data() + at, N}, {right.data() + at, N}, zero, zero, zero, zero, zero};
    m.run(in, N, l, r);
    ol.insert(ol.end(), l.begin(), l.end());
    orr.insert(orr.end(), r.begin(), r.end());
  }
  return {ol, orr};
}

std::vector<float> sine(double f, std::size_t blocks) {
  std::vector<float> x(N * blocks);
  // i counts over the whole buffer, so the phase runs on across block boundaries. The amplitude is
  // 0.5.
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = float(0.5 * std::sin(2.0 * std::numbers::pi * f * double(i) / RATE));
  return x;
}

// The level in dB of the last half of a signal.
double level_db(const std::vector<float>& x) {
  // Starting at the midpoint skips the filters' start-up. A steady 0.5 sine gives 10·log10(0.125)
  // ≈ −9.03 dB.
  double s = 0.0;
  for (std::size_t i = x.size() / 2; i < x.size(); ++i) s += double(x[i]) * x[i];
  return 10.0 * std::log10(s / double(x.size() / 2));
}

TEST(MicSet, OnlyNonDefaultSettingsMakeASet) {
  // With default parameters, or with only mic_side at 0.5, make_mics returns an empty result.
  EXPECT_FALSE(make_mics(params::Params{}, RATE, 1));
  EXPECT_FALSE(make_mics(with({{"mic_side", 0.5}}), RATE, 1));
  // Side 0 and nothing else: a set without microphones, and silence.
  auto none = make_mics(with({{"mic_side", 0.0}}), RATE, 1);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->mics.empty());
  EXPECT_EQ(none->master, 0.0f);
  const auto [l, r] = hear(*none, sine(440.0, 1), sine(440.0, 1));
  for (float x : l) ASSERT_EQ(x, 0.0f);
  // The expected master 1/2.75 is one over 1 + 0.5 + 0.25 + 1, and four microphones result.
  auto all = make_mics(with({{"mic_inside", 1.0}, {"mic_player", 0.5}, {"mic_ambient", 0.25}}), RATE, 1);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->mics.size(), 4u);
  EXPECT_FLOAT_EQ(all->master, float(1.0 / 2.75));
  EXPECT_EQ(all->lanes.capacity(), 8u);
}

// Each case compares one microphone alone against the side microphone alone on the same
// eight-block sine. The shared path cancels, leaving that microphone's sections and gain, within
// 0.2 dB.
TEST(MicSet, EachMicrophoneHearsThroughItsSections) {
  struct Case {
    const char* mic;
    double freq, want_db;  // against the plain side microphone
  };
  const Case cases[] = {{"mic_inside", 12000.0, 4.0}, {"mic_inside", 40.0, -3.0},
                        {"mic_inside", 1000.0, 0.0},
                        // The player's level carries +0.6 dB of its own.
                        {"mic_player", 400.0, 1.0 + 0.6}, {"mic_player", 14000.0, -1.5 + 0.6}};
  for (const Case& c : cases) {
    auto only = make_mics(with({{c.mic, 1.0}, {"mic_side", 0.0}}), RATE, 1);
    // Width 0.999 is a non-default setting, so a set is made, and the side microphone is its only
    // member.
    auto side = make_mics(with({{"mic_width", 0.999}}), RATE, 1);  // the side microphone alone
    ASSERT_TRUE(only && side);
    const std::vector<float> x = sine(c.freq, 8);
    const double got = level_db(hear(*only, x, x).first) - level_db(hear(*side, x, x).first);
    EXPECT_NEAR(got, c.want_db, 0.2) << c.mic << " " << c.freq;
  }
}

// At 2500 Hz, presence 6 reads 6 dB above the flat side-only set, within 0.05 dB.
TEST(MicSet, PresenceLiftsAround2500Hz) {
  auto lifted = make_mics(with({{"presence", 6.0}}), RATE, 1);
  auto flat = make_mics(with({{"mic_width", 0.999}}), RATE, 1);
  const std::vector<float> x = sine(2500.0, 8);
  EXPECT_NEAR(level_db(hear(*lifted, x, x).first) - level_db(hear(*flat, x, x).first), 6.0, 0.05);
}

TEST(MicSet, WidthZeroIsMono) {
  auto mono = make_mics(with({{"mic_width", 0.0}}), RATE, 1);
  // Different sines go in on the two sides, yet width 0 must give identical channels.
  const auto [l, r] = hear(*mono, sine(300.0, 2), sine(700.0, 2));
  EXPECT_EQ(l, r);
}

TEST(MicSet, TheAmbientMicrophoneRepeatsAnImpulseAtItsFourteenTaps) {
  auto set = make_mics(with({{"mic_ambient", 1.0}, {"mic_side", 0.0}}), RATE, 7);
  ASSERT_TRUE(set && set->mics.size() == 1);
  Mic& m = set->mics[0];
  ASSERT_TRUE(m.taps);
  ASSERT_EQ(m.taps->size(), 14u);
  // Tap i lies in the slot from 7 + 38·i/14 ms to 7 + 38·(i+1)/14 ms, with 0.1 ms of slack below.
  // For example, tap 0 falls between 7 and about 9.7 ms.
  for (std::size_t i = 0; i < 14; ++i) {
    const double t = double((*m.taps)[i].delay) / RATE;
    EXPECT_GE(t, 0.007 + 0.038 * double(i) / 14.0 - 1e-4);
    EXPECT_LT(t, 0.007 + 0.038 * double(i + 1) / 14.0);
  }
  EXPECT_GT(m.ring.size(), m.taps->back().delay);
  // The ring is longer than the last tap's delay, and its size is a power of two.
  EXPECT_EQ(m.ring.size() & (m.ring.size() - 1), 0u);
  // Without its filters and width: the impulse, then each tap alone.
  m.sections.clear();
  m.width = 1.0f;
  std::vector<float> x(3 * N, 0.0f);
  x[0] = 1.0f;
  const auto [l, r] = hear(*set, x, x);
  const float g = m.gain * set->master;
  EXPECT_FLOAT_EQ(l[0], g);
  std::vector<float> want_l(l.size(), 0.0f), want_r(l.size(), 0.0f);
  want_l[0] = want_r[0] = g;
  // Every tap repeats the unit impulse at its delay with its own left and right weight. Taps
  // falling on the same sample add.
  for (const Tap& t : *m.taps) {
    want_l[t.delay] += g * t.left;
    want_r[t.delay] += g * t.right;
  }
  for (std::size_t i = 0; i < l.size(); ++i) {
    ASSERT_NEAR(l[i], want_l[i], 1e-6) << i;
    ASSERT_NEAR(r[i], want_r[i], 1e-6) << i;
  }
  EXPECT_TRUE(set->ringing());
}

// Eleven biquads with random coefficients filter eleven random blocks in place, once on each path.
// Every sample and the final z1 must match bit for bit.
TEST(MicLanes, Avx2AndPortableGiveTheSameBits) {
  verra::SplitMix64 rnd(4);
  std::vector<Biquad> qs(11), qs2;
  std::vector<std::vector<float>> xs(11, std::vector<float>(N));
  for (auto& q : qs) {
    q = {float(-1.5 + 0.1 * rnd.uniform()), 0.6f, float(rnd.uniform() * 1e-3), 0.0f,
         float(rnd.uniform()), 0.2f, 0.1f};
  }
  for (auto& x : xs)
    for (float& v : x) v = float(rnd.uniform() - 0.5);
  qs2 = qs;
  auto xs2 = xs;
  std::vector<Lane> a, b;
  for (std::size_t i = 0; i < qs.size(); ++i) {
    a.push_back({&qs[i], xs[i].data()});
    b.push_back({&qs2[i], xs2[i].data()});
  }
  run_lanes(a, N);
  run_lanes_portable(b, N);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    for (std::size_t j = 0; j < N; ++j)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(xs[i][j]), std::bit_cast<std::uint32_t>(xs2[i][j])) << i;
    EXPECT_EQ(qs[i].z1, qs2[i].z1);
  }
}

}  // namespace
}  // namespace ivorykit::stream::mics
