// The built-in presets play their product's reference phrase at the product's common level,
// and struck at velocity 127 they stay clear of the output limiter.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/preset_level.h"
#include "app/preset_text.h"
#include "app/presets.h"
#include "app/tests/built_in_names.h"
#include "base/files.h"
#include "engine/midi_file_reader.h"

namespace fretverra {
namespace {

namespace midi = fretverra_core::midi;

const std::string PRESETS_DIR = std::string(VERRA_SOURCE_DIR) + "/app/presets/";

// The phrases are four rounds of eight beats at 100 beats a minute, each closed before the next
// begins, the second two the first two backwards (make_presets.py): the test plays the first
// half, which plays the same notes as the whole.
constexpr double HALF_SECONDS = 2 * 4.8;

std::vector<midi::Event> phrase_of(const std::string& product) {
  std::string bytes;
  EXPECT_FALSE(verra::read_file(PRESETS_DIR + reference_phrase_file(product), bytes));
  auto parsed = midi::parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
  return parsed ? parsed->events : std::vector<midi::Event>{};
}

std::vector<midi::Event> first_half(const std::string& product) {
  std::vector<midi::Event> out;
  for (const midi::Event& e : phrase_of(product)) {
    if (e.time < HALF_SECONDS) out.push_back(e);
  }
  return out;
}

// The common level of each product, as the generator's levels file holds it.
std::map<std::string, double> common_levels() {
  std::ifstream f(PRESETS_DIR + "levels.tsv");
  std::map<std::string, double> out;
  for (std::string line; std::getline(f, line);) {
    std::istringstream row(line);
    std::string kind, name, value;
    if (std::getline(row, kind, '\t') && kind == "level" && std::getline(row, name, '\t') &&
        std::getline(row, value)) {
      out[name] = std::stod(value);
    }
  }
  return out;
}

class PresetLevel : public testing::TestWithParam<std::size_t> {};

TEST_P(PresetLevel, AtTheCommonLevelAndClearOfTheLimiter) {
  const std::string_view text = detail::stored_preset_texts()[GetParam()];
  const nlohmann::json doc = nlohmann::json::parse(text);
  const std::string name = doc["name"], product = doc["product"];
  const auto levels = common_levels();
  ASSERT_TRUE(levels.count(product)) << product;

  const std::vector<midi::Event> phrase = first_half(product);
  ASSERT_FALSE(phrase.empty());
  auto sound = preset_layers(text, name, "default");
  ASSERT_TRUE(sound) << sound.error();
  auto level = sound_level(*sound, phrase);
  ASSERT_TRUE(level) << level.error();
  EXPECT_NEAR(level->loudness, levels.at(product), 1.5) << name;
  EXPECT_LT(level->peak_db, -1.0) << name;
}

// One test per text, so that a parallel test run spreads the renders.
INSTANTIATE_TEST_SUITE_P(BuiltIns, PresetLevel,
                         testing::Range<std::size_t>(0, detail::stored_preset_texts().size()),
                         testing_names::built_in_name);

// What the cut relies on: each half strikes the same notes at the same velocities (60 to 110)
// and releases all of them before the half ends.
TEST(PresetLevelPhrase, BothHalvesPlayTheSameNotes) {
  for (const char* product : {"LowVerra", "FretVerra"}) {
    SCOPED_TRACE(product);
    std::multiset<std::tuple<int, int, int>> halves[2];
    std::set<std::pair<int, int>> held[2];
    for (const midi::Event& e : phrase_of(product)) {
      const int h = e.time < HALF_SECONDS ? 0 : 1;
      const std::pair<int, int> note{e.channel, e.kind.key()};
      if (e.kind.is_note_off()) {
        EXPECT_EQ(held[h].erase(note), 1u) << e.time;
      } else if (e.kind.tag() == midi::Tag::NoteOn) {
        halves[h].insert({e.channel, e.kind.key(), e.kind.velocity()});
        held[h].insert(note);
        EXPECT_GE(e.kind.velocity(), 60);
        EXPECT_LE(e.kind.velocity(), 110);
      }
    }
    EXPECT_GE(halves[0].size(), 16u);
    EXPECT_EQ(halves[0], halves[1]);
    EXPECT_TRUE(held[0].empty());
    EXPECT_TRUE(held[1].empty());
  }
}

TEST(PresetLevelPhrase, FullVelocityStrikesEveryNoteAt127AndKeepsTheRest) {
  const std::vector<midi::Event> phrase = phrase_of("FretVerra");
  const std::vector<midi::Event> hard = at_full_velocity(phrase);
  ASSERT_EQ(hard.size(), phrase.size());
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    if (phrase[i].kind.tag() == midi::Tag::NoteOn && phrase[i].kind.velocity() > 0) {
      EXPECT_EQ(hard[i].kind, midi::EventKind::NoteOn(phrase[i].kind.key(), 127));
      EXPECT_EQ(hard[i].time, phrase[i].time);
      EXPECT_EQ(hard[i].channel, phrase[i].channel);
    } else {
      EXPECT_EQ(hard[i], phrase[i]);
    }
  }
}

}  // namespace
}  // namespace fretverra
