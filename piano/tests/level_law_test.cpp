// The level law: its smoothing over thirteen keys, when an engine has one, and what a strike
// at the reference velocities takes from it.
#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "piano/pool/workers.h"
#include "piano/stream/synth/level_law.h"
#include "piano/tests/engine_play.h"

namespace ivorykit::stream::synth {
namespace {

TEST(LevelLaw, SmoothsOverTheOctaveAroundEachKeyCountingTheEndsAgain) {
  std::vector<LawLevels> raw(88);
  for (std::size_t k = 0; k < 88; ++k)
    for (std::size_t j = 0; j < 5; ++j) raw[k][j] = double(k * k % 17) - 3.0 * double(j) + 0.25 * double(k);
  const std::vector<LawLevels> s = smooth_law(raw);
  ASSERT_EQ(s.size(), 88u);
  for (std::size_t j = 0; j < 5; ++j) {
    double low = 7.0 * raw[0][j], high = 7.0 * raw[87][j];
    for (std::size_t i = 1; i <= 6; ++i) {
      low += raw[i][j];
      high += raw[87 - i][j];
    }
    EXPECT_DOUBLE_EQ(s[0][j], low / 13.0);
    EXPECT_DOUBLE_EQ(s[87][j], high / 13.0);
    double mid = 0.0;
    for (std::size_t i = 34; i <= 46; ++i) mid += raw[i][j];
    EXPECT_DOUBLE_EQ(s[40][j], mid / 13.0);
  }
}

TEST(LevelLaw, TheReferenceVelocitiesTakeTheirColumnsAndTheEndsExtrapolate) {
  const LawLevels row{-30.0, -20.0, -12.0, -6.0, -2.0};
  // An early level equal to the target gives gain 1 exactly.
  EXPECT_DOUBLE_EQ(law_gain(row, 20, -30.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(law_gain(row, 45, -20.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(law_gain(row, 95, -6.0, 1.0), 1.0);
  EXPECT_DOUBLE_EQ(law_gain(row, 120, -2.0, 1.0), 1.0);
  EXPECT_NEAR(law_gain(row, 1, -35.0, 1.0), 1.0, 1e-12);     // t clamped to −0.5
  EXPECT_NEAR(law_gain(row, 127, -0.88, 1.0), 1.0, 1e-12);   // t = 1.28
  EXPECT_DOUBLE_EQ(law_gain(row, 70, -22.0, 1.0), 2.5);      // 10 dB under: clamped
  EXPECT_DOUBLE_EQ(law_gain(row, 70, -2.0, 1.0), 0.4);
  EXPECT_NEAR(law_gain(row, 70, -22.0, 0.5), std::sqrt(2.5), 1e-12);
}

class Law : public EngineRun {};

TEST_F(Law, AFinalEngineHasATableOnlyWithABodyResponseAndTheModel) {
  const SynthEngine e = SynthEngine::new_with(params::Params{}, RATE, QualityLevel::Final, 5, std::nullopt);
  ASSERT_TRUE(e.body_response && e.level_law);
  ASSERT_EQ(e.level_law->size(), 88u);
  for (const LawLevels& row : *e.level_law)
    for (std::size_t j = 1; j < 5; ++j) {
      EXPECT_TRUE(std::isfinite(row[j]));
      EXPECT_GT(row[j], row[j - 1]);  // harder is louder
    }
  // `regulation` alone changes the gains, not the table.
  const SynthEngine half = SynthEngine::new_with(with({{"regulation", 0.5}}), RATE, QualityLevel::Final, 5, std::nullopt);
  EXPECT_EQ(*half.level_law, *e.level_law);
  EXPECT_FALSE(SynthEngine::new_with(with({{"regulation_model", 0.0}}), RATE, QualityLevel::Final, 5, std::nullopt).level_law);
  EXPECT_FALSE(SynthEngine::new_with(params::Params{}, RATE, QualityLevel::Regular, 5, std::nullopt).level_law);
  EXPECT_FALSE(SynthEngine::new_with(with({{"even_keys", 0.0}, {"regulation", 0.0}}), RATE, QualityLevel::Final, 5, std::nullopt).level_law);
}

TEST_F(Law, AStrikeAtRegulationOneSpeaksAtItsLawTarget) {
  SynthEngine e = SynthEngine::new_with(params::Params{}, RATE, QualityLevel::Final, 5, std::nullopt);
  ASSERT_TRUE(e.level_law && e.body_response);
  std::size_t checked = 0;
  for (std::uint8_t key : {40, 60, 80}) {
    const std::uint8_t velocity = 70;  // column 2 exactly
    e.apply(0, EventKind::key_down(key, velocity));  // struck, not yet rendered
    const Voice& v = e.voices.back();
    const std::size_t k = key - 21u;
    // The same recipe and placement as the strike's.
    const model::NoteSpec note = e.model->note_touched(key, velocity, false, e.note_context,
                                                       note_seed(e.seed, e.strikes - 1), std::nullopt, 1);
    ASSERT_EQ(note.partials.size(), v.partials.size());
    const double g = std::abs(v.partials[0].phasor()) / note.partials[0].amp;
    if (!(g > 0.41 && g < 2.4)) continue;  // clamped: not this check's case
    std::vector<model::Partial> scaled = note.partials;
    for (model::Partial& p : scaled) p.amp *= g;
    const SpreadSettings spread{e.seed, e.character, e.stereo_spread, e.stereo_low, e.even_keys};
    const std::vector<Triple> ts = mic_weights(spread, k, scaled, e.key_phases);
    const std::vector<float> shares =
        feed_shares(&*e.body_response, scaled, ts, e.feed_mode, e.feed_gain);
    EXPECT_NEAR(early_level(*e.body_response, scaled, ts, shares), (*e.level_law)[k][2], 0.01) << int(key);
    ++checked;
  }
  EXPECT_GT(checked, 0u);
}

// The law's and the dynamics measurement's workers: each job runs once on its own thread; a
// job that throws stops the program with the part's name once the others have ended.
TEST(LevelLawDeathTest, AFailedWorkerStopsTheProgram) {
  std::array<int, 4> runs{};
  workers::run_or_stop(4, [&](std::size_t i) { ++runs[i]; }, "level law");
  EXPECT_EQ(runs, (std::array<int, 4>{1, 1, 1, 1}));
  for (const char* what : {"level law", "dynamics: a key's measurement"})
    EXPECT_DEATH(workers::run_or_stop(
                     4,
                     [](std::size_t i) {
                       if (i == 2) throw std::runtime_error("no memory");
                     },
                     what),
                 what);
}

}  // namespace
}  // namespace ivorykit::stream::synth
