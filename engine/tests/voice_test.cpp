/*
 * Checks the string voice from several sides. Its AVX2 and portable oscillator kernels are
 * compared bit for bit with each other and against a naive reference that does one complex
 * multiply per sample. The control pass, which runs every 32 samples or at once when the voice is
 * dirty, is checked for slides, bends, vibrato, wander walks, scheduled targets and releases, and
 * mid-band damping. Further tests cover how a pluck becomes oscillator pairs and render details
 * such as adding oscillators mid-grid, pruning and allocation. The last tests hold the exp and
 * sine/cosine primitives used by the kernels to the C library.
 */
#include "engine/stream/strings/voice.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <vector>

#include "base/cpu.h"
#include "base/fpmode.h"
#include "base/random.h"
#include "engine/stream/strings/oscs.h"
#include "testing/alloc_hook.h"

namespace {

using fretverra_core::pluck::Partial;
using fretverra_core::pluck::Pluck;
using fretverra_core::stream::strings::Voice;

// Every render and control call passes this rate, and tick_cents assumes it.
constexpr double kRate = 48000.0;

// A harmonic string of `n` partials at f0, amplitudes 1/k, decays growing with frequency.
Pluck harmonic_pluck(int n, double f0 = 110.0, double share = 0.35, double life = 0.0) {
  // Partial k sits at k·f0 with amplitude 1/k and decay 0.5 + 0.3k. For f0 = 110 the first three
  // are 110 Hz at 1 decaying 0.8, 220 Hz at 0.5 decaying 1.1, and 330 Hz at 1/3 decaying 1.4. The
  // voice pairs each partial with a second oscillator 0.6 cents up (polar_ratio) that decays twice
  // as fast (double_ratio).
  Pluck p;
  for (int k = 1; k <= n; ++k) p.partials.push_back(Partial{f0 * k, 1.0 / k, 0.5 + 0.3 * k});
  p.double_share = share;
  p.polar_ratio = std::exp2(0.6 / 1200.0);
  p.double_ratio = 2.0;
  p.glide = 0.004;
  p.release = 0.15;
  p.life = life;
  p.string = 1;
  return p;
}

// The same voice stepped without kernels: one complex multiply per oscillator per sample.
std::vector<double> naive_render(Voice v, std::size_t n) {
  // The voice comes in by value, so stepping it leaves the caller's voice as it was. Control runs
  // when age is on the 32-sample grid or the voice is dirty. Each oscillator is then rotated by
  // its coefficient, and the new imaginary part is summed.
  std::vector<double> out(n, 0.0);
  for (std::size_t i = 0; i < n; ++i) {
    if (v.age % 32 == 0 || v.dirty) v.control(kRate);
    for (std::size_t k = 0; k < v.active(); ++k) {
      std::complex<double> z(v.oscs[k].re, v.oscs[k].im);
      z *= std::complex<double>(v.coefs[k].a, v.coefs[k].b);
      v.oscs[k].re = z.real();
      v.oscs[k].im = z.imag();
      out[i] += z.imag();
    }
    ++v.age;
  }
  return out;
}

// Renders in blocks of uneven size, so chunks start off the 32-sample grid.
std::vector<double> kernel_render(Voice& v, std::size_t n, std::size_t block = 100) {
  // With the default 100, chunks start at 0, 100, 200 and so on, mostly off the grid. The last
  // chunk is cut to what is left of n.
  std::vector<double> out(n, 0.0);
  for (std::size_t pos = 0; pos < n; pos += block)
    v.render_whole(std::span<double>(out).subspan(pos, std::min(block, n - pos)), kRate);
  return out;
}

// A voice that exercises every control path: bend with hold, vibrato, downward vibrato, walks,
// a slide, a scheduled target and release, and mid-band damping.
Voice busy_voice(int partials) {
  Voice v(45, 1, harmonic_pluck(partials, 110.0, 0.35, 0.5));
  v.bend.target = 150.0;
  v.bend.hold = 2000;
  v.vibrato.depth = 30.0;
  v.vibrato.onset = 0.2;
  v.vibrato.smooth = true;
  v.vibrato.down_depth = 12.0;
  v.vibrato.down_start = 30000;
  v.wander.amount = 0.5;
  v.wander.held_level_db = 1.0;
  v.slide.semitones = 3.0;
  v.slide.len = 24000;
  v.bend.target_at = 60000;
  v.bend.target_next = -50.0;
  v.release_at = 110000;
  v.mid_damping = 3.0;
  return v;
}

TEST(VoiceKernels, AvxAndPortablePathsAreBitIdentical) {
  // Skipped where AVX2 is absent, since only one path could run.
  if (!verra::use_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  // 23 partials: 46 oscillators = two groups of 16, one of 8, one of 4 and 2 single ones.
  for (int partials : {23, 6, 2}) {
    // b is copied before either renders, so both start from the same state and only the kernel
    // path differs.
    Voice a = busy_voice(partials), b = a;
    std::vector<double> fast = kernel_render(a, 48000);
    // force_portable is global, so it is switched back before the assertions can end the test
    // early.
    verra::force_portable(true);
    std::vector<double> port = kernel_render(b, 48000);
    verra::force_portable(false);
    ASSERT_EQ(0, std::memcmp(fast.data(), port.data(), fast.size() * sizeof(double))) << partials;
    ASSERT_EQ(a.oscs.size(), b.oscs.size());
  }
}

TEST(VoiceKernels, KeptStepsEqualRebuiltSteps) {
  // Marking the voice dirty at every tick rebuilds every step; a steady voice keeps them.
  Voice a(45, 1, harmonic_pluck(23)), b = a;
  // Glide is zeroed for both voices. A dirty voice rebuilds all its steps at its next render.
  a.glide.amount = b.glide.amount = 0.0;
  a.mid_damping = b.mid_damping = 2.0;
  a.release_at = b.release_at = 20000;
  std::vector<double> x(48000, 0.0), y(48000, 0.0);
  // Chunks of exactly 32 samples keep each render on one tick. b rebuilds at every tick, while a
  // may reuse what it kept.
  for (std::size_t pos = 0; pos < x.size(); pos += 32) {
    a.render_whole(std::span<double>(x).subspan(pos, 32), kRate);
    b.dirty = true;
    b.render_whole(std::span<double>(y).subspan(pos, 32), kRate);
  }
  // Bit equality: kept steps must be exactly what a rebuild gives.
  EXPECT_EQ(0, std::memcmp(x.data(), y.data(), x.size() * sizeof(double)));
}

TEST(VoiceKernels, MatchesNaiveReferenceOverSeconds) {
  verra::FlushGuard ftz;
  for (bool portable : {false, true}) {
    verra::force_portable(portable);
    Voice v = busy_voice(23);
    Voice start = v;
    const std::size_t n = 3 * 48000;
    std::vector<double> ref = naive_render(start, n);
    // Since 37 and 32 share no factor, chunk starts fall at every position of the grid over the
    // run. The naive voice steps from the same starting copy one sample at a time.
    std::vector<double> got = kernel_render(v, n, 37);
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) worst = std::max(worst, std::fabs(ref[i] - got[i]));
    EXPECT_LT(worst, 1e-9) << "portable " << portable;
  }
  // Leaves the global switch on the fast path for later tests.
  verra::force_portable(false);
}

// The cents of the pitch that a tick's step gives the first oscillator.
double tick_cents(const Voice& v) {
  // w is the angle the first coefficient turns per sample, and w0 the angle of the oscillator's
  // own frequency. Their ratio, with the glide factor divided out, is read as cents. For example,
  // a coefficient turning 2^(100/1200)·w0 with glide amount 0 reads 100 cents.
  const double w = std::atan2(v.coefs[0].b, v.coefs[0].a);
  const double w0 = v.oscs[0].freq * 2.0 * std::numbers::pi / kRate;
  return 1200.0 *
         std::log2(w / w0 / (1.0 + v.glide.amount / std::exp(-32.0 * v.glide.rate / kRate)));
}

TEST(VoiceControl, SlideStepsInWholeFretsWithExtraDecay) {
  Pluck p = harmonic_pluck(1);
  // Glide off, so tick_cents reads only the slide.
  p.glide = 0.0;
  Voice v(45, 0, p);
  v.slide.semitones = 3.0;
  // 100 ticks of 32 samples. The expected pitch starts 3 semitones up and comes down one fret at a
  // time.
  v.slide.len = 32 * 100;
  std::vector<double> seen;
  std::vector<double> buf(32);
  for (int t = 0; t < 110; ++t) {
    v.render_whole(buf, kRate);
    // Rounding to a millionth of a cent lets equal frets compare equal despite rounding in atan2
    // and log2.
    double c = std::round(tick_cents(v) * 1e6) / 1e6;
    if (seen.empty() || seen.back() != c) seen.push_back(c);
    const double gain = std::hypot(v.coefs[0].a, v.coefs[0].b);
    const double extra = t < 100 ? 2.3 : 0.0;
    // The coefficient's log magnitude must give the oscillator's decay plus 2.3 during the slide's
    // 100 ticks, and nothing extra after.
    EXPECT_NEAR(std::log(gain), -(v.oscs[0].decay + extra) / kRate, 1e-15) << t;
  }
  EXPECT_EQ(seen, (std::vector<double>{300.0, 200.0, 100.0, 0.0}));
}

TEST(VoiceControl, BendSpringHoldsThenMovesOneStepPerTick) {
  Pluck p = harmonic_pluck(1);
  p.glide = 0.0;
  Voice v(45, 0, p);
  v.bend.target = 100.0;
  // 96 samples of hold are three ticks.
  v.bend.hold = 96;
  std::vector<double> buf(32);
  for (int t = 0; t < 3; ++t) {
    v.render_whole(buf, kRate);
    EXPECT_EQ(v.bend.cents, 0.0) << t;
  }
  double last = 0.0;
  for (int t = 0; t < 4; ++t) {
    v.render_whole(buf, kRate);
    EXPECT_GT(v.bend.cents, last);
    last = v.bend.cents;
  }
  // 6000 more ticks, four seconds, for the spring to settle on the 100-cent target.
  for (int t = 0; t < 6000; ++t) v.render_whole(buf, kRate);
  EXPECT_NEAR(tick_cents(v), 100.0, 1e-3);
}

TEST(VoiceControl, ScheduledTargetAndRelease) {
  Voice v(45, 0, harmonic_pluck(3));
  // target_at and release_at are sample ages, and each fires at the first tick at or past it. Here
  // 100 fires at tick 128 and 200 at tick 224.
  v.bend.target_at = 100;
  v.bend.target_next = 200.0;
  v.release_at = 200;
  v.release = 0.5;
  // The pedal is held to show that the scheduled release clears it.
  v.pedal_held = true;
  std::vector<double> buf(96);
  v.render_whole(buf, kRate);  // ticks at 0, 32, 64
  EXPECT_EQ(v.bend.target, 0.0);
  EXPECT_EQ(v.bend.target_at, 100u);
  v.render_whole(std::span<double>(buf).first(32), kRate);  // tick at 96
  EXPECT_EQ(v.bend.target, 0.0);
  v.render_whole(std::span<double>(buf).first(32), kRate);  // tick at 128
  EXPECT_EQ(v.bend.target, 200.0);
  EXPECT_EQ(v.bend.target_at, 0u);
  EXPECT_FALSE(v.released);
  v.render_whole(std::span<double>(buf).first(96), kRate);  // ticks at 160, 192, 224
  EXPECT_TRUE(v.released);
  EXPECT_FALSE(v.pedal_held);
  EXPECT_EQ(v.release_at, 0u);
  // The release sets damping to 6.907 divided by release, which is 13.814 for 0.5.
  EXPECT_DOUBLE_EQ(v.damping, 6.907 / 0.5);
}

TEST(VoiceControl, VibratoRaisesAndTheDownwardVibratoLowersThePitch) {
  for (bool down : {false, true}) {
    Pluck p = harmonic_pluck(1);
    p.glide = 0.0;
    Voice v(45, 0, p);
    (down ? v.vibrato.down_depth : v.vibrato.depth) = 20.0;
    // 3200 samples is 100 ticks before the downward vibrato may start.
    v.vibrato.down_start = 3200;
    std::vector<double> buf(32);
    double lowest = 0.0, highest = 0.0;
    for (int t = 0; t < 6000; ++t) {
      v.render_whole(buf, kRate);
      const double c = tick_cents(v);
      if (down && t < 100) {
        EXPECT_NEAR(c, 0.0, 1e-9);  // not before vib2_start
      }
      lowest = std::min(lowest, c);
      highest = std::max(highest, c);
    }
    // Each vibrato reaches its depth in its own direction only, and the other side stays at zero.
    EXPECT_NEAR(down ? -lowest : highest, 20.0, 0.05) << down;
    EXPECT_NEAR(down ? highest : -lowest, 0.0, 1e-9) << down;
  }
}

TEST(VoiceControl, WanderWalksAreSeededAndFreezeWhenReleased) {
  // Two separately built voices, so equal walks show they follow from construction alone.
  Voice a(45, 0, harmonic_pluck(2)), b(45, 0, harmonic_pluck(2));
  a.wander.amount = b.wander.amount = 1.0;
  a.wander.held_level_db = b.wander.held_level_db = 2.0;
  std::vector<double> buf(32 * 50);
  a.render_whole(buf, kRate);
  b.render_whole(buf, kRate);
  EXPECT_EQ(a.wander.held, b.wander.held);
  EXPECT_EQ(a.wander.level_smooth, b.wander.level_smooth);
  EXPECT_NE(a.wander.held, 0.0);
  EXPECT_NE(a.wander.level, 0.0);
  // 50 ticks of 20 draws each.
  uint64_t expect = 0x9e3779b97f4a7c15ULL + 50ull * 20 * 0x9e3779b97f4a7c15ULL;
  EXPECT_EQ(a.wander.rng, expect);
  // A released voice stops walking: held and the generator state stay where they were.
  a.released = true;
  const double held = a.wander.held;
  a.render_whole(buf, kRate);
  EXPECT_EQ(a.wander.held, held);
  EXPECT_EQ(a.wander.rng, expect);
  // A bend target keeps them walking.
  a.bend.target = 10.0;
  a.render_whole(std::span<double>(buf).first(32), kRate);
  EXPECT_NE(a.wander.rng, expect);
}

TEST(VoiceControl, MidDampingHitsPartialsAround400HzAfterATenthOfASecond) {
  // Partials at multiples of 100 Hz with no second oscillators, so oscillator k sits at 100·(k +
  // 1) Hz. Glide is off.
  Pluck p = harmonic_pluck(12, 100.0);
  p.double_share = 0.0;
  p.glide = 0.0;
  Voice v(43, 0, p);  // about 98 Hz
  v.mid_damping = 5.0;
  std::vector<double> buf(32);
  // Extra decay per second: the coefficient's log magnitude scaled to seconds, minus the
  // oscillator's own decay.
  auto extra = [&](std::size_t k) {
    return -std::log(std::hypot(v.coefs[k].a, v.coefs[k].b)) * kRate - v.oscs[k].decay;
  };
  // The first tick runs at age 0, before any extra damping.
  v.render_whole(buf, kRate);
  for (std::size_t k = 0; k < v.oscs.size(); ++k) EXPECT_NEAR(extra(k), 0.0, 1e-9);
  // 161 ticks, 5152 samples, are past a tenth of a second (4800 samples).
  for (int t = 0; t < 160; ++t) v.render_whole(buf, kRate);
  EXPECT_NEAR(extra(0), 0.0, 1e-9);  // the fundamental is never damped
  EXPECT_NEAR(extra(3), 5.0, 1e-9);  // 400 Hz
  EXPECT_NEAR(extra(7), 5.0, 1e-9);  // 800 Hz: one octave up, still full
  // 1000 Hz lies log2(2.5) ≈ 1.32 octaves above 400 Hz. The expected share falls by 2 per octave
  // past the first, giving 1 − 2·0.32 ≈ 0.36, so about 1.8. By this expression the share reaches
  // zero half an octave above 800 Hz, near 1131 Hz.
  EXPECT_NEAR(extra(9), 5.0 * (1.0 - 2.0 * (std::log2(1000.0 / 400.0) - 1.0)), 1e-9);
  EXPECT_NEAR(extra(11), 0.0, 1e-9);  // 1200 Hz: past the band
}

TEST(VoiceBuild, StringLifeVariesPairsDeterministically) {
  Pluck plain = harmonic_pluck(4);
  // With life 0, each partial k gives oscillator 2k exactly and oscillator 2k + 1 at the polar
  // ratio with doubled decay.
  Voice v0(45, 2, plain);
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(v0.oscs[2 * k].freq, plain.partials[k].freq);
    EXPECT_EQ(v0.oscs[2 * k].decay, plain.partials[k].decay);
    EXPECT_EQ(v0.oscs[2 * k + 1].freq, plain.partials[k].freq * plain.polar_ratio);
    EXPECT_EQ(v0.oscs[2 * k + 1].decay, plain.partials[k].decay * plain.double_ratio);
  }
  Pluck alive = harmonic_pluck(4, 110.0, 0.35, 0.7);
  // a and b share a string but not a key, while a and other share a key but not a string. This
  // separates what the variation follows.
  Voice a(45, 2, alive), b(50, 2, alive), other(45, 3, alive);
  bool varied = false, differs = false;
  for (std::size_t k = 0; k < a.oscs.size(); ++k) {
    EXPECT_EQ(a.oscs[k].freq, b.oscs[k].freq);
    EXPECT_EQ(a.oscs[k].decay, b.oscs[k].decay);
    varied |= a.oscs[k].decay != v0.oscs[k].decay || a.oscs[k].freq != v0.oscs[k].freq;
    differs |= a.oscs[k].decay != other.oscs[k].decay;
    EXPECT_EQ(a.oscs[k].freq == v0.oscs[k].freq, k % 2 == 0);  // only the second oscillator moves
  }
  EXPECT_TRUE(varied);
  EXPECT_TRUE(differs);
}

TEST(VoiceBuild, NoPartialsIsAValidSilentVoice) {
  Pluck p;
  // An empty pluck still builds: reference falls back to 1e-12 and glide rate to 0.
  Voice v(60, 0, p);
  EXPECT_TRUE(v.oscs.empty());
  EXPECT_EQ(v.reference, 1e-12);
  EXPECT_EQ(v.glide.rate, 0.0);
  // The buffer is pre-filled and render adds to it. With nothing sounding it stays at 0.25, while
  // age still counts the 100 samples.
  std::vector<double> buf(100, 0.25);
  v.render_whole(buf, kRate);
  for (double x : buf) EXPECT_EQ(x, 0.25);
  EXPECT_EQ(v.age, 100u);
  // An empty span renders nothing and leaves age unchanged.
  v.render_whole(std::span<double>(), kRate);
  EXPECT_EQ(v.age, 100u);
}

TEST(VoiceBuild, QuietOscillatorsAreDroppedAtBirth) {
  // A second-oscillator share of 1e-9 puts each double far below the drop threshold.
  Pluck p = harmonic_pluck(2, 110.0, 1e-9);
  Voice v(45, 0, p);
  ASSERT_EQ(v.oscs.size(), 2u);  // both second oscillators are below 1e-6 of the total
  EXPECT_EQ(v.oscs[0].freq, 110.0);
  EXPECT_EQ(v.oscs[1].freq, 220.0);
}

TEST(VoiceRender, AddMidGridRunsControlAtOnceAndRampsOnlyToTheGrid) {
  Pluck p = harmonic_pluck(3);
  Voice v(45, 0, p);
  // Level walk off, so the measured magnitude change comes from the step alone.
  v.wander.held_level_db = 0.0;
  std::vector<double> buf(10);
  // Leaves age at 10, 22 samples short of the next tick.
  v.render_whole(buf, kRate);
  ASSERT_EQ(v.coefs.size(), 6u);
  Pluck more = harmonic_pluck(2, 165.0);
  // Two partials add four oscillators, 6 + 4 = 10, and mark the voice dirty. The steps are not
  // rebuilt yet.
  v.add(more);
  EXPECT_TRUE(v.dirty);
  EXPECT_EQ(v.oscs.size(), 10u);
  const double ref = v.reference;
  v.bend.cents = 50.0;  // a level change: the ramp of this tick covers only 22 samples
  const double before = v.oscs[0].re * v.oscs[0].re + v.oscs[0].im * v.oscs[0].im;
  std::vector<double> rest(22);
  // Being dirty makes control run at once at age 10. The render ends at age 32, on the grid, with
  // ten steps and a reference the add left unchanged.
  v.render_whole(rest, kRate);
  EXPECT_FALSE(v.dirty);
  EXPECT_EQ(v.coefs.size(), 10u);
  EXPECT_EQ(v.reference, ref);
  EXPECT_EQ(v.age, 32u);
  EXPECT_NE(rest[0], 0.0);
  const double after = v.oscs[0].re * v.oscs[0].re + v.oscs[0].im * v.oscs[0].im;
  const double lg = std::log(std::hypot(v.coefs[0].a, v.coefs[0].b));
  // Half the log of the power ratio is the log magnitude change. It must be exactly 22 steps of
  // the new gain, because the ramp ends at the grid rather than running 32 samples.
  EXPECT_NEAR(0.5 * std::log(after / before), 22.0 * lg, 1e-12);
}

TEST(VoiceRender, PruningWaitsForTheNextTick) {
  Pluck p;
  // One partial decays slowly and one at 2000 per second, with no doubles.
  p.partials = {Partial{200.0, 1.0, 0.1}, Partial{300.0, 1.0, 2000.0}};
  p.double_share = 0.0;
  Voice v(55, 0, p);
  ASSERT_EQ(v.oscs.size(), 2u);
  // The second oscillator falls below 1e-6 of 2 after ln(2e6)/2000·48000 ≈ 348 samples.
  const double thr = 1e-6 * v.reference;
  std::vector<double> one(1);
  bool below_seen = false;
  // One sample per render. below and tick are read before the render, so a tick sample that starts
  // below the threshold must prune, and a non-tick one must not.
  for (int i = 0; i < 2000 && v.oscs.size() == 2; ++i) {
    const bool below = std::hypot(v.oscs[1].re, v.oscs[1].im) < thr;
    const bool tick = v.age % 32 == 0;
    v.render_whole(one, kRate);
    if (below && tick) {
      EXPECT_EQ(v.oscs.size(), 1u);
    }
    if (below && !tick) {
      EXPECT_EQ(v.oscs.size(), 2u);
      below_seen = true;
    }
  }
  EXPECT_TRUE(below_seen);
  EXPECT_EQ(v.oscs.size(), 1u);
  // The slowly decaying 200 Hz partial is the one kept.
  EXPECT_EQ(v.oscs[0].freq, 200.0);
}

TEST(VoiceRender, NoAllocationWhileRenderingUnlessOscillatorsAreAdded) {
  Voice v = busy_voice(23);
  std::vector<double> buf(1024);
  {
    // Allocations are counted only inside the scope, where the busy voice's first 1024 samples run
    // its control paths.
    verra::testing::RealtimeScope rt;
    v.render_whole(buf, kRate);
    EXPECT_EQ(rt.allocations(), 0u);
  }
  // add is outside the scope. The 50 renders after it, including the dirty rebuild, must not
  // allocate.
  v.add(harmonic_pluck(5, 220.0));
  verra::testing::RealtimeScope rt;
  for (int b = 0; b < 50; ++b) v.render_whole(buf, kRate);
  EXPECT_EQ(rt.allocations(), 0u);
}

TEST(VoiceRender, PitchOfAPartialMatchesItsFrequency) {
  Pluck p;
  // Decay 0 keeps the amplitude steady for the count.
  p.partials = {Partial{441.0, 1.0, 0.0}};
  Voice v(69, 0, p);
  std::vector<double> buf(48000);
  v.render_whole(buf, kRate);
  int crossings = 0;
  for (std::size_t i = 1; i < buf.size(); ++i) crossings += (buf[i - 1] < 0.0) != (buf[i] < 0.0);
  // 441 cycles in one second give two sign changes each, 882, within one.
  EXPECT_NEAR(crossings, 882, 1);
}

// Each AVX2 phasor kernel against its portable form, over every chunk length up to a tick and
// a little past it (the kernels work four samples at a time and finish the rest one by one):
// the outputs, added to a non-zero buffer, and the phasors left behind agree bit for bit.
TEST(VoiceKernels, AvxKernelsMatchTheirPortableFormsAtEveryLength) {
  if (!verra::use_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  namespace oscs = fretverra_core::stream::oscs;
  using Kernel = std::function<void(double*, double*, const double*, const double*, double*,
                                    std::size_t)>;
  // Reference for the tail kernel: one single call per phasor, each adding into the same out.
  auto singles = [](std::size_t count) {
    return [count](double* re, double* im, const double* a, const double* b, double* out,
                   std::size_t n) {
      for (std::size_t l = 0; l < count; ++l) oscs::single(re[l], im[l], a[l], b[l], out, n);
    };
  };
  struct Case {
    const char* name;
    std::size_t phasors;
    Kernel fast, portable;
  };
  const Case cases[] = {
      {"quads4", 16, oscs::quads4_avx2,
       [](double* re, double* im, const double* a, const double* b, double* out, std::size_t n) {
         oscs::quads2_portable(re, im, a, b, out, n);
         oscs::quads2_portable(re + 8, im + 8, a + 8, b + 8, out, n);
       }},
      {"quads2", 8, oscs::quads2_avx2, oscs::quads2_portable},
      {"quad", 4, oscs::quad_avx2, oscs::quad_portable},
      {"tail of 1", 1,
       [](double* re, double* im, const double* a, const double* b, double* out, std::size_t n) {
         oscs::tail_avx2(re, im, a, b, 1, out, n);
       },
       singles(1)},
      {"tail of 2", 2,
       [](double* re, double* im, const double* a, const double* b, double* out, std::size_t n) {
         oscs::tail_avx2(re, im, a, b, 2, out, n);
       },
       singles(2)},
      {"tail of 3", 3,
       [](double* re, double* im, const double* a, const double* b, double* out, std::size_t n) {
         oscs::tail_avx2(re, im, a, b, 3, out, n);
       },
       singles(3)},
  };
  // One seeded generator feeds every case and length, so runs repeat exactly.
  verra::SplitMix64 g(11);
  for (const Case& c : cases) {
    for (std::size_t n = 0; n <= 37; ++n) {
      std::vector<double> re(c.phasors), im(c.phasors), a(c.phasors), b(c.phasors);
      for (std::size_t l = 0; l < c.phasors; ++l) {
        // Steps turn 0.01 to 0.31 radians per sample and shrink slightly, with gain between 0.999
        // and 1.
        const double w = 0.01 + 0.3 * g.uniform(), gain = 1.0 - 1e-3 * g.uniform();
        re[l] = g.uniform() - 0.5;
        im[l] = g.uniform() - 0.5;
        a[l] = gain * std::cos(w);
        b[l] = gain * std::sin(w);
      }
      std::vector<double> out1(n), re1 = re, im1 = im;
      // out starts random, not zero, so a kernel that overwrites instead of adding fails.
      for (double& x : out1) x = g.uniform() - 0.5;
      std::vector<double> out2 = out1, re2 = re, im2 = im;
      c.fast(re1.data(), im1.data(), a.data(), b.data(), out1.data(), n);
      c.portable(re2.data(), im2.data(), a.data(), b.data(), out2.data(), n);
      ASSERT_EQ(0, std::memcmp(out1.data(), out2.data(), n * sizeof(double))) << c.name << " " << n;
      // The phasors left behind are compared too, since the next chunk starts from them.
      ASSERT_EQ(0, std::memcmp(re1.data(), re2.data(), re.size() * sizeof(double))) << c.name;
      ASSERT_EQ(0, std::memcmp(im1.data(), im2.data(), im.size() * sizeof(double))) << c.name;
    }
  }
}

// The oscillators' exp: within two ulps of the C library's over the per-sample log gains and
// far beyond, and the AVX2 steps (four gains at a time) give exp_fast's bits.
TEST(VoiceKernels, FastExpWithinTwoUlpsOnBothPaths) {
  namespace oscs = fretverra_core::stream::oscs;
  using fretverra_core::stream::strings::Coef;
  using fretverra_core::stream::strings::Osc;
  verra::SplitMix64 g(8);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Hand-picked inputs: zeros of both signs, tiny values, ±1, large values near and past where the
  // result overflows or underflows, infinities and NaN.
  std::vector<double> xs = {0.0, -0.0, 1e-300, -1e-18, 0.34657359027997264, -0.3465735902799726,
                            1.0, -1.0, 700.0, -700.0, 709.0, -745.0, 800.0, inf, -inf, nan};
  for (int i = 0; i < 20000; ++i) {
    // Random inputs cycle through four spans: ±1e-3, ±0.5, ±40 and ±700.
    const double span = i % 4 == 0 ? 1e-3 : i % 4 == 1 ? 0.5 : i % 4 == 2 ? 40.0 : 700.0;
    xs.push_back((2.0 * g.uniform() - 1.0) * span);
  }
  double worst = 0.0;
  for (double x : xs) {
    const double want = std::exp(x), got = oscs::exp_fast(x);
    // Where exp gives NaN, infinity or zero, the fast version must give the same bits.
    if (std::isnan(want) || std::isinf(want) || want == 0.0) {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(want), std::bit_cast<std::uint64_t>(got)) << x;
      continue;
    }
    worst = std::max(worst, std::fabs(got - want) / want);
  }
  EXPECT_LT(worst, 4.5e-16);
  if (!verra::use_avx2()) return;
  // steps_avx2 writes each oscillator's gain from the matching entry of xs. Those gains must carry
  // exp_fast's bits.
  std::vector<Osc> o(xs.size(), Osc{100.0, 1.0, 1.0, 0.0, 0.0, 0.0, 1.0, nan, 0.0});
  std::vector<Coef> c(xs.size());
  oscs::steps_avx2(o.data(), o.size(), xs.data(), c.data());
  for (std::size_t i = 0; i < xs.size(); ++i)
    ASSERT_EQ(std::bit_cast<std::uint64_t>(oscs::exp_fast(xs[i])),
              std::bit_cast<std::uint64_t>(o[i].gain))
        << xs[i];
}

TEST(VoiceKernels, SineAndCosineToFullPrecisionOnBothPaths) {
  using fretverra_core::stream::oscs::sin_cos;
  verra::SplitMix64 g(5);
  double worst = 0.0;
  for (int i = 0; i < 5000; ++i) {
    // Eleven lanes cover one group of eight and three left over.
    double w[11], s[11], c[11];
    // A third of the rounds draw angles up to ±1000, the rest up to ±4.
    for (double& x : w) x = (g.uniform() * 2.0 - 1.0) * (i % 3 == 0 ? 1e3 : 4.0);
    // The first round also checks 0, a large angle, −π/2 and π.
    if (i == 0) w[0] = 0.0, w[1] = 2e5, w[2] = -1.5707963267948966, w[3] = 3.141592653589793;
    if (i == 1) w[9] = -3e5;  // beyond the limit in the last few, which go four at a time
    // Lengths 1 to 11: eight at a time and the last few.
    const int n = i < 2 ? 11 : 1 + i % 11;
    if (verra::use_avx2()) fretverra_core::stream::oscs::sin_cos_avx2(w, s, c, std::size_t(n));
    for (int l = 0; l < n; ++l) {
      double ps, pc;
      sin_cos(w[l], ps, pc);
      if (verra::use_avx2()) {
        // With AVX2 the vector results must carry the portable bits. Either way, the portable
        // result is held to the C library's.
        ASSERT_EQ(std::bit_cast<std::uint64_t>(ps), std::bit_cast<std::uint64_t>(s[l])) << w[l];
        ASSERT_EQ(std::bit_cast<std::uint64_t>(pc), std::bit_cast<std::uint64_t>(c[l])) << w[l];
      }
      worst = std::max(worst, std::fabs(ps - std::sin(w[l])));
      worst = std::max(worst, std::fabs(pc - std::cos(w[l])));
    }
  }
  EXPECT_LT(worst, 2.3e-16);  // about an ulp of values near 1
  // Small angles (the low partials) keep their relative precision.
  double rel = 0.0;
  // Relative error for angles from 1e-5 to 0.2 radians, each 0.1% above the last.
  for (double w = 1e-5; w < 0.2; w *= 1.001) {
    double ps, pc;
    sin_cos(w, ps, pc);
    rel = std::max(rel, std::fabs(ps - std::sin(w)) / std::sin(w));
  }
  EXPECT_LT(rel, 2.3e-16);
}

}  // namespace
