// The engine builder: its choices made before an engine is constructed, and the engines it makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/engine_spec.h"
#include "app/preset_text.h"
#include "app/presets.h"
#include "engine/render.h"
#include "engine/stream/piano/piano_strings.h"
#include "engine/stream/strings/string_engine.h"

namespace fretverra {
namespace {

using fretverra_core::midi::Event;
using fretverra_core::midi::EventKind;
using fretverra_core::params::Params;
using fretverra_core::stream::Engine;
using fretverra_core::stream::RenderedChannels;
using fretverra_core::stream::piano::PianoStrings;
using fretverra_core::stream::strings::StringEngine;

constexpr double kRate = 48000.0;

// A short phrase on the lowest strings of the set's tuning: a fifth, an octave, then both
// together, each let go before the next.
std::vector<Event> phrase(const Params& p) {
  const auto low = static_cast<uint8_t>(std::lround(p.get("string_low")));
  std::vector<Event> events;
  double t = 0.0;
  for (uint8_t step : {0, 7, 12}) {
    events.push_back({EventKind::NoteOn(static_cast<uint8_t>(low + step), 100), t});
    events.push_back({EventKind::NoteOff(static_cast<uint8_t>(low + step)), t + 0.09});
    t += 0.1;
  }
  events.push_back({EventKind::NoteOn(low, 90), t});
  events.push_back({EventKind::NoteOn(static_cast<uint8_t>(low + 7), 90), t});
  return events;
}

RenderedChannels play(Engine& engine, const Params& p) {
  return fretverra_core::stream::render_offline_watched(engine, phrase(p), kRate, 0.1, {});
}

// The largest magnitude of both channels; NaN as soon as one sample is not finite.
double peak(const RenderedChannels& out) {
  double top = 0.0;
  for (const std::vector<double>* ch : {&out.left, &out.right})
    for (double x : *ch) {
      if (!std::isfinite(x)) return std::nan("");
      top = std::max(top, std::abs(x));
    }
  return top;
}

TEST(EngineSpec, DynamicRangeFromTheSpec) {
  Params caller;
  ASSERT_TRUE(caller.set("dynamics", 25).ok());
  const Params before = caller;

  EngineSpec keep;
  EXPECT_EQ(keep.engine_params(caller).value(), caller);

  EngineSpec thirty{7, 30, ivorykit::render::QualityLevel::Draft};
  Params p = thirty.engine_params(caller).value();
  EXPECT_EQ(p.get("dynamics"), 30.0);
  p.values[*Params::index("dynamics")] = 25;
  EXPECT_EQ(p, caller);  // nothing else changed
  EXPECT_EQ(caller, before);

  EngineSpec too_wide{0, 61, ivorykit::render::QualityLevel::Final};
  EXPECT_EQ(too_wide.engine_params(caller).error(),
            "parameter 'dynamics' = 61 out of range [0, 60]");
  EXPECT_EQ(caller, before);
}

TEST(EngineSpec, EngineRowPicksTheInstrument) {
  for (double engine : {0.0, 0.49, 0.5, 1.0}) {
    Params p;
    ASSERT_TRUE(p.set("engine", engine).ok());
    EXPECT_EQ(plays_piano(p), engine >= 0.5) << engine;
  }
}

TEST(EngineSpec, BelowHalfBuildsThePluckedStrings) {
  Params caller;
  ASSERT_TRUE(caller.set("engine", 0.49).ok());
  ASSERT_TRUE(caller.set("dynamics", 25).ok());
  const Params before = caller;
  for (double dynamics : {0.0, 30.0}) {
    SCOPED_TRACE(dynamics);
    const EngineSpec spec{7, dynamics, ivorykit::render::QualityLevel::Draft};
    verra::Result<std::unique_ptr<Engine>> built = spec.build(caller, kRate);
    ASSERT_TRUE(built.ok()) << built.error();
    auto* strings = dynamic_cast<StringEngine*>(built->get());
    ASSERT_NE(strings, nullptr);
    Params want = caller;
    if (dynamics > 0) {
      ASSERT_TRUE(want.set("dynamics", dynamics).ok());
    }
    EXPECT_EQ(strings->params, want);
    EXPECT_EQ(caller, before);

    // The same engine as built by hand from that set, the seed and the rate: the quality
    // changes nothing.
    StringEngine direct(want, kRate, 7);
    const RenderedChannels a = play(**built, caller), b = play(direct, caller);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
    EXPECT_GT(peak(a), 1e-3);
  }
}

TEST(EngineSpec, OnlyATooWideDynamicRangeFails) {
  Params p;
  EngineSpec wide{1, 61, ivorykit::render::QualityLevel::Draft};
  EXPECT_EQ(wide.build(p, kRate).error(), "parameter 'dynamics' = 61 out of range [0, 60]");
  // The range check comes first on the piano path too.
  ASSERT_TRUE(p.set("engine", 1).ok());
  EXPECT_EQ(wide.build(p, kRate).error(), "parameter 'dynamics' = 61 out of range [0, 60]");
}

// `engine` at 0.5 and above: the piano's strings behind the bridge, with the spec's quality and
// seed, the instrument's strings, its amplifier, equaliser and output gain.
TEST(EngineSpec, HalfAndAboveBuildsThePianoStrings) {
  for (double engine : {0.5, 1.0}) {
    SCOPED_TRACE(engine);
    Params p;
    ASSERT_TRUE(p.set("engine", engine).ok());
    ASSERT_TRUE(p.set("gain", -6).ok());
    ASSERT_TRUE(p.set("space_level", 0).ok());
    ASSERT_TRUE(p.set("string_count", 7).ok());
    ASSERT_TRUE(p.set("eq_1k", engine == 1.0 ? 3 : 0).ok());
    const EngineSpec spec{9, 0, ivorykit::render::QualityLevel::Draft};
    verra::Result<std::unique_ptr<Engine>> built = spec.build(p, kRate);
    ASSERT_TRUE(built.ok()) << built.error();
    auto* piano = dynamic_cast<PianoStrings*>(built->get());
    ASSERT_NE(piano, nullptr);
    EXPECT_NEAR(piano->out_gain, 0.501, 0.0005);
    EXPECT_EQ(piano->out_gain, static_cast<float>(std::pow(10.0, -6.0 / 20.0)));
    EXPECT_EQ(piano->performance.open_strings.size(), 7u);
    EXPECT_EQ(piano->performance.open_strings, piano->synth.model->pluck->open_notes);
    EXPECT_EQ(piano->performance.vibrato_grow, p.get("vibrato_grow"));
    EXPECT_EQ(piano->synth.seed, 9u);
    EXPECT_FALSE(piano->amp.has_value());  // amp_on is off by default
    EXPECT_EQ(piano->eq.has_value(), engine == 1.0);
    EXPECT_GT(peak(play(**built, p)), 1e-3);
  }
}

// Every layer of every built-in preset of both products, with `engine` at `engine`, builds at
// `quality` into an engine of type E that plays the phrase at a level a sound can have.
template <typename E>
void every_built_in_layer_plays(double engine, ivorykit::render::QualityLevel quality) {
  const EngineSpec spec{3, 0, quality};
  for (std::string_view text : detail::stored_preset_texts()) {
    verra::Result<PresetLayers> read = preset_layers(text, "built-in", "default");
    ASSERT_TRUE(read.ok()) << read.error();
    for (LayerPreset& layer : read->layers) {
      SCOPED_TRACE(nlohmann::json::parse(text)["name"].get<std::string>() + ", slot " +
                   std::to_string(layer.slot));
      if (engine >= 0) {
        ASSERT_TRUE(layer.params.set("engine", engine).ok());
      }
      verra::Result<std::unique_ptr<Engine>> built = spec.build(layer.params, kRate);
      ASSERT_TRUE(built.ok()) << built.error();
      ASSERT_NE(dynamic_cast<E*>(built->get()), nullptr);
      const double top = peak(play(**built, layer.params));
      EXPECT_TRUE(std::isfinite(top));
      EXPECT_GT(top, 1e-3);
      EXPECT_LT(top, 4.0);  // a level a sound can have, not a runaway
    }
  }
}

// As the presets are: string engines.
TEST(EngineSpec, EveryBuiltInPresetPlays) {
  every_built_in_layer_plays<StringEngine>(-1, ivorykit::render::QualityLevel::Final);
}

// Switched to the piano's strings, at Draft.
TEST(EngineSpec, EveryBuiltInPresetPlaysThePianoStrings) {
  every_built_in_layer_plays<PianoStrings>(1, ivorykit::render::QualityLevel::Draft);
}

}  // namespace
}  // namespace fretverra
