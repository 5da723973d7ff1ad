// Rendering voices over segments: the sound of a held, released and half-pedalled note against
// its damped sines, detuning, the fade that silences a voice, segments cut anywhere, and the two
// kernel forms.
#include "piano/stream/synth/segment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "base/cpu.h"
#include "base/random.h"
#include "piano/model/model.h"
#include "piano/stream/synth/voice_make.h"
#include "piano/tests/same_bits.h"
#include "piano/tests/voice_fixtures.h"
#include "testing/alloc_hook.h"
#include "testing/sample_hash.h"

namespace ivorykit::stream::synth {
namespace {

using model::KEYS;
using model::Model;
using model::NoteSpec;
using model::Partial;
using test_support::host_of;
using test_support::make_model;

// Every frame count and time constant in these tests assumes this rate: 4800 frames is 100 ms.
constexpr double RATE = 48000.0;
constexpr double PI = std::numbers::pi;

// Built once on first use and shared by every test that renders the plain model.
const Model& plain_model() {
  static const auto m = make_model(0);
  return *m;
}

// A little engine of voices: key and pedal state, block buffers, output.
struct Player {
  // Per-key held state (nonzero means down) that the tests change between blocks; the constructor
  // hands it to the host.
  std::array<std::uint32_t, 88> down{};
  std::array<bool, 88> sostenuto{};
  SegmentHost host;
  SegmentWork work;
  std::vector<float> dl, dr, feed, strike, less;
  std::vector<Voice> voices;
  std::vector<float> left, right, strikes, feeds;  // all frames rendered

  // The buffers hold 1024 frames, the longest block any test renders. damper_base is -12 dB ≈
  // 0.251. glide is a one-pole step for a 70 ms time constant, 1 − e^(−1/3360) ≈ 0.000298 per
  // sample, and fast_glide uses 8 ms (384 frames), about 0.0026.
  Player() : dl(1024), dr(1024), feed(1024), strike(1024), less(1024) {
    host.rate = RATE;
    host.down = down;
    host.sostenuto = sostenuto;
    host.damper_base = std::pow(10.0f, -12.0f / 20.0f);
    host.glide = static_cast<float>(1.0 - std::exp(-1.0 / (0.07 * RATE)));
    host.fast_glide = static_cast<float>(1.0 - std::exp(-1.0 / (0.008 * RATE)));
  }
  // One block of `frames` frames cut at the given frames.
  void block(std::size_t frames, std::vector<std::size_t> cuts = {}) {
    for (auto* b : {&dl, &dr, &feed, &strike, &less}) std::fill(b->begin(), b->end(), 0.0f);
    cuts.push_back(frames);
    std::size_t first = 0;
    for (std::size_t c : cuts) {
      // Only the last segment of a block, the one ending at `frames`, judges the release cutoff.
      host.judge_release = c == frames;  // the cutoff judged at the blocks' ends
      render_voices(voices, host, work, {dl, dr, feed, strike, less}, first, c);
      first = c;
    }
    // A voice's start frame counts within one block, so every voice begins at frame 0 of the next
    // block.
    for (Voice& v : voices) v.start = 0;
    left.insert(left.end(), dl.begin(), dl.begin() + frames);
    right.insert(right.end(), dr.begin(), dr.begin() + frames);
    strikes.insert(strikes.end(), strike.begin(), strike.begin() + frames);
    feeds.insert(feeds.end(), feed.begin(), feed.begin() + frames);
  }
  // Renders uncut blocks of at most 1024 frames: 24000 frames become 23 full blocks and one of
  // 448.
  void play(std::size_t frames) {
    while (frames > 0) {
      const std::size_t n = std::min<std::size_t>(frames, 1024);
      block(n);
      frames -= n;
    }
  }
};

NoteSpec held_recipe() {
  NoteSpec n;
  n.partials = {{220.0, 0.5, 1.5, 6.0, 0.3}, {441.3, 0.25, 2.5, 9.0, -1.0},
                {663.1, 0.1, 3.0, 12.0, 2.0}};
  n.strand_of = {255, 255, 255};
  n.pan = 0.2;
  n.damper = 1.0;
  return n;
}

// The recipe's damped sines at frame t, each partial with its own extra decay factor and
// frequency factor.
double sines(const NoteSpec& n, double t, double extra_decay, double freq_factor) {
  double x = 0.0;
  for (const Partial& p : n.partials)
    x += p.amp * std::exp(-(p.decay + extra_decay * p.damp) * t / RATE) *
         std::sin(2 * PI * p.freq * freq_factor * t / RATE + p.phase);
  return x;
}

// A detune of 1200 cents is one octave, so the reference doubles every frequency. The first 2400
// frames (50 ms) are skipped, and each channel must stay within 1e-5 of the peak of its pan-gained
// sines.
TEST(Segments, AHeldNoteIsItsRecipesDampedSines) {
  for (double detune : {0.0, 1200.0}) {
    Player pl;
    const NoteSpec n = held_recipe();
    pl.voices.push_back(make_voice(host_of(plain_model()), n, {.key = 39, .velocity = 80}));
    pl.voices[0].detune_cents = detune;
    pl.down[39] = 1;
    pl.play(24000);
    const Voice& v = pl.voices[0];
    double worst = 0.0, peak = 0.0;
    for (std::size_t t = 2400; t < 24000; ++t) {
      const double want = sines(n, double(t), 0.0, detune == 0.0 ? 1.0 : 2.0);
      peak = std::max(peak, std::abs(want));
      worst = std::max({worst, std::abs(pl.left[t] - v.gain_left * want),
                        std::abs(pl.right[t] - v.gain_right * want)});
    }
    EXPECT_LT(worst, 1e-5 * peak) << detune;
  }
}

// Key up at frame 4800. At sustain 0 the full damper decay is added and the level lands at
// damper_base. At 64, damper_amount(64) of each partial's damp is added. At 127 nothing is added
// and the target stays at 1, so the level does not land.
TEST(Segments, AReleasedNoteLandsItsDamperThenDecaysFaster) {
  struct Row {
    std::uint8_t sustain;
    double extra;  // share of each partial's damper decay after the release
    bool lands;
  };
  for (const Row& r : {Row{0, 1.0, true}, Row{64, damper_amount(64), true}, Row{127, 0.0, false}}) {
    Player pl;
    const NoteSpec n = held_recipe();
    pl.voices.push_back(make_voice(host_of(plain_model()), n, {.key = 39, .velocity = 80}));
    pl.host.sustain_depth = r.sustain;
    pl.down[39] = 1;
    pl.play(4800);
    pl.down[39] = 0;  // key up at frame 4800
    pl.play(19200);
    const double gl = pl.voices[0].gain_left;
    // The landing: the level glides toward damper_base^(d·strength) by `glide` per sample.
    const float d = static_cast<float>(damper_amount(r.sustain));
    const float target = std::pow(pl.host.damper_base, d * 1.0f);
    double g = 1.0, worst = 0.0, peak = 0.0;
    for (std::size_t t = 4800; t < 24000; ++t) {
      // One glide step per sample, starting from 1 at the key-up frame.
      g = g + pl.host.glide * (target - g);
      double want = 0.0;
      for (const Partial& p : n.partials) {
        // Amplitude held at the key-up frame after 4800 frames of plain decay, then decaying at
        // decay + extra·damp from there.
        const double amp = p.amp * std::exp(-p.decay * 4800.0 / RATE) *
                           std::exp(-(p.decay + r.extra * p.damp) * (double(t) - 4800.0) / RATE);
        want += amp * std::sin(2 * PI * p.freq * double(t) / RATE + p.phase);
      }
      want *= g * gl;
      peak = std::max(peak, std::abs(want));
      worst = std::max(worst, std::abs(pl.left[t] - want));
    }
    EXPECT_LT(worst, 2e-4 * peak) << int(r.sustain);
    EXPECT_EQ(target < 1.0f, r.lands);
    if (r.sustain == 0) {
      EXPECT_NEAR(target, std::pow(10.0, -12.0 / 20.0), 1e-6);
    }
  }
}

// Setting fade_target to 0 fades the voice out. Blocks of 64 frames (1.33 ms each) run until the
// voice or its partials are gone, and the fade must end between 70 and 78 ms.
TEST(Segments, AFadeToZeroSnapsAfterAbout74Milliseconds) {
  Player pl;
  NoteSpec n = held_recipe();
  n.knock_level = 0.1;
  n.knock_time = 0.002;
  pl.voices.push_back(make_voice(host_of(plain_model()), n, {.key = 39, .velocity = 80}));
  pl.down[39] = 1;
  pl.play(1024);
  pl.voices[0].fade_target = 0.0f;  // a re-pluck
  std::size_t frames = 0;
  while (!pl.voices.empty() && !pl.voices[0].partials.empty()) {
    pl.block(64);
    frames += 64;
  }
  const double ms = 1000.0 * double(frames) / RATE;
  EXPECT_GT(ms, 70.0);
  EXPECT_LT(ms, 78.0);
  // The knock (2 ms) is long over, so the renderer removes the voice itself and not merely its
  // partials.
  EXPECT_TRUE(pl.voices.empty());  // no noise, attack or knock left: retired
}

// The voice starts at frame 700 inside a block cut at 300 and 700. Nothing may sound before it,
// and its age after the block is 1024 − 700 = 324.
TEST(Segments, AVoiceStartingLaterIsUntouchedAndItsKnockStartsOnTime) {
  Player pl;
  NoteSpec n = held_recipe();
  n.knock_level = 0.3;
  n.knock_time = 0.001;
  pl.voices.push_back(make_voice(host_of(plain_model()), n, {.key = 39, .frame = 700, .velocity = 80}));
  pl.down[39] = 1;
  pl.block(1024, {300, 700});
  EXPECT_EQ(pl.voices[0].age, 324u);
  for (std::size_t t = 0; t < 700; ++t) {
    EXPECT_EQ(pl.left[t], 0.0f);
    EXPECT_EQ(pl.strikes[t], 0.0f);
  }
  // A knock time of 1 ms is 48 frames. The test expects a half-sine over those frames, so frame 24
  // past the start is its peak, 0.3·sin(π/2) = 0.3.
  EXPECT_NEAR(pl.strikes[700 + 24], std::sin(PI * 24 / 48) * 0.3, 1e-6);
}

// A busy voice: strands with wander, stereo triples of every kind, less shares, noise, attack,
// knock, transient, fade-in and rise.
std::vector<Voice> busy_voices() {
  static const auto m = make_model(4242);
  VoiceHost h = host_of(*m, true);
  h.rattle = 0.7;
  h.place = [](std::size_t, const NoteSpec& n) {
    Placement p;
    // The generator is reseeded with 5 on each call, so every placement draws the same sequence.
    verra::SplitMix64 g(5);
    const float s2 = std::sqrt(2.0f);
    for (std::size_t i = 0; i < n.partials.size(); ++i) {
      const double a = g.uniform() * PI / 2;
      switch (i % 4) {
        case 0: p.triples.push_back({s2, 0.0f, 0.0f}); break;
        case 1: p.triples.push_back({0.0f, s2, 0.0f}); break;
        default:
          // Every triple has squared entries summing to 2: 2cos²a + 2sin²a·(0.36 + 0.64) = 2.
          p.triples.push_back({float(s2 * std::cos(a)), float(s2 * std::sin(a) * 0.6),
                               float(s2 * std::sin(a) * 0.8)});
      }
      p.shares.push_back(static_cast<float>(g.uniform()));
    }
    return p;
  };
  std::vector<Voice> out;
  for (std::uint8_t key : {33, 60, 67}) {
    NoteSpec n = m->note_touched(key, 100, false, h.quality, key, std::nullopt, 1);
    n.noise = 0.05;
    n.noise_cutoff = 3000.0;
    n.noise_time = 0.02;
    n.attack_left = std::vector<float>(900, 0.01f);
    n.attack_right = std::vector<float>(700, -0.02f);
    n.knock_level = 0.2;
    n.knock_time = 0.003;
    n.impact_level = 0.5;
    n.rise_time = 0.01;
    n.impact_time = 0.004;
    n.attack_time = 0.003;
    n.onset_time = 0.002;
    out.push_back(make_voice(h, n,
                             {.key = std::size_t(key - 21), .frame = std::size_t(key) * 3,
                              .velocity = 100, .note_seed = key}));
  }
  return out;
}

struct Heard {
  std::vector<float> left, right, strikes, feeds;
};

// Thirty blocks of 1024 frames. Key 33 is held for the first ten blocks and then released; keys 60
// and 67 are never marked down. With `pieces` set, each block is cut at random points drawn from
// SplitMix64 seed 9, so both calls with pieces cut at the same frames.
Heard play_busy(bool pieces) {
  Player pl;
  pl.voices = busy_voices();
  pl.host.release_floor = 0.001f;
  pl.host.tone_match_share = 0.3f;
  pl.down[33 - 21] = 1;
  pl.host.sustain_depth = 30;
  verra::SplitMix64 g(9);
  for (int b = 0; b < 30; ++b) {
    if (b == 10) pl.down[33 - 21] = 0;
    std::vector<std::size_t> cuts;
    if (pieces) {
      std::size_t at = 0;
      while (true) {
        // Each gap adds at least one frame, so the cuts strictly increase; the loop stops before
        // reaching the block's end, which block appends itself.
        at += 1 + static_cast<std::size_t>(g.uniform() * 300);
        if (at >= 1024) break;
        cuts.push_back(at);
      }
    }
    pl.block(1024, cuts);
  }
  return {pl.left, pl.right, pl.strikes, pl.feeds};
}

// Random cuts must not change the sound: all four streams must match uncut rendering within 1e-5
// of the left channel's peak, which must itself exceed 0.01.
TEST(Segments, PiecesSoundLikeWholeBlocks) {
  const Heard whole = play_busy(false);
  const Heard cut = play_busy(true);
  double peak = 0.0;
  for (float x : whole.left) peak = std::max(peak, double(std::abs(x)));
  ASSERT_GT(peak, 0.01);
  for (auto [a, b] : {std::pair{&whole.left, &cut.left}, std::pair{&whole.right, &cut.right},
                      std::pair{&whole.strikes, &cut.strikes}, std::pair{&whole.feeds, &cut.feeds}}) {
    ASSERT_EQ(a->size(), b->size());
    for (std::size_t i = 0; i < a->size(); ++i) ASSERT_NEAR((*a)[i], (*b)[i], 1e-5 * peak) << i;
  }
}

// The two kernel forms must give equal left, right and feed samples. The portable switch is
// cleared again afterwards so later tests run unforced.
TEST(Segments, PortableAndAvx2FormsSoundTheSame) {
  verra::force_portable(false);
  const Heard fast = play_busy(true);
  verra::force_portable(true);
  const Heard slow = play_busy(true);
  verra::force_portable(false);
  EXPECT_EQ(fast.left, slow.left);
  EXPECT_EQ(fast.right, slow.right);
  EXPECT_EQ(fast.feeds, slow.feeds);
}

// Hashes the four streams one after another, so the fingerprint changes if any sample in any
// stream does.
std::string busy_fingerprint() {
  const Heard h = play_busy(true);
  std::vector<float> all;
  for (const auto* x : {&h.left, &h.right, &h.strikes, &h.feeds}) all.insert(all.end(), x->begin(), x->end());
  return verra::testing::samples_hash(all);
}

TEST(Segments, TheSameVoicesSoundTheSameEverywhere) {
  ivorykit::test_support::expect_same_bits_everywhere(busy_fingerprint, "segment_bits");
}

// The four warm-up blocks let the work lists reach their size. The eight measured blocks then call
// render_voices directly, without block's history appends, under an allocation counter. The cuts
// include one-frame segments, and key 60 is released at block 3.
TEST(Segments, SteadyBlocksAllocateNothing) {
  Player pl;
  pl.voices = busy_voices();
  pl.host.sustain_depth = 40;
  pl.down[60 - 21] = 1;
  for (int b = 0; b < 4; ++b) pl.block(1024, {100, 517});  // the work lists grow here
  std::uint64_t allocations = 0;
  for (int b = 0; b < 8; ++b) {
    if (b == 3) pl.down[60 - 21] = 0;  // a damper lands: a glide row
    verra::testing::RealtimeScope rt;
    std::size_t first = 0;
    for (std::size_t c : {std::size_t{1}, std::size_t{333}, std::size_t{334}, std::size_t{1024}}) {
      render_voices(pl.voices, pl.host, pl.work,
                    {pl.dl, pl.dr, pl.feed, pl.strike, pl.less}, first, c);
      first = c;
    }
    allocations += rt.allocations();
  }
  EXPECT_EQ(allocations, 0u);
  // No voice retires during the measured blocks.
  EXPECT_EQ(pl.voices.size(), 3u);
}

// The frequency near `guess` (within ±`span` Hz) where a Hann-windowed spectrum of x peaks.
double peak_near(const std::vector<float>& x, double guess, double span) {
  auto power = [&](double f) {
    std::complex<double> acc = 0.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * PI * f / RATE);
    std::complex<double> w = 1.0;
    const double n = static_cast<double>(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
      acc += w * (x[i] * (0.5 - 0.5 * std::cos(2.0 * PI * static_cast<double>(i) / n)));
      w *= step;
    }
    return std::norm(acc);
  };
  double lo = guess - span, hi = guess + span, best = guess, top = -1.0;
  for (int i = 0; i <= 40; ++i) {
    const double f = lo + (hi - lo) * i / 40.0;
    const double p = power(f);
    if (p > top) {
      top = p;
      best = f;
    }
  }
  lo = best - (hi - lo) / 40.0;
  hi = best + (hi - lo) / 40.0;
  // The golden ratio's conjugate, about 0.618; each step keeps that share of the bracket.
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  for (int i = 0; i < 40; ++i) {
    const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    if (power(a) > power(b)) {
      hi = b;
    } else {
      lo = a;
    }
  }
  return (lo + hi) / 2.0;
}

// Unison spread, polarization and beat model are switched off and unison cents set to zero, so
// each partial should sit at p·f0·√(1 + B·p²). Key 48 must sound at the tuning pitch itself. Each
// key renders 0.6 s and is analysed from 0.1 s on.
TEST(Segments, PartialsSitWhereTheKeyPhysicsPutsThem) {
  for (double tuning : {440.0, 415.0}) {
    model::ModelParts parts;
    for (const auto& [name, value] :
         {std::pair{"unison", 0.0}, std::pair{"polarization", 0.0}, std::pair{"beat_model", 0.0},
          std::pair{"tuning", tuning}}) {
      ASSERT_TRUE(parts.params.set(name, value).ok()) << name;
    }
    parts.unison_cents.assign(KEYS, std::vector<double>{0.0, 0.0, 0.0});
    parts.board_gain = {{4.6, 1.0}, {14.3, 1.0}};
    const auto m = Model::make(std::move(parts));
    if (tuning == 415.0) {
      EXPECT_NEAR(m->fundamental(48), 415.0, 1e-9);
    }
    for (std::size_t k : {5u, 27u, 48u, 70u}) {
      const NoteSpec n = m->note_touched(std::uint8_t(k + 21), 90, false,
                                         model::QualitySettings::of(render::QualityLevel::Draft),
                                         k, std::nullopt, 1);
      Player pl;
      pl.voices.push_back(make_voice(host_of(*m), n, {.key = k, .velocity = 90}));
      pl.down[k] = 1;
      pl.play(28800);
      const std::vector<float> x(pl.left.begin() + 4800, pl.left.end());
      const double f0 = m->fundamental(k), b = m->inharmonicity_of(k);
      int judged = 0;
      // Partial 1 is skipped for keys below 12.
      for (int p = (k < 12 ? 2 : 1); p <= 4; ++p) {
        const double want = p * f0 * std::sqrt(1.0 + b * p * p);
        // Judged where the partial rings on (the quickly decaying records are gone by 0.1 s).
        const bool rings = std::any_of(n.partials.begin(), n.partials.end(), [&](const Partial& q) {
          return std::abs(q.freq / want - 1.0) < 0.01 && q.decay < 30.0;
        });
        if (!rings) continue;
        ++judged;
        // The search span is at least 1.5 Hz, or 0.6% of the expected frequency when that is
        // wider.
        const double got = peak_near(x, want, std::max(1.5, want * 0.006));
        EXPECT_NEAR(1200.0 * std::log2(got / want), 0.0, 1.0)
            << "tuning " << tuning << " key " << k << " partial " << p;
      }
      // At least three of the four partials per key must ring long enough to be judged.
      EXPECT_GE(judged, 3) << k;
    }
  }
}

}  // namespace
}  // namespace ivorykit::stream::synth
