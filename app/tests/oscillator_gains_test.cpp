// The string oscillators' per-sample gains come from an exp of their own, faster than the C
// library's and within two ulps of it. Every built-in sound of both products, and the piano
// played by a pluck at each quality, renders the opening of its product's reference phrase
// with those gains within -100 dB (difference energy over the signal's) of the same render
// with the C library's exp.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/engine_spec.h"
#include "app/preset_level.h"
#include "app/preset_text.h"
#include "app/presets.h"
#include "app/tests/built_in_names.h"
#include "app/render/render_steps.h"
#include "app/sound_engine.h"
#include "base/files.h"
#include "engine/midi_file_reader.h"
#include "engine/stream/layers/layer_mix.h"
#include "engine/stream/strings/oscs.h"

namespace fretverra {
namespace {

namespace midi = fretverra_core::midi;
namespace oscs = fretverra_core::stream::oscs;
using fretverra_core::stream::Engine;
using fretverra_core::stream::RenderedFloats;

constexpr double RATE = 48000.0;
constexpr double PHRASE_SECONDS = 4.0;
constexpr double TAIL_SECONDS = 1.0;

// The first seconds of the product's reference phrase.
std::vector<midi::Event> opening(const std::string& product) {
  std::string bytes;
  EXPECT_FALSE(verra::read_file(std::string(VERRA_SOURCE_DIR) + "/app/presets/" +
                                    reference_phrase_file(product),
                                bytes));
  auto parsed = midi::parse({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
  EXPECT_TRUE(parsed) << (parsed ? "" : parsed.error());
  std::vector<midi::Event> out;
  if (!parsed) return out;
  for (const midi::Event& e : parsed->events)
    if (e.time < PHRASE_SECONDS) out.push_back(e);
  return out;
}

RenderedFloats render(Engine& engine, std::span<const midi::Event> events) {
  if (auto* mix = engine.layers()) mix->render_on_calling_thread(true);
  return render_offline_timed(engine, events, RATE, TAIL_SECONDS, nullptr);
}

// Renders with the C library's gains, then with the oscillators' own, each through an engine
// that `build` makes afresh; the difference energy over the first render's, in dB.
template <typename Build>
double difference_db(Build build, std::span<const midi::Event> events) {
  oscs::library_gains(true);
  auto ref_engine = build();
  const RenderedFloats ref = render(*ref_engine, events);
  oscs::library_gains(false);
  auto fast_engine = build();
  const RenderedFloats fast = render(*fast_engine, events);
  EXPECT_EQ(ref.left.size(), fast.left.size());
  EXPECT_EQ(ref.right.size(), fast.right.size());
  double signal = 0.0, diff = 0.0;
  for (auto [a, b] : {std::pair{&ref.left, &fast.left}, std::pair{&ref.right, &fast.right}}) {
    for (std::size_t i = 0; i < std::min(a->size(), b->size()); ++i) {
      const double x = (*a)[i], d = double((*b)[i]) - x;
      signal += x * x;
      diff += d * d;
    }
  }
  EXPECT_GT(signal, 0.0);
  return diff == 0.0 ? -400.0 : 10.0 * std::log10(diff / signal);
}

class OscillatorGains : public testing::TestWithParam<std::size_t> {};

TEST_P(OscillatorGains, BuiltInSoundWithinAHundredDecibelsOfTheLibraryExp) {
  const std::string_view text = detail::stored_preset_texts()[GetParam()];
  const nlohmann::json doc = nlohmann::json::parse(text);
  const std::string name = doc["name"], product = doc["product"];
  auto sound = preset_layers(text, name, "default");
  ASSERT_TRUE(sound) << sound.error();
  const std::vector<midi::Event> phrase = opening(product);
  ASSERT_FALSE(phrase.empty());
  const double db = difference_db(
      [&] {
        EngineSpec spec;
        spec.seed = 1;
        auto engine = sound_engine(*sound, spec, RATE);
        EXPECT_TRUE(engine) << engine.error();
        return std::move(*engine);
      },
      phrase);
  std::printf("%s: %.1f dB\n", name.c_str(), db);
  EXPECT_LT(db, -100.0) << name;
}

INSTANTIATE_TEST_SUITE_P(BuiltIns, OscillatorGains,
                         testing::Range<std::size_t>(0, detail::stored_preset_texts().size()),
                         testing_names::built_in_name);

TEST(OscillatorGainsPiano, PianoPlayedByAPluckWithinAHundredDecibelsAtEachQuality) {
  fretverra_core::params::Params p;
  ASSERT_TRUE(p.set("engine", 1.0).ok());
  ASSERT_TRUE(plays_piano(p));
  const std::vector<midi::Event> phrase = opening("FretVerra");
  for (auto q : {ivorykit::render::QualityLevel::Draft, ivorykit::render::QualityLevel::Regular,
                 ivorykit::render::QualityLevel::Final}) {
    const double db = difference_db(
        [&] {
          EngineSpec spec;
          spec.seed = 1;
          spec.quality = q;
          auto engine = spec.build(p, RATE);
          EXPECT_TRUE(engine) << engine.error();
          return std::move(*engine);
        },
        phrase);
    std::printf("piano, %s: %.1f dB\n", ivorykit::render::debug_name(q), db);
    EXPECT_LT(db, -100.0) << ivorykit::render::debug_name(q);
  }
}

}  // namespace
}  // namespace fretverra
