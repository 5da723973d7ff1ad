// The engine playing: partials placed by the spaced microphones, key downs striking voices, and
// blocks rendered whole or in pieces with their events at their frames.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include <xmmintrin.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/random.h"
#include "piano/stream/synth/engine.h"
#include "piano/stream/synth/mics.h"
#include "piano/tests/engine_play.h"
#include "piano/tests/same_bits.h"
#include "piano/tests/voice_fixtures.h"
#include "testing/alloc_hook.h"
#include "testing/env_var.h"
#include "testing/sample_hash.h"

namespace ivorykit::stream::synth {
namespace {

using model::Partial;
constexpr double PI = std::numbers::pi;

std::vector<Partial> partials_at(std::initializer_list<std::pair<double, double>> freq_amp) {
  std::vector<Partial> out;
  for (const auto& [f, a] : freq_amp) out.push_back({f, a, 1.0, 5.0, 0.0});
  return out;
}

TEST(MicWeights, EveryTripleKeepsPowerTwo) {
  verra::SplitMix64 r(7);
  std::vector<Partial> ps;
  ps.reserve(60);
  for (int i = 0; i < 60; ++i)
    ps.push_back({30.0 + 6000.0 * r.uniform(), i % 5 == 0 ? 0.001 : r.uniform(), 1.0, 1.0, 0.0});
  struct Case {
    bool grouped, even;
    double spread, low, share;
  };
  const Case cases[] = {{false, false, 1.0, 0.35, 0.0}, {false, false, 0.4, 1.0, 1.0},
                        {true, false, 1.0, 0.35, 0.5},  {true, true, 1.0, 0.35, 0.0},
                        {true, true, 0.7, 0.5, 1.0},    {true, true, 0.01, 0.35, 0.3}};
  for (const Case& c : cases) {
    const SpreadSettings s{99, {1234, c.share}, c.spread, c.low, c.even};
    for (std::size_t key : {0u, 40u, 87u}) {
      const std::vector<Triple> ts = mic_weights(s, key, ps, c.grouped);
      ASSERT_EQ(ts.size(), ps.size());
      bool sided = false;
      for (const Triple& t : ts) {
        EXPECT_NEAR(double(t.f) * t.f + double(t.g) * t.g + double(t.h) * t.h, 2.0, 1e-6);
        sided = sided || t.left_only() || t.right_only();
      }
      // The weak high partials sound on one side at full spread.
      EXPECT_EQ(sided, c.spread == 1.0) << c.grouped << c.even << key;
      EXPECT_EQ(mic_weights(s, key, ps, c.grouped), ts);
    }
    const std::vector<Triple> none = mic_weights({99, {1234, c.share}, 0.0, c.low, c.even}, 3, ps,
                                                 c.grouped);
    for (const Triple& t : none) EXPECT_EQ(t, Triple{});
  }
  EXPECT_TRUE(mic_weights({}, 0, {}, true).empty());
}

TEST(MicWeights, PartialsWithinEightPerMilleShareATriple) {
  // Given out of order: 1007 Hz lies within 1.008 × 1000 Hz, 1009 Hz does not.
  const std::vector<Partial> ps = partials_at({{1009.0, 0.5}, {1000.0, 1.0}, {1007.0, 0.7}});
  for (bool even : {false, true}) {
    const SpreadSettings s{5, {77, 0.5}, 1.0, 0.35, even};
    const std::vector<Triple> g = mic_weights(s, 48, ps, true);
    EXPECT_EQ(g[1], g[2]) << even;
    EXPECT_NE(g[0], g[1]) << even;
    const std::vector<Triple> apart = mic_weights(s, 48, ps, false);
    EXPECT_NE(apart[1], apart[2]) << even;
  }
  // Drawn per frequency band when keys answer alike: the key does not matter.
  const SpreadSettings even{5, {77, 0.5}, 1.0, 0.35, true}, own{5, {77, 0.5}, 1.0, 0.35, false};
  EXPECT_EQ(mic_weights(even, 10, ps, true), mic_weights(even, 60, ps, true));
  EXPECT_NE(mic_weights(own, 10, ps, true), mic_weights(own, 60, ps, true));
}

TEST(MicWeights, WithoutABodyResponseEveryPartialFeedsTheBodyWhole) {
  const std::vector<Partial> ps = partials_at({{100.0, 1.0}, {200.0, 0.5}});
  const std::vector<Triple> ts(2);
  EXPECT_EQ(feed_shares(nullptr, ps, ts, 1, 1.2f), std::vector<float>(2, 1.0f));
}

SynthEngine engine(const params::Params& p, QualityLevel q,
                   std::optional<pluck::PluckSetup> pl = std::nullopt) {
  return SynthEngine::new_with(p, RATE, q, 11, std::move(pl));
}

std::string phrase_fingerprint() {
  std::string out;
  for (QualityLevel q : {QualityLevel::Draft, QualityLevel::Regular}) {
    SynthEngine e = engine(params::Params{}, q);
    const Heard h = play(e, piano_phrase(), at_s(1.9));
    out += verra::testing::samples_hash(h.left) + verra::testing::samples_hash(h.right) + " ";
  }
  SynthEngine e = engine(params::Params{}, QualityLevel::Draft, test_support::guitar());
  const Heard h = play(e, pluck_phrase(), at_s(1.2));
  out += verra::testing::samples_hash(h.left) + verra::testing::samples_hash(h.right);
  return out;
}

// The phrase's left and right hashes: piano at Draft, at Regular, plucked at Draft.
constexpr const char* PHRASE_GOLDEN =
    "73ddc22c5e3219fd5feb27226f62e77e11c0cc71309f8490b52bb76e619b4a5f"
    "85dbdef979c420f3220b4454192bd22fcff2a5cc9125482701cd1f07fa734115 "
    "5bb13778fcf64d3d138841d87832d45ad0303032abff08db8a56e149fc6d912a"
    "1c55b0a037639ed785d631f4ca8f7fb9e879ea44dc32d6bce78a50f977f52134 "
    "f6483b764b33049a45e05f450921f4d2ea37866b219d8305f47b254fcca6d80b"
    "dc9364878e3849986c700820baf0dcbf7558bc7d2ac4bf0a47c33b39e695701b";

TEST_F(EngineRun, APhraseSoundsTheSameEverywhere) {
  EXPECT_EQ(phrase_fingerprint(), PHRASE_GOLDEN);
  ivorykit::test_support::expect_same_bits_everywhere(phrase_fingerprint, "engine_phrase");
}

TEST_F(EngineRun, PiecesAndExtraEventsSoundLikeWholeBlocks) {
  // A high release cutoff, so that released notes are cut within the phrase: the cut falls on
  // the same frame however the blocks are split.
  const params::Params p =
      with({{"reverb_amount", 0.3}, {"body_low", 0.5}, {"release_cutoff", -20.0}});
  for (QualityLevel q : {QualityLevel::Draft, QualityLevel::Regular}) {
    SynthEngine whole_engine = engine(p, q);
    const Heard whole = play(whole_engine, piano_phrase(), at_s(1.9));
    float peak = 0.0f;
    for (float x : whole.left) peak = std::max(peak, std::abs(x));
    ASSERT_GT(peak, 0.0f);
    {
      SynthEngine uncut =
          engine(with({{"reverb_amount", 0.3}, {"body_low", 0.5}, {"release_cutoff", -90.0}}), q);
      EXPECT_NE(play(uncut, piano_phrase(), at_s(1.9)).left, whole.left) << "nothing was cut";
    }
    using Way = std::pair<std::optional<std::uint64_t>, bool>;  // pieces, extra events
    for (auto [pieces, extra] : {Way{3, false}, Way{4, true}, Way{5, true}, Way{std::nullopt, true}}) {
      SynthEngine e = engine(p, q);
      const Heard h = play(e, piano_phrase(), at_s(1.9), pieces, extra);
      ASSERT_EQ(h.left.size(), whole.left.size());
      double worst = 0.0;
      for (std::size_t i = 0; i < h.left.size(); ++i)
        worst = std::max({worst, double(std::abs(h.left[i] - whole.left[i])),
                          double(std::abs(h.right[i] - whole.right[i]))});
      EXPECT_LT(worst, 2e-5 * peak) << pieces.value_or(0) << extra;
    }
  }
}

TEST_F(EngineRun, EventsTakeEffectAtTheirFramesAndAZeroFrameRunKeepsThem) {
  SynthEngine e = engine(params::Params{}, QualityLevel::Draft);
  std::vector<float> l(BLOCK, 7.0f), r(BLOCK, 7.0f);
  e.event(5000, EventKind::key_down(60, 90));
  e.event(5000, EventKind::key_up(60));
  e.run(l, r, 0, true);
  EXPECT_EQ(e.queue.size(), 2u);
  EXPECT_TRUE(e.voices.empty());
  e.run(l, r, 300, true);
  // Applied at frame 299 in queued order: the key is struck, then up again.
  EXPECT_TRUE(e.queue.empty());
  ASSERT_EQ(e.voices.size(), 1u);
  EXPECT_EQ(e.down[60 - 21], 0u);
  EXPECT_EQ(e.voices[0].start, 0u);
  for (std::size_t i = 0; i < 299; ++i) ASSERT_EQ(l[i], 0.0f) << i;
  for (std::size_t i = 300; i < BLOCK; ++i) ASSERT_EQ(l[i], 7.0f) << i;
  EXPECT_FALSE(e.idle());
}

TEST_F(EngineRun, AStrikeTakesOverItsPreparedNoteOnlyWhenTheAnnouncementMatches) {
  SynthEngine e = engine(params::Params{}, QualityLevel::Draft);
  SynthEngine plain = engine(params::Params{}, QualityLevel::Draft);
  std::vector<float> l(BLOCK), r(BLOCK), pl(BLOCK), pr(BLOCK);
  e.prefetch(60, 100);  // strike 0
  e.prefetch(64, 90);   // strike 1, announced with the una corda up
  e.prefetch(67, 80);   // strike 2
  e.event(3, EventKind::key_down(60, 100));
  plain.event(3, EventKind::key_down(60, 100));
  e.run(l, r, BLOCK, false);
  plain.run(pl, pr, BLOCK, false);
  // Taken over: the same note as computed on the spot, its announcement and older recipes gone.
  EXPECT_EQ(l, pl);
  EXPECT_EQ(r, pr);
  ASSERT_EQ(e.ahead->announced.size(), 2u);
  EXPECT_EQ(e.ahead->announced.front().sequence, 1u);
  EXPECT_FALSE(e.ahead->kept.contains(0));

  // Struck with the una corda down: computed here; the announcement stays until the next strike.
  e.event(0, EventKind::pedal(EventKind::UnaCorda, 127));
  e.event(1, EventKind::key_down(64, 90));
  e.run(l, r, BLOCK, false);
  ASSERT_EQ(e.ahead->announced.size(), 2u);
  EXPECT_EQ(e.ahead->announced.front().sequence, 1u);
  EXPECT_TRUE(e.voices.back().partials.size() > 0);
  e.event(0, EventKind::pedal(EventKind::UnaCorda, 0));
  e.event(1, EventKind::key_down(67, 80));
  e.run(l, r, BLOCK, false);
  EXPECT_TRUE(e.ahead->announced.empty());
  EXPECT_TRUE(std::all_of(e.ahead->kept.begin(), e.ahead->kept.end(),
                          [](const auto& k) { return k.first > 2; }));
  EXPECT_EQ(e.strikes, 3u);
  EXPECT_EQ(e.voices.size(), 3u);
}

TEST_F(EngineRun, SteadyBlocksAllocateNothingAndLeaveTheFloatModeAlone) {
  // At Final the oscillator bank rings too: pedal changes drive and land its strings.
  for (QualityLevel q : {QualityLevel::Regular, QualityLevel::Final}) {
    SynthEngine e = engine(with({{"reverb_amount", 0.3}}), q);
    std::vector<float> l(BLOCK), r(BLOCK);
    e.event(0, EventKind::pedal(EventKind::Sustain, 90));
    for (std::uint8_t k : {40, 52, 64, 76}) e.event(10, EventKind::key_down(k, 90));
    e.run(l, r, BLOCK, false);
    for (int b = 0; b < 3; ++b) e.run(l, r, BLOCK, false);
    const unsigned mode = _mm_getcsr();
    std::uint64_t allocations = 0;
    for (int b = 0; b < 10; ++b) {
      // Key ups, pedal changes and empty events in the queue: no strike, nothing to allocate.
      if (b == 2) e.event(100, EventKind::key_up(40));
      if (b == 4) e.event(7, EventKind::pedal(EventKind::Sostenuto, 127));
      if (b == 5) e.event(7, EventKind::pedal(EventKind::Sustain, 0));
      if (b == 7) e.event(300, EventKind::pedal(EventKind::Sustain, 127));
      e.event(500, EventKind{});
      verra::testing::RealtimeScope rt;
      e.run(l, r, BLOCK, b % 2 == 0);
      allocations += rt.allocations();
      EXPECT_EQ(_mm_getcsr(), mode);
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(e.voices.size(), 4u);
    EXPECT_EQ(e.bank.has_value(), q == QualityLevel::Final);
    if (e.bank) {
      EXPECT_GT(e.bank->size(), 0u);
    }
  }
}

TEST_F(EngineRun, StrikesIntoKeptListsSoundLikeStrikesIntoNewOnes) {
  // Treble notes have attack lists; they come back once played and the next strikes write into
  // them, old samples and all. An engine that keeps nothing makes every list new. With a velocity
  // gain the recipe's attack lists are scaled in place.
  std::vector<Cue> cues;
  for (double t : {0.0, 0.5, 1.0})
    for (std::uint8_t k : {84, 96}) {
      cues.push_back({at_s(t), EventKind::key_down(k, 100)});
      cues.push_back({at_s(t + 0.1), EventKind::key_up(k)});
    }
  std::stable_sort(cues.begin(), cues.end(),
                   [](const Cue& a, const Cue& b) { return a.frame < b.frame; });
  for (const params::Params& p : {params::Params{}, with({{"dynamics", 40.0}})}) {
    SynthEngine kept = engine(p, QualityLevel::Draft);
    kept.spare_samples = {};
    kept.spare_samples.prepare(64, 0, 0);
    SynthEngine fresh = engine(p, QualityLevel::Draft);
    fresh.spare_samples = {};
    fresh.spare_oscs = {};
    const Heard a = play(kept, cues, at_s(1.6));
    const Heard b = play(fresh, cues, at_s(1.6));
    // Two strikes' lists went round three times: none was made past the first strikes.
    EXPECT_EQ(kept.spare_samples.size(), 4u);
    EXPECT_EQ(fresh.spare_samples.size(), 0u);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
  }
}

TEST_F(EngineRun, ChordsMadeOnTheStrikeHelpersSoundLikeChordsMadeInTurn) {
  // Chords struck in one piece, made on the strike helpers (recipes and voices) and in turn on
  // the engine's thread, must give the same samples; so must an engine that keeps no lists.
  // - Piano: the soft pedal (and in the second chord the sustain pedal) going down between two
  //   of a chord's keys, a repeated key and keys with attack lists; at Final the voices are
  //   placed on the body and levelled by the law (the soft pedal's strikes by the plain strike's
  //   level), and each strike drives the resonating strings the keys and pedal leave free.
  // - Plucked: strikes whose strings depend on the strings taken before them in the piece, and
  //   one whose expected string a key released in its piece changes.
  std::vector<Cue> piano;
  for (double t : {0.0, 0.4}) {
    for (std::uint8_t k : {36, 60, 64})
      piano.push_back({at_s(t), EventKind::key_down(k, 90)});
    piano.push_back({at_s(t), EventKind::pedal(EventKind::UnaCorda, 127)});
    if (t > 0.0) piano.push_back({at_s(t), EventKind::pedal(EventKind::Sustain, 100)});
    for (std::uint8_t k : {72, 84, 96, 96})
      piano.push_back({at_s(t), EventKind::key_down(k, 110)});
    piano.push_back({at_s(t + 0.2), EventKind::pedal(EventKind::UnaCorda, 0)});
  }
  std::stable_sort(piano.begin(), piano.end(),
                   [](const Cue& a, const Cue& b) { return a.frame < b.frame; });
  std::vector<Cue> strum;
  auto pluck = [&](double t, std::size_t after, std::initializer_list<std::uint8_t> keys) {
    for (std::uint8_t k : keys) strum.push_back({at_s(t) + after, EventKind::key_down(k, 100)});
  };
  auto lift = [&](double t, std::size_t after, std::uint8_t key) {
    strum.push_back({at_s(t) + after, EventKind::key_up(key)});
  };
  pluck(0.0, 0, {40, 45, 50, 55, 59, 64});  // strings 0..5 at fret 0
  lift(0.15, 0, 50);
  lift(0.15, 0, 55);
  // 52 and 57 take the freed strings 2 and 3; 62 then finds every string it can sound on busy
  // and takes the lowest fret (string 4, fret 3), not the string 2 free when the piece began.
  pluck(0.2, 0, {52, 57, 62});
  lift(0.25, 0, 57);
  // 47 is made here; 66 was forecast on the free string 3 (fret 9), but 64's string comes free
  // first and 66 takes it at fret 2.
  pluck(0.3, 0, {47});
  lift(0.3, 5, 64);
  pluck(0.3, 10, {66});
  struct Case {
    const char* name;
    QualityLevel quality;
    std::optional<pluck::PluckSetup> pluck;
    const std::vector<Cue>& cues;
    std::size_t frames;
    std::uint64_t strikes;
  };
  const Case cases[] = {
      {"piano, draft", QualityLevel::Draft, std::nullopt, piano, at_s(0.9), 14},
      {"piano, final", QualityLevel::Final, std::nullopt, piano, at_s(0.6), 14},
      {"plucked, final", QualityLevel::Final, test_support::guitar(), strum, at_s(0.45), 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SynthEngine helped = engine(params::Params{}, c.quality, c.pluck);
    SynthEngine alone = engine(params::Params{}, c.quality, c.pluck);
    SynthEngine bare = engine(params::Params{}, c.quality, c.pluck);
    alone.strike_helpers = false;
    bare.spare_samples = {};
    bare.spare_oscs = {};
    const Heard a = play(helped, c.cues, c.frames);
    const Heard b = play(alone, c.cues, c.frames);
    const Heard d = play(bare, c.cues, c.frames);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_EQ(d.left, b.left);
    EXPECT_EQ(d.right, b.right);
    EXPECT_TRUE(helped.forecasts.empty());
    EXPECT_EQ(helped.strikes, c.strikes);
    EXPECT_EQ(alone.forecasts_taken, 0u);
    // Each piece's first strike is made here; with helpers the others were forecast, but for
    // the plucked strike whose string a released key changed.
    if (StrikeHelpers::shared().threads() > 0) {
      const std::uint64_t expected = c.pluck ? 7 : 12;
      EXPECT_EQ(helped.forecasts_taken, expected);
      EXPECT_EQ(bare.forecasts_taken, expected);
    }
  }
}

TEST_F(EngineRun, NoStrikeOutgrowsTheKeptOscillatorLists) {
  // The engine sizes its kept oscillator lists by the note with the most partials at full
  // velocity (an eighth more for room): no key, velocity, soft pedal, string, fret or harmonic
  // may need more, or a strike would allocate a list on the sound thread. On the piano that note
  // is not the lowest: the first keys with two strings have more partials than the single-string
  // bass.
  struct Case {
    const char* name;
    std::optional<pluck::PluckSetup> pluck;
  };
  for (const Case& c : {Case{"piano", std::nullopt}, Case{"plucked", test_support::guitar()}}) {
    SCOPED_TRACE(c.name);
    SynthEngine e = engine(params::Params{}, QualityLevel::Final, c.pluck);
    const model::Model& m = *e.model;
    std::size_t most = 0;
    for (std::uint8_t v : {1, 64, 127}) {
      auto count = [&](std::uint8_t key, bool una, model::PluckChoice choice, std::size_t nth) {
        return m.note_partials(key, v, una, e.note_context, 5, choice, nth).partials.size();
      };
      if (!m.pluck) {
        for (std::uint8_t key = LOWEST_KEY; key < LOWEST_KEY + KEY_COUNT; ++key)
          for (bool una : {false, true}) most = std::max(most, count(key, una, std::nullopt, 1));
        continue;
      }
      const std::vector<std::uint8_t>& open = m.pluck->open_notes;
      for (std::size_t s = 0; s < open.size(); ++s) {
        for (std::uint8_t fret = 0; fret <= m.pluck->top_fret; ++fret)
          most = std::max(most, count(std::uint8_t(open[s] + fret), false, {{s, fret}}, 1));
        for (std::size_t nth : {2, 3, 5})
          most = std::max(most, count(open[s], false, {{s, 0}}, nth));
      }
    }
    ASSERT_GT(most, 0u);
    verra::testing::RealtimeScope rt;
    std::vector<Osc> list = e.spare_oscs.take_empty(most);
    EXPECT_EQ(rt.allocations(), 0u) << most << " partials";
    e.spare_oscs.give(std::move(list));
  }
}

TEST_F(EngineRun, AHeldNoteIsItsRecipesDampedSinesAtTheOutput) {
  const params::Params p = with({{"body", 0},
                                 {"soundboard", 0},
                                 {"knock", 0},
                                 {"impact", 0},
                                 {"hammer_noise", 0},
                                 {"residual", 0},
                                 {"onset", 0},
                                 {"stereo_spread", 0},
                                 {"body_low", 1}});
  SynthEngine e = engine(p, QualityLevel::Draft);
  // A touch at which some of the note's partials fall below the renderer's floor in time.
  const std::uint8_t key = 57, velocity = 60;
  const model::NoteSpec n = e.model->note_touched(key, velocity, false, e.note_context,
                                                  note_seed(11, 0), std::nullopt, 1);
  const Heard h = play(e, {{0, EventKind::key_down(key, velocity)}}, at_s(0.5));
  ASSERT_EQ(e.voices.size(), 1u);
  const Voice& v = e.voices[0];
  // The renderer drops a partial at the end of the first block where its amplitude is below
  // 1e-6; from there on it is missing from the sound.
  std::vector<double> dropped;
  for (const Partial& q : n.partials) {
    double at = 1024.0;
    while (at < 1e6 && q.amp * std::exp(-q.decay * at / RATE) >= 1e-6) at += 1024.0;
    dropped.push_back(at);
  }
  ASSERT_GT(std::count_if(dropped.begin(), dropped.end(),
                          [&](double at) { return at < double(h.left.size()); }),
            0);
  double worst = 0.0, peak = 0.0;
  for (std::size_t t = at_s(0.05); t < h.left.size(); ++t) {
    double x = 0.0;
    for (std::size_t i = 0; i < n.partials.size(); ++i) {
      const Partial& q = n.partials[i];
      if (double(t) >= dropped[i]) continue;
      x += q.amp * std::exp(-q.decay * double(t) / RATE) *
           std::sin(2.0 * PI * q.freq * double(t) / RATE + q.phase);
    }
    x *= e.output_gain;
    peak = std::max(peak, std::abs(x));
    worst = std::max({worst, std::abs(h.left[t] - v.gain_left * x),
                      std::abs(h.right[t] - v.gain_right * x)});
  }
  ASSERT_GT(peak, 0.0);
  // The kernels' 32-bit rounding and that of the output gain.
  EXPECT_LT(worst, 1e-5 * peak);
}

}  // namespace
}  // namespace ivorykit::stream::synth
