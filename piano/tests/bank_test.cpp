// The oscillator bank: adding, landing dampers, the bank pass against a plain reference, swap
// removal against a brute-force index, and the same bits with and without AVX2.
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <vector>

#include <gtest/gtest.h>

#include "base/cpu.h"
#include "base/random.h"
#include "piano/stream/synth/bank.h"

namespace ivorykit::stream::synth {
namespace {

constexpr double RATE = 48000.0;
constexpr double PI = std::numbers::pi;

Bank empty_bank() {
  std::array<float, KEY_COUNT> dampers{};
  dampers.fill(1.0f);
  return Bank(StringTable{}, {}, dampers, 64);
}

struct Keys {
  std::array<std::uint32_t, KEY_COUNT> down{};
  std::array<bool, KEY_COUNT> sost{};
  BankPass pass(std::uint8_t sustain, double spread = 0.0) const {
    return BankPass{sustain, down, sost, true, spread, 0.3f, float(1.0 - std::exp(-1.0 / (0.07 * RATE)))};
  }
};

struct Out {
  std::vector<float> l, r;
  explicit Out(std::size_t n) : l(n, 0.0f), r(n, 0.0f) {}
};

TEST(ItemIndex, AgreesWithAMapThroughAddsAndRemovals) {
  ItemIndex index(8);  // small, so that it grows
  std::map<ItemIndex::Key, std::size_t> brute;
  verra::SplitMix64 r(3);
  for (int step = 0; step < 20000; ++step) {
    // Few distinct keys, so that removals hit and probe chains wrap and shift.
    const ItemIndex::Key k{r.next_u64() % 300, r.next_u64() % 3};
    if (r.uniform() < 0.55) {
      index.set(k, std::size_t(step));
      brute[k] = std::size_t(step);
    } else {
      index.erase(k);
      brute.erase(k);
    }
    if (step % 997 == 0 || step > 19900) {
      ASSERT_EQ(index.size(), brute.size());
      for (std::uint64_t a = 0; a < 300; ++a)
        for (std::uint64_t b = 0; b < 3; ++b) {
          const auto it = brute.find({a, b});
          ASSERT_EQ(index.find({a, b}), it == brute.end() ? SIZE_MAX : it->second);
        }
    }
  }
}

TEST(Bank, APartialRingsAsADampedSineAndASecondExcitationAddsToIt) {
  Bank bank = empty_bank();
  Keys keys;
  const double f = 440.0, sigma = 3.0, amp = 0.5, phase = 0.3;
  bank.add({f, amp, sigma, 5.0, phase}, Hold::free(), Triple{}, 0.0f, RATE);
  bank.add({f, amp, sigma, 5.0, phase}, Hold::free(), Triple{}, 0.0f, RATE);
  ASSERT_EQ(bank.size(), 1u);
  Out o(1000);
  bank.render_lanes(keys.pass(0), o.l, o.r);
  for (std::size_t t = 0; t < 1000; ++t) {
    const double want = 2.0 * amp * std::exp(-sigma * double(t) / RATE) *
                        std::sin(2.0 * PI * f * double(t) / RATE + phase);
    ASSERT_NEAR(o.l[t], want, 2e-5) << t;
    ASSERT_EQ(o.l[t], o.r[t]);  // mono without spread
  }
  // Cancelled by the opposite phase: kept until the next pass finds it silent.
  bank.add({f, amp * 2.0 * std::exp(-sigma * 1000.0 / RATE), sigma, 5.0, phase + PI + 2.0 * PI * f * 1000.0 / RATE},
           Hold::free(), Triple{}, 0.0f, RATE);
  EXPECT_EQ(bank.size(), 1u);
  Out o2(64);
  bank.render_lanes(keys.pass(0), o2.l, o2.r);
  EXPECT_EQ(bank.size(), 0u);
  for (float x : o2.l) EXPECT_LT(std::abs(x), 1e-5f);
}

TEST(Bank, SegmentsOfAnyLengthGiveTheSameSoundAndEnd) {
  Bank a = empty_bank(), b = empty_bank();
  Keys keys;
  for (Bank* bank : {&a, &b})
    for (int i = 0; i < 5; ++i)
      bank->add({200.0 + 97.0 * i, 0.2, 1.0 + i, 4.0, 0.1 * i}, Hold::pedal(), Triple{}, 0.0f, RATE);
  Out whole(1000), parts(1000);
  a.render_lanes(keys.pass(127), whole.l, whole.r);
  b.render_lanes(keys.pass(127), std::span<float>(parts.l).first(7), std::span<float>(parts.r).first(7));
  b.render_lanes(keys.pass(127), std::span<float>(parts.l).subspan(7), std::span<float>(parts.r).subspan(7));
  for (std::size_t t = 0; t < 1000; ++t) ASSERT_NEAR(whole.l[t], parts.l[t], 1e-6) << t;
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a.items[i].osc.re, b.items[i].osc.re, 1e-12);
    EXPECT_NEAR(a.items[i].osc.im, b.items[i].osc.im, 1e-12);
  }
  // An empty segment renders nothing and moves nothing.
  const double re = a.items[0].osc.re;
  a.render_lanes(keys.pass(127), {}, {});
  EXPECT_EQ(a.items[0].osc.re, re);
}

TEST(Bank, ALandingDamperGlidesToItsTargetAndFoldsIn) {
  Bank bank = empty_bank();
  bank.dampers[10] = 0.5f;
  Keys keys;
  keys.down[10] = 1;
  bank.add({300.0, 1.0, 0.0, 0.0, 0.0}, Hold::of_key(10), Triple{}, 0.0f, RATE);
  bank.add({301.0, 1.0, 0.0, 0.0, 0.0}, Hold::of_key(70), Triple{}, 0.0f, RATE);  // no damper
  Out o(1024);
  bank.render_lanes(keys.pass(0), o.l, o.r);  // key down: free
  EXPECT_EQ(bank.items[0].landing.slot, NO_SLOT);
  keys.down[10] = 0;  // the key goes up with the pedal up: d = 1
  const float want = std::pow(0.3f, 0.5f);
  bank.render_lanes(keys.pass(0), o.l, o.r);
  EXPECT_FLOAT_EQ(bank.items[0].landing.target, want);
  EXPECT_NE(bank.items[0].landing.slot, NO_SLOT);
  EXPECT_GT(bank.items[0].landing.gain, want);
  EXPECT_EQ(bank.items[1].landing.target, 1.0f);  // key 70 never loses level
  // The glide takes about ten time constants of 70 ms to come within 1e-4; then it folds in.
  for (int b = 0; b < 40 && bank.items[0].landing.target != 1.0f; ++b)
    bank.render_lanes(keys.pass(0), o.l, o.r);
  EXPECT_EQ(bank.items[0].landing.target, 1.0f);
  EXPECT_EQ(bank.items[0].landing.gain, 1.0f);
  // The level stays where the landing left it (σ_damper 0: only the glide took level).
  EXPECT_NEAR(std::abs(bank.items[0].osc.phasor()), want, 2e-4);
  // Landed once: the same damper amount takes nothing more.
  bank.render_lanes(keys.pass(0), o.l, o.r);
  EXPECT_EQ(bank.items[0].landing.target, 1.0f);
}

TEST(Bank, HalfPedalDampsAPedalItemAlmostFreely) {
  Bank bank = empty_bank();
  Keys keys;
  bank.add({500.0, 1.0, 1.0, 50.0, 0.0}, Hold::pedal(), Triple{}, 0.0f, RATE);
  Out o(1024);
  bank.render_lanes(keys.pass(64), o.l, o.r);
  const double d = (std::pow(1000.0, 63.0 / 127.0) - 1.0) / 999.0;
  EXPECT_NEAR(d, 0.030, 0.001);
  EXPECT_NEAR(std::abs(bank.items[0].osc.phasor()), std::exp(-(1.0 + 50.0 * d) * 1024.0 / RATE), 1e-9);
}

// Fills a bank with free, pedal, key and gliding items, some cancelled, some quickly dying.
void fill(Bank& bank, verra::SplitMix64& r, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const double f = 40.0 + 5000.0 * r.uniform();
    const double sigma = r.uniform() < 0.2 ? 400.0 : 0.5 + 8.0 * r.uniform();
    const double amp = r.uniform() < 0.1 ? 1e-6 : 0.01 * r.uniform();
    const double phase = 2.0 * PI * r.uniform();
    const double kind = r.uniform();
    const Hold hold = kind < 0.3 ? Hold::free() : kind < 0.6 ? Hold::pedal()
                                                             : Hold::of_key(std::size_t(r.uniform() * 88.0));
    const Triple t{float(0.5 + r.uniform()), float(0.5 + r.uniform()), float(r.uniform() - 0.5)};
    bank.add({f, amp, sigma, 6.0, phase}, hold, t, 0.0f, RATE);
    if (r.uniform() < 0.1) bank.add({f, amp, sigma, 6.0, phase + PI}, hold, t, 0.0f, RATE);
  }
}

std::vector<float> play_bank(bool portable, bool stereo, std::vector<std::size_t>* sizes = nullptr) {
  verra::force_portable(portable);
  Bank bank = empty_bank();
  verra::SplitMix64 r(17);
  fill(bank, r, 400);
  Keys keys;
  std::vector<float> all;
  const std::uint8_t pedal[] = {127, 127, 90, 0, 0, 64, 127, 0};
  for (int b = 0; b < 24; ++b) {
    if (b == 6) fill(bank, r, 100);  // excited again while gliding
    keys.down[std::size_t(b * 7) % 88] = b % 3 == 0 ? 1 : 0;
    const std::size_t n = b % 5 == 0 ? 333 : 1024;
    Out o(n);
    BankPass pass = keys.pass(pedal[b % 8], stereo ? 1.0 : 0.0);
    bank.render_lanes(pass, o.l, o.r);
    all.insert(all.end(), o.l.begin(), o.l.end());
    all.insert(all.end(), o.r.begin(), o.r.end());
    if (sizes) sizes->push_back(bank.size());
    // The index finds every item at its place, and nothing else.
    EXPECT_EQ(bank.index.size(), bank.items.size());
    EXPECT_EQ(bank.keys.size(), bank.items.size());
    for (std::size_t i = 0; i < bank.keys.size(); ++i) EXPECT_EQ(bank.index.find(bank.keys[i]), i);
  }
  verra::force_portable(false);
  return all;
}

TEST(Bank, ThePortablePassGivesTheSameBitsAsAvx2) {
  for (bool stereo : {false, true}) {
    std::vector<std::size_t> sizes;
    const std::vector<float> fast = play_bank(false, stereo, &sizes);
    const std::vector<float> slow = play_bank(true, stereo);
    ASSERT_EQ(fast.size(), slow.size());
    for (std::size_t i = 0; i < fast.size(); ++i)
      ASSERT_EQ(std::bit_cast<std::uint32_t>(fast[i]), std::bit_cast<std::uint32_t>(slow[i])) << stereo << i;
    // Items died along the way (the dying ones were dropped), and some still ring.
    EXPECT_LT(sizes.back(), sizes.front());
    EXPECT_GT(sizes.back(), 0u);
  }
}

TEST(Bank, SwapRemovalKeepsTheItemsABruteForceListKeeps) {
  // Remove items as the pass does and compare with a list that keeps every key still audible.
  Bank bank = empty_bank();
  Keys keys;
  verra::SplitMix64 r(5);
  std::map<ItemIndex::Key, double> level;  // brute force: key → amplitude
  for (int i = 0; i < 300; ++i) {
    const double f = 100.0 + i;
    const double sigma = i % 3 == 0 ? 2000.0 : 1.0;  // every third dies in the first block
    bank.add({f, 0.1, sigma, 0.0, 0.0}, Hold::free(), Triple{}, 0.0f, RATE);
    level[item_key(f, sigma)] = sigma;
  }
  Out o(1024);
  bank.render_lanes(keys.pass(127), o.l, o.r);
  std::size_t alive = 0;
  for (const auto& [k, sigma] : level) {
    const bool kept = sigma < 100.0;
    alive += kept ? 1 : 0;
    const std::size_t at = bank.index.find(k);
    ASSERT_EQ(at != SIZE_MAX, kept);
    if (kept) {
      EXPECT_EQ(bank.keys[at], k);
    }
  }
  EXPECT_EQ(bank.size(), alive);
}

}  // namespace
}  // namespace ivorykit::stream::synth
