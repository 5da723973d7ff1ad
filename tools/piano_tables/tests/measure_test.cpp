// Measuring a piano root from a SoundFont the test writes: a stiff string's partials with
// two-stage decays, found on their law and fitted again, the same bytes on every run.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/piano_tables/fit.h"
#include "tools/piano_tables/measure.h"
#include "tools/piano_tables/sf2.h"
#include "tools/piano_tables/tests/sf2_writing.h"

namespace piano_tables {
namespace {

using namespace sf2::writing;

constexpr int KEY = 84, RATE = 44100;
constexpr double F1 = 1046.5, B = 4e-4;  // f1 a little above the tempered C6 (1046.50 Hz)
const TwoStage DECAY{0.0, 1.2, 5.0, -20.0, 0};

// Partials n·f1·√(1 + B·n²) up to 10 kHz, levels falling 4 dB a partial, each with the two-stage
// decay DECAY from the first sample on, 1.5 s of mono samples.
std::vector<std::int16_t> tone(double f1 = F1, double b = B) {
  std::vector<std::int16_t> out(std::size_t(1.5 * RATE));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = double(i) / RATE;
    double x = 0;
    for (int n = 1; n * f1 * std::sqrt(1 + b * n * n) < 10000; ++n) {
      const double level = std::pow(10.0, (two_stage_db(DECAY, t) - 4.0 * (n - 1)) / 20.0);
      x += 0.15 * level * std::sin(2 * M_PI * n * f1 * std::sqrt(1 + b * n * n) * t + n);
    }
    out[i] = std::int16_t(std::lround(std::clamp(x, -1.0, 1.0) * 32000.0));
  }
  return out;
}

// One preset at bank 0, program 0, whose single zone plays the tone on every key and velocity.
std::string piano_file(const std::vector<std::int16_t>& samples = tone(), int key = KEY) {
  std::string smpl;
  for (std::int16_t v : samples) put16(smpl, std::uint16_t(v));
  for (int i = 0; i < 46; ++i) put16(smpl, 0);  // the zeros every sample is followed by
  const auto frames = std::uint32_t(samples.size());
  return grand_file(smpl, {{{53, 0}}}, {{"C6", 0, frames, RATE, std::uint8_t(key), 0}});
}

TEST(Measure, FindsTheStringLawAndDecaysAndRerunsToTheSameBytes) {
  auto file = sf2::read(piano_file());
  ASSERT_TRUE(file.ok()) << file.error();
  ASSERT_EQ(file->presets.size(), 1u);
  const nlohmann::json doc = measure_grand(*file, file->presets[0], "test.sf2");
  ASSERT_EQ(doc["roots"].size(), 2u);  // layers 61 and 124, both from the one sample
  for (const nlohmann::json& root : doc["roots"]) {
    EXPECT_EQ(root["key"], KEY);
    EXPECT_NEAR(root["f1"].get<double>(), F1, 0.05);
    EXPECT_NEAR(root["B"].get<double>() / B, 1.0, 0.05);
    EXPECT_LT(root["cents_median"].get<double>(), 2.0);
    ASSERT_GE(root["partials"].size(), 5u);
    const nlohmann::json& first = root["partials"][0];
    EXPECT_DOUBLE_EQ(first["amp_db"].get<double>(), 0.0);
    EXPECT_NEAR(root["partials"][1]["amp_db"].get<double>(), -4.0, 0.5);
    EXPECT_NEAR(root["partials"][4]["amp_db"].get<double>(), -16.0, 0.5);
    // The first partial's decay, or null; never a wrong one.
    if (!first["decay"].is_null()) {
      EXPECT_NEAR(first["decay"]["sigma_after"].get<double>() / DECAY.sigma_after, 1.0, 0.1);
      EXPECT_NEAR(first["decay"]["prompt_ratio"].get<double>() / DECAY.prompt_ratio, 1.0, 0.1);
      EXPECT_NEAR(first["decay"]["after_db"].get<double>(), DECAY.after_db, 1.0);
    }
  }
  EXPECT_FALSE(doc["roots"][0]["partials"][0]["decay"].is_null()) << "a clean decay should fit";
  const nlohmann::json again = measure_grand(*file, file->presets[0], "test.sf2");
  EXPECT_EQ(json_text(again), json_text(doc));
  EXPECT_EQ(json_text(string_laws(again)), json_text(string_laws(doc)));
}

// A treble root with three partials, tuned 30 cents above key 100: the law is refitted through
// them (f1 and B), not left at the tempered pitch.
TEST(Measure, RefitsTheTrebleThroughItsFewPartials) {
  const double f1 = 440.0 * std::exp2((100 - 69) / 12.0) * std::exp2(30 / 1200.0), b = 3e-3;
  auto file = sf2::read(piano_file(tone(f1, b), 100));
  ASSERT_TRUE(file.ok()) << file.error();
  const nlohmann::json doc = measure_grand(*file, file->presets[0], "test.sf2");
  ASSERT_EQ(doc["roots"].size(), 2u);
  const nlohmann::json& root = doc["roots"][0];
  ASSERT_GE(root["partials"].size(), 3u);
  EXPECT_NEAR(root["f1"].get<double>() / f1, 1.0, 2e-4);
  EXPECT_NEAR(root["B"].get<double>() / b, 1.0, 0.1);
  EXPECT_LT(root["cents_median"].get<double>(), 2.0) << root.dump();
}

}  // namespace
}  // namespace piano_tables
