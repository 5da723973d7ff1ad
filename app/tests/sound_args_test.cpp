/*
 * Checks SoundArgs, the sound options of a command. The tests cover which options make a run not
 * plain, how set and curve items parse, how adjust applies a space, sets and curves to a Params,
 * how typed preset names fold to "default", and how chosen reads a built-in or a preset file into
 * PresetLayers. Helpers build a SoundArgs from a preset and a file, unwrap chosen's result, and
 * find a built-in by name; PresetFiles gives each process its own scratch folder. Tests that need
 * a product set run in a child process, since the product cell is set once per process.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/presets.h"
#include "app/product.h"
#include "app/sound_args.h"
#include "engine/selections.h"
#include "testing/in_child.h"

namespace fretverra {
namespace {

// Quality, seed and verbose leave plain true; preset, preset file, space, sets or curves, each set
// on its own, make it false.
TEST(SoundArgs, Plain) {
  SoundArgs s;
  EXPECT_TRUE(s.plain());
  s.quality = Quality::Draft;
  s.seed = 7;
  s.verbose = true;
  EXPECT_TRUE(s.plain());
  for (int i = 0; i < 5; ++i) {
    SoundArgs t;
    if (i == 0) t.preset = "Upright Bass";
    if (i == 1) t.preset_file = "x.json";
    if (i == 2) t.space = "Studio";
    if (i == 3) t.sets = {"gain=1"};
    if (i == 4) t.curves = {"string_hf=0,0,0,0,0,0,0,0"};
    EXPECT_FALSE(t.plain()) << i;
  }
  // Each quality maps onto the render library's level of the same name.
  EXPECT_EQ(quality_level(Quality::Regular), ivorykit::render::QualityLevel::Regular);
  EXPECT_STREQ(ivorykit::render::debug_name(quality_level(Quality::Final)), "Final");
}

TEST(SoundArgs, SetItems) {
  // Spaces around the key and the value are trimmed.
  auto ok = read_set_item("gain = 3");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->first, "gain");
  EXPECT_EQ(ok->second, 3.0);
  // "3=4" after the first '=' is not a number, which is a different error from having no '=' at
  // all.
  EXPECT_EQ(read_set_item("gain=3=4").error(), "invalid number in 'gain=3=4'");
  EXPECT_EQ(read_set_item("gain").error(), "expected key=value, got 'gain'");
  EXPECT_EQ(read_set_item("gain=").error(), "invalid number in 'gain='");
  auto inf = read_set_item("gain=INF");  // reads; the parameter's range check refuses it
  ASSERT_TRUE(inf.ok());
  EXPECT_TRUE(std::isinf(inf->second));
  // Exponent forms parse: -1.5e2 gives -150.
  EXPECT_EQ(read_set_item("tuning=-1.5e2")->second, -150.0);
}

TEST(SoundArgs, Adjust) {
  using fretverra_core::params::Params;
  SoundArgs a;
  a.space.emplace("studio");
  // Sets apply in order, so the later gain wins; the space name matches without regard to case, so
  // "studio" finds Studio.
  a.sets = {"gain = 3", "gain=4"};
  a.curves = {"string_hf=1,2,3,4,5,6,7,8"};
  Params p;
  ASSERT_TRUE(a.adjust(p).ok());
  EXPECT_EQ(p.get("gain"), 4.0);  // the later of two
  ASSERT_EQ(p.curves.size(), 1u);
  EXPECT_EQ(p.curves[0].bars[7], 8.0);
  Params studio;
  fretverra_core::selections::space().apply(*fretverra_core::selections::space().find("Studio"),
                                            studio);
  EXPECT_EQ(p.get("reverb_amount"), studio.get("reverb_amount"));

  struct Case {
    SoundArgs args;
    std::string error;
  };
  auto with = [](auto fill) {
    SoundArgs s;
    fill(s);
    return s;
  };
  // Each case fails adjust with its exact message: an unknown space, a malformed set, an infinite
  // value refused by the row's range [-40, 12], a curve without exactly 8 bars, a trailing comma,
  // or a curve item with no '='.
  const std::vector<Case> cases = {
      {with([](SoundArgs& s) { s.space = "Attic"; }),
       "no space called 'Attic' (see `fretverra-cli selections`)"},
      {with([](SoundArgs& s) { s.sets = {"gain"}; }), "expected key=value, got 'gain'"},
      {with([](SoundArgs& s) { s.sets = {"gain=3=4"}; }), "invalid number in 'gain=3=4'"},
      {with([](SoundArgs& s) { s.sets = {"gain=inf"}; }),
       "parameter 'gain' = inf out of range [-40, 12]"},
      {with([](SoundArgs& s) { s.curves = {"string_hf=1,2,3"}; }),
       "a curve has 8 bars (C1 to C8): 'string_hf=1,2,3'"},
      {with([](SoundArgs& s) { s.curves = {"string_hf=1,2,3,4,5,6,7,8,"}; }),
       "invalid number in 'string_hf=1,2,3,4,5,6,7,8,'"},
      {with([](SoundArgs& s) { s.curves = {"string_hf"}; }),
       "expected knob=b1,...,b8, got 'string_hf'"},
  };
  for (const auto& c : cases) {
    Params q;
    auto st = c.args.adjust(q);
    ASSERT_FALSE(st.ok()) << c.error;
    EXPECT_EQ(st.error(), c.error);
  }
  // the first failure stops; what came before it stays
  SoundArgs partial;
  // nothing=1 names no row, so gain ends at 2 and the third item, gain=5, is never applied.
  partial.sets = {"gain=2", "nothing=1", "gain=5"};
  Params q;
  EXPECT_FALSE(partial.adjust(q).ok());
  EXPECT_EQ(q.get("gain"), 2.0);
}

TEST(SoundArgs, PresetValueFoldsTheProductsDefaultName) {
  // The test process has no product set: the guitar's default name is the one that folds.
  EXPECT_EQ(preset_value("session acoustic guitar"), "default");
  EXPECT_EQ(preset_value("Session-Acoustic-Guitar!"), "default");
  EXPECT_EQ(preset_value("Session Guitar"), "default");  // the old name
  EXPECT_EQ(preset_value("Session Bass"), "Session Bass");
  EXPECT_EQ(preset_value("Upright Bass"), "Upright Bass");
  EXPECT_EQ(preset_value("default"), "default");
  // With the bass set, the bass default's current and old names fold to "default". A guitar name
  // does not fold, and an old built-in name stays as typed.
  IN_CHILD({
    product::CURRENT.set(product::BASS);
    for (const char* typed : {"session electric bass", "Session Bass", "SESSION-BASS"})
      EXPECT_EQ(preset_value(typed), "default") << typed;
    EXPECT_EQ(preset_value("Session Guitar"), "Session Guitar");
    EXPECT_EQ(preset_value("upright"), "upright");  // kept as typed; chosen maps it
  });
}

// A scratch folder for preset files, removed at the end of the test.
struct PresetFiles {
  // The process id in the folder name keeps parallel test processes apart, and the destructor
  // removes the folder along with every file written into it.
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("sound_args_test." + std::to_string(::getpid()));
  PresetFiles() { std::filesystem::create_directories(dir); }
  ~PresetFiles() { std::filesystem::remove_all(dir); }
  // Truncates any earlier file of the same name, so a rewrite replaces its text. The temporary
  // stream closes at the end of the statement, before the path is returned.
  std::filesystem::path write(const char* name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary | std::ios::trunc) << text;
    return dir / name;
  }
};

SoundArgs named(const std::string& preset,
                std::optional<std::filesystem::path> file = std::nullopt) {
  SoundArgs s;
  s.preset = preset;
  s.preset_file = std::move(file);
  return s;
}

// Records a failure when chosen errs or chooses nothing, then returns an empty PresetLayers so the
// test can go on.
PresetLayers layers_of(const SoundArgs& s) {
  auto r = s.chosen();
  EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  EXPECT_TRUE(r.ok() && r->has_value()) << s.preset;
  return r.ok() && r->has_value() ? **r : PresetLayers{};
}

// Returns empty text when chosen succeeds, after recording that as a failure.
std::string error_of(const SoundArgs& s) {
  auto r = s.chosen();
  EXPECT_FALSE(r.ok()) << s.preset;
  return r.ok() ? std::string() : r.error();
}

// On a missing name it records a failure and falls back to the first built-in, so the caller still
// gets a reference.
const BuiltIn& built_in(const std::string& name) {
  for (const BuiltIn& b : built_ins())
    if (b.name == name) return b;
  ADD_FAILURE() << name;
  return built_ins().front();
}

TEST(SoundArgs, ChosenBuiltIns) {
  // chosen returns ok with an empty optional when the preset names no built-in of the current
  // product; the bass default and a guitar name both end that way.
  IN_CHILD({
    product::CURRENT.set(product::BASS);
    ASSERT_TRUE(SoundArgs().chosen().ok());
    EXPECT_FALSE(SoundArgs().chosen()->has_value());  // no built-in is called "default"

    // Folded names and the old name find the same built-in, read with its name as label.
    auto upright = preset_layers(built_in("Upright Bass").text, "Upright Bass", "default");
    ASSERT_TRUE(upright.ok());
    for (const char* typed : {"Upright Bass", "upright bass", "UPRIGHT-BASS", "Upright"}) {
      // Every spelling, including the old name "Upright", yields the layer read straight from the
      // built-in's text, with "default" as its base.
      PresetLayers l = layers_of(named(typed));
      EXPECT_FALSE(l.layered) << typed;
      ASSERT_EQ(l.layers.size(), 1u) << typed;
      EXPECT_EQ(l.layers[0], upright->layers[0]) << typed;
    }
    const LayerPreset& one = upright->layers[0];
    EXPECT_EQ(one.slot, 0u);
    EXPECT_EQ(one.settings, fretverra_core::stream::layers::LayerSettings{});
    EXPECT_TRUE(one.room);
    EXPECT_EQ(one.params.get("string_count"), 4.0);
    EXPECT_EQ(one.params.get("string_low"), 28.0);

    PresetLayers octave = layers_of(named("octave double"));
    EXPECT_TRUE(octave.layered);
    ASSERT_EQ(octave.layers.size(), 2u);
    EXPECT_EQ(octave.layers[1].settings.level_db, -9.0f);
    EXPECT_EQ(octave.layers[1].settings.octave, 1);

    // A guitar preset is not this product's: nothing is chosen.
    ASSERT_TRUE(named("Campfire").chosen().ok());
    EXPECT_FALSE(named("Campfire").chosen()->has_value());
  });
  // With the guitar set, a bass name chooses nothing and is unknown to player_preset, while the
  // old name "Nylon Sketch" reaches Andalusia.
  IN_CHILD({
    product::CURRENT.set(product::GUITAR);
    ASSERT_TRUE(named("upright bass").chosen().ok());
    EXPECT_FALSE(named("upright bass").chosen()->has_value());
    EXPECT_EQ(player_preset("upright bass").error(),
              "unknown preset 'upright bass' (see `fretverra-cli presets`)");
    EXPECT_EQ(layers_of(named("Nylon Sketch")).layers.at(0),
              preset_layers(built_in("Andalusia").text, "Andalusia", "default")->layers.at(0));
  });
}

TEST(SoundArgs, ChosenPresetFiles) {
  // A file layer that names no base takes the preset text as its base, but a built-in's name and
  // "default" both start from "default", giving the base with gain -3. Slot letters become indexes
  // (B is 1). An empty layers list and a missing file are errors carrying the path. The file is
  // read again on every call to chosen.
  IN_CHILD({
    product::CURRENT.set(product::BASS);
    PresetFiles files;
    auto plain_file = files.write("plain.json", R"({"params": {"gain": -3}})");
    fretverra_core::params::Params want = base_preset("default").value();
    ASSERT_TRUE(want.set("gain", -3).ok());

    // With a built-in named, the file starts from "default", not from the built-in.
    for (const char* preset : {"Upright Bass", "default"}) {
      PresetLayers l = layers_of(named(preset, plain_file));
      EXPECT_FALSE(l.layered) << preset;
      ASSERT_EQ(l.layers.size(), 1u);
      EXPECT_EQ(l.layers[0].params, want) << preset;
      EXPECT_TRUE(l.layers[0].room);
    }
    // Any other --preset text is the base of a file layer that names none.
    EXPECT_EQ(error_of(named("nothing", plain_file)),
              "unknown preset 'nothing' (see `fretverra-cli presets`)");
    auto based = files.write("based.json", R"({"base": "default", "params": {"gain": -3}})");
    EXPECT_EQ(layers_of(named("nothing", based)).layers.at(0).params, want);

    auto layered = files.write(
        "layered.json",
        R"({"layers": [{"slot": "A", "params": {"gain": -3}}, {"slot": "B", "level": -6}]})");
    PresetLayers two = layers_of(named("default", layered));
    EXPECT_TRUE(two.layered);
    ASSERT_EQ(two.layers.size(), 2u);
    EXPECT_EQ(two.layers[0].params, want);
    EXPECT_EQ(two.layers[1].slot, 1u);
    EXPECT_EQ(two.layers[1].settings.level_db, -6.0f);

    auto empty = files.write("empty.json", R"({"layers": []})");
    EXPECT_EQ(error_of(named("default", empty)),
              "preset file " + empty.string() + ": no layers in it");
    auto missing = files.dir / "missing.json";
    EXPECT_EQ(error_of(named("default", missing)),
              "cannot read preset file " + missing.string() + ": No such file or directory");

    // The file is read anew on every call.
    SoundArgs again = named("default", files.write("again.json", R"({"params": {"gain": 1}})"));
    EXPECT_EQ(layers_of(again).layers.at(0).params.get("gain"), 1.0);
    files.write("again.json", R"({"params": {"gain": 2}})");
    EXPECT_EQ(layers_of(again).layers.at(0).params.get("gain"), 2.0);
  });
}

TEST(SoundArgs, ChosenThenAdjusted) {
  // The adjusted params must equal the chosen preset's params with Studio applied, then the sets
  // in order, then the curve.
  IN_CHILD({
    product::CURRENT.set(product::BASS);
    SoundArgs s = named("Picked");
    s.sets.assign({"gain = 3", "string_hf=500"});
    s.curves.assign({"string_hf=0,0,0,0,0,0,0,100"});
    s.space = "studio";
    PresetLayers l = layers_of(s);
    ASSERT_EQ(l.layers.size(), 1u);
    fretverra_core::params::Params p = l.layers[0].params;
    ASSERT_TRUE(s.adjust(p).ok());
    fretverra_core::params::Params want = l.layers[0].params;
    namespace sel = fretverra_core::selections;
    sel::space().apply(*sel::space().find("Studio"), want);
    ASSERT_TRUE(want.set("gain", 3).ok());
    ASSERT_TRUE(want.set("string_hf", 500).ok());
    ASSERT_TRUE(want.set_curve("string_hf", {0, 0, 0, 0, 0, 0, 0, 100}).ok());
    EXPECT_EQ(p, want);
  });
}

}  // namespace
}  // namespace fretverra
