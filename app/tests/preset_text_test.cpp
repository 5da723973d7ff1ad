// Reading and writing preset texts.
#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/preset_text.h"
#include "app/presets.h"

namespace fretverra {
namespace {

using fretverra_core::params::Params;
using nlohmann::json;

// Builds the parameters of the "default" base, which every text here is read over; value() assumes
// that base exists, and the cases below compare a layer's params with this to show that nothing in
// the text changed them.
Params base() { return base_preset("default").value(); }

// Reads a text that must parse, under the label "test" over the "default" base. On failure it
// records the text and the error and returns an empty PresetLayers, so a later layers.at(0) throws
// and gtest marks the test failed.
PresetLayers read(const std::string& text) {
  verra::Result<PresetLayers> r = preset_layers(text, "test", "default");
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? std::move(r).value() : PresetLayers{};
}

// Expects the text to be refused and returns the error; label is the prefix the reader puts on its
// messages. On an unexpected success it returns an empty string, so the caller's EXPECT_EQ on the
// message fails too.
std::string fail(const std::string& text, const std::string& label = "test") {
  verra::Result<PresetLayers> r = preset_layers(text, label, "default");
  EXPECT_FALSE(r.ok()) << text;
  return r.ok() ? std::string() : r.error();
}

TEST(PresetText, EmptyObjectIsOneLayerOfTheBase) {
  PresetLayers r = read("{}");
  ASSERT_EQ(r.layers.size(), 1u);
  EXPECT_FALSE(r.layered);
  const LayerPreset& l = r.layers[0];
  EXPECT_EQ(l.params, base());
  EXPECT_TRUE(l.params.curves.empty());
  EXPECT_FALSE(l.params.piano);
  EXPECT_EQ(l.slot, 0u);
  // Default settings: 0xFFFF sets one bit for each of the 16 MIDI channels, so an unconfigured
  // layer hears all of them.
  EXPECT_EQ(l.settings, fretverra_core::stream::layers::LayerSettings{});
  EXPECT_EQ(l.settings.channels, 0xFFFF);
  EXPECT_TRUE(l.room);
  // Not an object at all: the base too.
  EXPECT_EQ(read("[1, 2]").layers.at(0).params, base());
}

TEST(PresetText, PlainAndLayeredForms) {
  // The label leads the error message, so the file's name reaches the user.
  EXPECT_EQ(fail(R"({"layers": []})", "preset file x.json"), "preset file x.json: no layers in it");
  // "layers" that is no array: a plain text read from the top level.
  PresetLayers s = read(R"({"layers": "A", "params": {"gain": 3}})");
  EXPECT_FALSE(s.layered);
  EXPECT_EQ(s.layers.at(0).params.get("gain"), 3.0);
  // A layered text's own top-level keys are not read.
  PresetLayers l = read(R"({"params": {"gain": 3}, "layers": [{}]})");
  EXPECT_TRUE(l.layered);
  ASSERT_EQ(l.layers.size(), 1u);
  // The top-level gain of 3 is ignored, and the one layer keeps the base's gain.
  EXPECT_EQ(l.layers[0].params.get("gain"), base().get("gain"));
  // A layer that is not an object: every default.
  PresetLayers n = read(R"({"layers": [3, {"params": {"gain": 2}}]})");
  ASSERT_EQ(n.layers.size(), 2u);
  // The non-object 3 still takes a place and slot 0, which pushes the next layer to slot 1.
  EXPECT_EQ(n.layers[0].params, base());
  EXPECT_EQ(n.layers[1].slot, 1u);
  EXPECT_EQ(n.layers[1].params.get("gain"), 2.0);
}

// Only "A" to "D" in upper case name slots (0 to 3); any other slot falls back to the layer's
// position, here 0. Channels are 1-based, bit n-1: [16, 1] gives 0x8000 | 0x0001 = 0x8001. Floats,
// strings, 0, 17 and negative numbers are skipped, and with none left all channels stay. A number
// too large for 64 bits parses as a float and is skipped, leaving 0x0002. Octaves take integers
// only, clamped to [-3, 3], and the largest unsigned value clamps to 3. Level clamps to [-40, 12]
// dB and delay to [0, 250] ms, and strings leave both at 0.
TEST(PresetText, LayerSettingsAsTheTextGivesThem) {
  struct Case {
    const char* layer;
    std::size_t slot;
    std::uint16_t channels;
    int octave;
    float level, delay;
  };
  const Case cases[] = {
      {R"({"slot": "C"})", 2, 0xFFFF, 0, 0, 0},
      {R"({"slot": "a"})", 0, 0xFFFF, 0, 0, 0},
      {R"({"slot": "E"})", 0, 0xFFFF, 0, 0, 0},
      {R"({"slot": "AB"})", 0, 0xFFFF, 0, 0, 0},
      {R"({"slot": 2})", 0, 0xFFFF, 0, 0, 0},
      {R"({"channels": [16, 1]})", 0, 0x8001, 0, 0, 0},
      {R"({"channels": [0, 17, 3.0, "2", -1]})", 0, 0xFFFF, 0, 0, 0},
      {R"({"channels": "all"})", 0, 0xFFFF, 0, 0, 0},
      {R"({"channels": 5})", 0, 0xFFFF, 0, 0, 0},
      {R"({"channels": [2, 99999999999999999999]})", 0, 0x0002, 0, 0, 0},
      {R"({"octave": 2})", 0, 0xFFFF, 2, 0, 0},
      {R"({"octave": -7})", 0, 0xFFFF, -3, 0, 0},
      {R"({"octave": 9})", 0, 0xFFFF, 3, 0, 0},
      {R"({"octave": 2.0})", 0, 0xFFFF, 0, 0, 0},
      {R"({"octave": "1"})", 0, 0xFFFF, 0, 0, 0},
      {R"({"octave": 18446744073709551615})", 0, 0xFFFF, 3, 0, 0},
      {R"({"level": 20, "delay": -5})", 0, 0xFFFF, 0, 12, 0},
      {R"({"level": -100, "delay": 300})", 0, 0xFFFF, 0, -40, 250},
      {R"({"level": -4.5, "delay": 18})", 0, 0xFFFF, 0, -4.5f, 18},
      {R"({"level": "3", "delay": "7"})", 0, 0xFFFF, 0, 0, 0},
      {R"({"level": 1e300, "delay": 1e300})", 0, 0xFFFF, 0, 12, 250},
  };
  for (const Case& c : cases) {
    // Each case is wrapped as the only layer of a layered text.
    PresetLayers r = read(std::string(R"({"layers": [)") + c.layer + "]}");
    ASSERT_EQ(r.layers.size(), 1u) << c.layer;
    const LayerPreset& l = r.layers[0];
    EXPECT_EQ(l.slot, c.slot) << c.layer;
    EXPECT_EQ(l.settings.channels, c.channels) << c.layer;
    EXPECT_EQ(l.settings.octave, c.octave) << c.layer;
    EXPECT_EQ(l.settings.level_db, c.level) << c.layer;
    EXPECT_EQ(l.settings.delay_ms, c.delay) << c.layer;
    EXPECT_TRUE(l.room) << c.layer;
  }
}

TEST(PresetText, SlotFallbacksAndTheRoom) {
  PresetLayers six = read(R"({"layers": [{}, {}, {}, {}, {}, {}]})");
  ASSERT_EQ(six.layers.size(), 6u);
  // Without slot keys, layers take slots by position up to D; from the fifth layer on they all
  // share D (3).
  const std::size_t slots[] = {0, 1, 2, 3, 3, 3};
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(six.layers[i].slot, slots[i]);

  struct Case {
    const char* room;
    std::size_t marked;
  };
  // The room goes to the first layer in the named slot, so "B" marks layer 1 and not the later B
  // in place 2. A lowercase letter, a number, a slot outside A to D, a slot no layer uses (D) or
  // no key at all gives the room to layer 0.
  const Case rooms[] = {{R"("room": "B",)", 1}, {R"("room": "E",)", 0}, {R"("room": "b",)", 0},
                        {R"("room": 1,)", 0},   {R"("room": "D",)", 0}, {"", 0}};
  for (const Case& c : rooms) {
    PresetLayers r = read(std::string("{") + c.room +
                          R"("layers": [{"slot": "A"}, {"slot": "B"}, {"slot": "B"}]})");
    ASSERT_EQ(r.layers.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(r.layers[i].room, i == c.marked) << c.room;
  }
}

TEST(PresetText, ErrorsNameTheFirstFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  // Each case is checked against the exact message, because only the first fault found is
  // reported.
  const Case cases[] = {
      {R"({"curves": {"string_hf": [1, 2, 3]}})",
       "preset file: the curve of 'string_hf' must be 8 numbers"},
      {R"({"curves": {"string_hf": 4}})",
       "preset file: the curve of 'string_hf' must be 8 numbers"},
      // The curves are read before the parameters.
      {R"({"params": {"gain": "3"}, "curves": {"pluck_soft": [1]}})",
       "preset file: the curve of 'pluck_soft' must be 8 numbers"},
      {R"({"params": {"gain": "3"}})", "preset file: 'gain' must be a number"},
      // Parameters in key order: "eq_1k" sorts before "gain".
      {R"({"params": {"gain": "x", "eq_1k": null}})", "preset file: 'eq_1k' must be a number"},
      {R"({"params": {"gain": 13}})", "parameter 'gain' = 13 out of range [-40, 12]"},
      {R"({"params": {"nonsense": 1}})",
       "unknown parameter 'nonsense' (see `fretverra-cli params`)"},
      {R"({"curves": {"gain": [0, 0, 0, 0, 0, 0, 0, 1]}})",
       "'gain' takes no curve (those that do: string_sustain, string_hf, pluck_soft, "
       "pluck_point)"},
      {R"({"curves": {"pluck_soft": [0, 0, 0, 0, 0, 0, 0, 2]}})",
       "curve of 'pluck_soft': a bar beyond the slider's range of 1"},
      {R"({"base": "studio"})", "unknown preset 'studio' (see `fretverra-cli presets`)"},
      {R"({"layers": [{}, {"base": "studio"}]})",
       "unknown preset 'studio' (see `fretverra-cli presets`)"},
      {R"({"piano": {"params": {"strike": 9}}})", "parameter 'pe_strike' = 9 out of range [0, 4]"},
      {R"({"params": {"gain": 1, "gain": 2}})", "invalid test: duplicate key 'gain'"},
      {R"({"layers": [{"slot": "A", "slot": "B"}]})", "invalid test: duplicate key 'slot'"},
  };
  for (const Case& c : cases) EXPECT_EQ(fail(c.text), c.error) << c.text;

  // Empty text, an unclosed object, trailing text, a 0xff byte that is not UTF-8 and a cut-off
  // literal must each yield the prefix and a reason; "invalid test: " is 14 characters, so a size
  // above 14 means some reason follows.
  for (const char* bad : {"", "{", "{} x", "{\"params\": \"\xff\"}", "nul"}) {
    std::string e = fail(bad);
    EXPECT_TRUE(e.starts_with("invalid test: ")) << e;
    EXPECT_GT(e.size(), 14u) << e;
  }
  // 100000 open brackets are refused at a depth of 512 with one message, rather than being parsed
  // level by level to the end.
  std::string deep(100000, '[');
  EXPECT_EQ(fail(deep), "invalid test: nested deeper than 512 levels");
}

TEST(PresetText, LongArraysAreReadOrRefusedByTheirLength) {
  // `n` members, the first `first` and every other one empty objects.
  const auto array = [](std::size_t n, const std::string& first = "{}") {
    std::string text = "[" + first;
    for (std::size_t i = 1; i < n; ++i) text += ",{}";
    return text + "]";
  };
  // Under a key the reader does not know, any length is read (and ignored).
  EXPECT_EQ(read(R"({"unknown": )" + array(200000) + "}").layers.size(), 1u);
  // Only the length of "layers" is bounded; the message puts the bound at 16, and exactly
  // PRESET_MAX_LAYERS still reads.
  EXPECT_EQ(fail(R"({"layers": )" + array(200000) + "}", "preset file x.json"),
            "preset file x.json: more than 16 layers in it");
  EXPECT_EQ(read(R"({"layers": )" + array(PRESET_MAX_LAYERS) + "}").layers.size(),
            PRESET_MAX_LAYERS);
  // The length is refused before any member is read: the bad first layer is not what is named.
  EXPECT_EQ(fail(R"({"layers": )" + array(PRESET_MAX_LAYERS + 1, R"({"base": "studio"})") + "}"),
            "test: more than 16 layers in it");
}

TEST(PresetText, TextsPastTheBoundAreRefusedBeforeParsing) {
  std::string text = R"({"params": {"gain": -3}})";
  // Padding with spaces up to exactly PRESET_MAX_BYTES is still valid JSON and is accepted, but
  // one more byte is refused.
  text.resize(PRESET_MAX_BYTES, ' ');
  EXPECT_EQ(read(text).layers.at(0).params.get("gain"), -3.0);
  text.push_back(' ');
  EXPECT_EQ(fail(text, "sound kept by the host"), "sound kept by the host: larger than 1 MB");
  // The size is refused before the text is looked at: no JSON fault is named.
  EXPECT_EQ(fail(std::string(PRESET_MAX_BYTES + 1, '[')), "test: larger than 1 MB");
}

TEST(PresetText, OneLayerASlotKeepsTheLastLayerOfEachSlotInTheFirstOnesPlace) {
  // Expected trace: B (-6 dB, the last B) goes into the first B's place 0, A stays at 1 and D at
  // 2. The merged B keeps the room because the first B layer held it.
  std::vector<LayerPreset> one = one_layer_a_slot(
      read(R"({"room": "B", "layers": [{"slot": "B"}, {"slot": "A"},
                                       {"slot": "B", "level": -6}, {"slot": "D"}]})")
          .layers);
  ASSERT_EQ(one.size(), 3u);
  EXPECT_EQ(one[0].slot, 1u);
  EXPECT_EQ(one[0].settings.level_db, -6.0f);
  EXPECT_TRUE(one[0].room);
  EXPECT_EQ(one[1].slot, 0u);
  EXPECT_FALSE(one[1].room);
  EXPECT_EQ(one[2].slot, 3u);
  EXPECT_FALSE(one[2].room);

  // Five, six or sixteen layers without slots: A, B, C, and on D the last of the rest, which
  // takes the room when an earlier layer of D had it.
  for (const std::size_t n : {std::size_t(5), std::size_t(6), PRESET_MAX_LAYERS}) {
    for (const char* room : {"", R"("room": "D", )"}) {
      std::string text = std::string("{") + room + R"("layers": [)";
      for (std::size_t i = 0; i < n; ++i) {
        text += (i ? ", " : "") + std::string(R"({"delay": )") + std::to_string(i) + "}";
      }
      one = one_layer_a_slot(read(text + "]}").layers);
      ASSERT_EQ(one.size(), 4u) << text;
      for (std::size_t s = 0; s < 4; ++s) {
        EXPECT_EQ(one[s].slot, s) << text;
        EXPECT_EQ(one[s].settings.delay_ms, float(s == 3 ? n - 1 : s)) << text;
        // Without a room key layer 0 has the room. With "D" the first D layer had it, and the kept
        // last D layer takes it over.
        EXPECT_EQ(one[s].room, *room ? s == 3 : s == 0) << text;
      }
    }
  }
}

TEST(PresetText, CurvesTakeTheirNumbersInOrder) {
  // Members that are not numbers are skipped and the rest are taken in order, so nine members with
  // one string give eight bars and the curve is accepted. The all-zero pluck_soft curve leaves no
  // entry in curves, so only string_hf remains.
  PresetLayers r = read(R"({"curves": {"string_hf": [1, 2, 3, 4, 5, 6, 7, "x", 8],
                                        "pluck_soft": [0, 0, 0, 0, 0, 0, 0, 0]}})");
  const Params& p = r.layers.at(0).params;
  ASSERT_EQ(p.curves.size(), 1u);
  EXPECT_EQ(p.curves[0].index, *Params::index("string_hf"));
  EXPECT_EQ(p.curves[0].bars, (fretverra_core::params::Bars{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(PresetText, PianoBlockAndVoicing) {
  auto voicing_of = [](const std::string& piano) {
    return read(R"({"params": {"pe_voicing": 1}, "piano": )" + piano + "}")
        .layers.at(0)
        .params.get("pe_voicing");
  };
  // "params" is read after the piano block, so the plain value 1 wins...
  EXPECT_EQ(voicing_of(R"({"voicing": "nylon"})"), 1.0);
  // ...and without it the block's voicing is stored.
  auto block_voicing = [](const std::string& piano) {
    return read(R"({"piano": )" + piano + "}").layers.at(0).params.get("pe_voicing");
  };
  // Block voicing names are stored as codes: electric 1, steel 2, nylon 3. Any other name,
  // including a different case, stores 0.
  EXPECT_EQ(block_voicing(R"({"voicing": "steel"})"), 2.0);
  EXPECT_EQ(block_voicing(R"({"voicing": "nylon"})"), 3.0);
  EXPECT_EQ(block_voicing(R"({"voicing": "electric"})"), 1.0);
  EXPECT_EQ(block_voicing(R"({"voicing": "Steel"})"), 0.0);
  // A voicing that is no string changes nothing, so the 2 from "params" stays.
  EXPECT_EQ(read(R"({"params": {"pe_voicing": 2}, "piano": {"voicing": 2}})")
                .layers.at(0)
                .params.get("pe_voicing"),
            2.0);

  PresetLayers s = read(R"({"piano": {"params": {"strike": 2, "size": 1.2}, "extra": [1]}})");
  const Params& p = s.layers.at(0).params;
  // The block's "strike" is stored as pe_strike. The whole block, unknown keys included, is also
  // kept verbatim in p.piano for the engine to read.
  EXPECT_EQ(p.get("pe_strike"), 2.0);
  ASSERT_TRUE(p.piano);
  EXPECT_EQ(*p.piano, json::parse(R"({"params": {"strike": 2, "size": 1.2}, "extra": [1]})"));
  EXPECT_EQ(read(R"({"params": {"pe_strike": 3}, "piano": {"params": {"strike": 2}}})")
                .layers.at(0)
                .params.get("pe_strike"),
            3.0);
  // A piano block that is no object is no piano block.
  EXPECT_FALSE(read(R"({"piano": [1]})").layers.at(0).params.piano);
}

TEST(PresetText, WriterAndReaderAgree) {
  Params p = base();
  ASSERT_TRUE(p.set("gain", -6).ok());
  ASSERT_TRUE(p.set_curve("string_hf", {10, 0, 0, 0, 0, 0, 0, -20}).ok());
  ASSERT_TRUE(p.set_curve("pluck_point", {0, 0, 0.1, 0, 0, 0, 0, 0}).ok());
  p.piano = std::make_shared<const json>(json::parse(R"({"voicing": "nylon", "x": 1})"));
  ASSERT_TRUE(p.set("pe_voicing", 3).ok());

  // "piano": 1 is a placeholder that with_curves must replace with p.piano's block, along with
  // adding the curves.
  json doc = {{"base", "default"}, {"params", json::object()}, {"piano", 1}};
  for (const auto& [name, value] : p.iter()) doc["params"][std::string(name)] = value;
  with_curves(doc, p);
  EXPECT_EQ(doc["piano"], *p.piano);
  EXPECT_EQ(doc["curves"]["string_hf"], json::parse("[10, 0, 0, 0, 0, 0, 0, -20]"));
  PresetLayers back = read(doc.dump(2));
  // Reading the written document back must give params equal to p: the values, both curves, the
  // block and the voicing code.
  EXPECT_EQ(back.layers.at(0).params, p);

  json untouched = {{"a", 1}};
  // Params with no curves and no piano block add no keys to the document.
  with_curves(untouched, base());
  EXPECT_EQ(untouched, json({{"a", 1}}));
}

TEST(PresetText, PresetFiles) {
  const auto dir =
      std::filesystem::temp_directory_path() / ("preset_text_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::string& bytes) {
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  };
  auto good = load_preset_layers(write("good.json", R"({"params": {"gain": -3}})"), "default");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good->layers.at(0).params.get("gain"), -3.0);

  auto latin1 = write("latin1.json", "{\"name\": \"Caf\xe9\"}");
  // The 0xe9 byte is Latin-1, not UTF-8, and is refused with a file-level read error, not a JSON
  // one.
  EXPECT_EQ(load_preset_layers(latin1, "default").error(),
            "cannot read preset file " + latin1.string() + ": it is not UTF-8 text");
  auto missing = dir / "missing.json";
  EXPECT_EQ(load_preset_layers(missing, "default").error(),
            "cannot read preset file " + missing.string() + ": No such file or directory");
  auto broken = write("broken.json", "{\"params\": ");
  EXPECT_TRUE(load_preset_layers(broken, "default")
                  .error()
                  .starts_with("invalid preset file " + broken.string() + ": "));
  EXPECT_FALSE(load_preset_layers(dir, "default").ok());

  // Past the bound: refused from the file's size, before it is read (a sparse 63 MB file).
  auto big = write("big.json", "");
  // resize_file makes a sparse 63 MB file. The message shows it is refused from its size alone, so
  // the reader never reads 63 MB.
  std::filesystem::resize_file(big, std::uintmax_t(63) << 20);
  EXPECT_EQ(load_preset_layers(big, "default").error(),
            "cannot read preset file " + big.string() + ": it is larger than 1 MB");

  // A file's text must be an object with at least one of the keys that make a sound.
  for (const char* text : {"[1, 2, 3]", "\"params\"", "3", "null", "{}",
                           R"({"name": "x", "room": "A", "description": "y"})"}) {
    auto other = write("other.json", text);
    // Any JSON value without one of the five sound-making keys is refused, including {} and an
    // object with only name, room and description.
    EXPECT_EQ(load_preset_layers(other, "default").error(),
              "preset file " + other.string() +
                  " is no preset: it is not a JSON object with \"base\", \"params\", \"curves\", "
                  "\"piano\" or \"layers\"")
        << text;
  }
  for (const char* text : {R"({"base": "default"})", R"({"params": {}})", R"({"curves": {}})",
                           R"({"piano": {}})", R"({"layers": [{}]})"}) {
    EXPECT_TRUE(load_preset_layers(write("one_key.json", text), "default").ok()) << text;
  }
  // Every built-in preset file reads as a preset file.
  std::size_t built_in = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(VERRA_SOURCE_DIR) / "app/presets")) {
    if (e.path().extension() != ".json") continue;
    ++built_in;
    auto r = load_preset_layers(e.path(), "default");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
  }
  EXPECT_GT(built_in, 0u);

  // A pipe is no preset file, and opening it must not wait for a writer.
  auto fifo = dir / "pipe.json";
  // A FIFO with no writer: a plain blocking open would hang here, so the reader must fail at once
  // with a read error.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(load_preset_layers(fifo, "default").error().starts_with("cannot read preset file "));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace fretverra
