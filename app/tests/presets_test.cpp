// The built-in presets, the base sound and the preset name functions.
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/preset_text.h"
#include "app/presets.h"
#include "app/product.h"
#include "engine/selections.h"
#include "testing/in_child.h"

namespace fretverra {
namespace {

using fretverra_core::params::Params;
using fretverra_core::params::PARAMS;
using nlohmann::json;

// The product cell is process-wide: tests that set it do so in a child process (IN_CHILD).

struct Stated {
  // Checks the built-in preset texts against a table of what each must hold, then the base sound,
  // the player default and the folding of preset names. STATED lists every stored preset in stored
  // order, so index i of detail::stored_preset_texts() is STATED[i]. The names and stated_names
  // helpers turn a product's list and the table into name vectors that compare in order. Tests
  // that need the bass or the guitar set run in a child process, because the product cell can be
  // set only once per process. Tests outside a child see an unset cell, which reads as the guitar.
  const char* name;
  const char* product;
  const char* family;
  int layers;  // 0 = plain
  // These are the expected string_count, string_low and amp_on values, and they are checked in
  // every params set of the preset, each layer included.
  int strings, low, amp;
  const char* description;
};

// The stored table, in its stored order.
const Stated STATED[] = {
    {"Session Electric Guitar", "FretVerra", "Session", 0, 6, 40, 1,
     "A clean electric for any style: clear and even, a little sparkle from a clean amp, ready "
     "for chords or lines"},
    {"Upright Bass", "LowVerra", "Session", 0, 4, 28, 0,
     "A double bass played pizzicato: woody and warm, a soft attack and a deep bloom, for jazz, "
     "folk and swing"},
    {"Campfire", "FretVerra", "Steel-String Acoustic", 0, 6, 40, 0,
     "A big steel-string strummed with a pick: deep lows, bright new strings, chords that ring "
     "out together"},
    {"Heartland", "FretVerra", "Steel-String Acoustic", 0, 6, 40, 0,
     "A dreadnought steel-string: the big box, deep and full lows under a crisp pick, for "
     "strumming, country and singer-songwriters"},
    {"Front Porch", "FretVerra", "Steel-String Acoustic", 0, 6, 40, 0,
     "A small parlour guitar played with the fingers: sweet and close, light in the lows, for "
     "folk and fingerpicking"},
    {"Doubled Steel", "FretVerra", "Steel-String Acoustic", 2, 6, 40, 0,
     "A steel-string played twice, side by side, a few milliseconds apart: wide and thick, for a "
     "rhythm part that fills the stereo"},
    {"Andalusia", "FretVerra", "Nylon-String Acoustic", 0, 6, 40, 0,
     "A classical guitar with nylon strings: warm and round under the fingers, soft highs, for "
     "Spanish and classical pieces and bossa nova"},
    {"Serenata", "FretVerra", "Nylon-String Acoustic", 0, 6, 40, 0,
     "A concert classical guitar played warm over the sound hole: deeper and rounder than "
     "Andalusia, for ballads, bossa nova and fingerstyle"},
    {"Nocturno", "FretVerra", "Nylon-String Acoustic", 0, 6, 40, 0,
     "A nylon-string guitar with a big, long-ringing body, played soft: deeper than Serenata and "
     "smoother than Madera, for ballads, strummed chords and fingerstyle"},
    {"Madera", "FretVerra", "Nylon-String Acoustic", 0, 6, 40, 0,
     "A large-body nylon-string guitar: the darkest of the nylons, deep and warm, smooth highs "
     "and a singing body, for ballads, fingerstyle and slow bossa nova"},
    {"Neon Diner", "FretVerra", "Electric Clean", 0, 6, 40, 1,
     "A glassy, sparkling clean electric: a single-coil pickup into a bright clean amp, for "
     "funk, pop and surf"},
    {"Smoke Ring", "FretVerra", "Electric Clean", 0, 6, 40, 1,
     "A hollow-body jazz guitar in a small club: round and mellow, flatwound strings, the tone "
     "rolled back, for comping and ballads"},
    {"Golden Hour", "FretVerra", "Electric Clean", 0, 6, 40, 1,
     "A warm clean electric on the edge of breaking up: a single coil into a crunch amp turned "
     "low, clean when played soft and a touch of grit when you dig in, for blues, soul and "
     "country"},
    {"Bright Days", "FretVerra", "Electric Clean", 0, 6, 40, 1,
     "A thin, bright, biting clean electric: a hard pick right by the bridge, through the bridge "
     "pickup wide open, into a bright clean amp"},
    {"A Little Mellow", "FretVerra", "Electric Clean", 0, 6, 40, 1,
     "A round, soft, full clean electric: fingers over the neck, through the neck pickup with "
     "the tone eased back, into a warm clean amp"},
    {"Roadhouse", "FretVerra", "Electric Crunch", 0, 6, 40, 1,
     "A '50s rock and roll guitar: a small combo turned up until it breaks up, gritty and "
     "lively, for rockabilly and blues"},
    {"Arena Lights", "FretVerra", "Electric Crunch", 0, 6, 40, 1,
     "A '70s rock crunch: a humbucker into a stack, the mids forward, for big chords and riffs"},
    {"Sunset Strip", "FretVerra", "Electric Crunch", 0, 6, 40, 1,
     "An '80s hard rock crunch: a humbucker into a crunch amp turned way up, hot and punchy, "
     "tight lows and a bright edge, for big riffs and rock leads"},
    {"Afterburner", "FretVerra", "Electric Heavy", 0, 6, 40, 1,
     "A singing lead: thick and smooth, long sustain high up the neck, a plate behind it, for "
     "solos"},
    {"Iron Foundry", "FretVerra", "Electric Heavy", 0, 6, 38, 1,
     "A tight metal rhythm guitar tuned a step down: heavy gain, scooped mids, for chugs and "
     "big riffs"},
    {"Black Anvil", "FretVerra", "Electric Heavy", 0, 7, 35, 1,
     "A seven-string for modern metal, down to low B: the most gain, dark and crushing"},
    {"Two Guitars", "FretVerra", "Band", 2, 6, 40, 0,
     "A guitar band in one: a lead on channel 15 picked high up the neck, a rhythm on 16 "
     "strumming chords"},
    {"Timberline", "LowVerra", "Acoustic", 0, 4, 28, 0,
     "An acoustic bass guitar: a big hollow body, warm and woody, for unplugged sets and folk"},
    {"Bandstand", "LowVerra", "Acoustic", 0, 4, 28, 1,
     "An upright on a club stage, through its pickup and a clean bass amp: round and present, "
     "a walking line heard clearly"},
    {"Midnight Walk", "LowVerra", "Electric", 0, 4, 28, 1,
     "A jazz electric bass with flatwound strings: dark, round and short, for walking lines "
     "late at night"},
    {"Freight Train", "LowVerra", "Electric", 0, 4, 28, 1,
     "A rock bass played with a pick: punchy and growling, through a tube amp into a big "
     "cabinet"},
    {"Bulldozer", "LowVerra", "Electric", 0, 5, 23, 1,
     "A five-string metal bass down to low B: picked hard and distorted, its clean lows kept "
     "underneath"},
    {"Open Tone", "LowVerra", "Electric", 0, 4, 28, 0,
     "The session bass with its tone wide open: bright, with the pickup's own edge"},
    {"Picked", "LowVerra", "Electric", 0, 4, 28, 0,
     "The session bass played with a pick: a clear, punchy attack"},
    {"Five-String", "LowVerra", "Electric", 0, 5, 23, 0,
     "The session bass with a low B string under the E, for the deepest notes"},
    {"Octave Double", "LowVerra", "Electric", 2, 4, 28, 0,
     "The session bass with the same line an octave up, quieter, for a fuller line"},
};

// Copies out only the names, so two lists compare with EXPECT_EQ in order; a reordered or missing
// preset shows up as a vector diff.
std::vector<std::string> names(const std::vector<BuiltIn>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const BuiltIn& b : list) out.push_back(b.name);
  return out;
}

// Filters STATED to one product's rows and keeps table order; for example "LowVerra" gives 10
// names, starting with "Upright Bass".
std::vector<std::string> stated_names(const char* product) {
  std::vector<std::string> out;
  for (const Stated& s : STATED)
    if (std::string(s.product) == product) out.push_back(s.name);
  return out;
}

TEST(BuiltIns, EachProductListsItsOwnInStoredOrder) {
  // The bass list is spelled out so the check does not rest on STATED alone. The guitar gets the
  // other 21 of the 31 rows, and an unknown product gets none.
  EXPECT_EQ(names(detail::built_ins_of("LowVerra")),
            (std::vector<std::string>{"Upright Bass", "Timberline", "Bandstand", "Midnight Walk",
                                      "Freight Train", "Bulldozer", "Open Tone", "Picked",
                                      "Five-String", "Octave Double"}));
  EXPECT_EQ(names(detail::built_ins_of("FretVerra")), stated_names("FretVerra"));
  EXPECT_EQ(detail::built_ins_of("FretVerra").size(), 21u);
  EXPECT_TRUE(detail::built_ins_of("KeyVerra").empty());
  // In a child set to the bass, built_ins() returns the same object on each call, and that list
  // holds no guitar preset such as Campfire.
  IN_CHILD({
    product::CURRENT.set(product::BASS);
    const std::vector<BuiltIn>& list = built_ins();
    EXPECT_EQ(&list, &built_ins());
    EXPECT_EQ(names(list), stated_names("LowVerra"));
    for (const BuiltIn& b : list) EXPECT_NE(b.name, "Campfire");
  });
  IN_CHILD({
    product::CURRENT.set(product::GUITAR);
    EXPECT_EQ(names(built_ins()), stated_names("FretVerra"));
  });
}

TEST(BuiltIns, StoredTextsKeepTheirForm) {
  // The texts line up with STATED by index, since both are in stored order; the size check keeps
  // the loop from reading past a short list.
  auto texts = detail::stored_preset_texts();
  ASSERT_EQ(texts.size(), std::size(STATED));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Stated& s = STATED[i];
    SCOPED_TRACE(s.name);
    json doc = json::parse(texts[i]);
    EXPECT_EQ(doc["name"], s.name);
    EXPECT_EQ(doc["product"], s.product);
    EXPECT_EQ(doc["family"], s.family);
    EXPECT_EQ(doc["description"], s.description);
    // A stored preset carries no curves, piano or room key at top level; the layers below are
    // checked only for curves and piano.
    for (const char* key : {"curves", "piano", "room"}) EXPECT_FALSE(doc.contains(key)) << key;

    std::vector<json> sets;
    // A plain preset is one params object on base "default". A layered one has exactly s.layers
    // entries, each with its own base and params, and no top-level params. Either way, sets ends
    // up with one params object per layer for the checks below.
    if (s.layers == 0) {
      EXPECT_EQ(doc["base"], "default");
      EXPECT_FALSE(doc.contains("layers"));
      sets.push_back(doc["params"]);
    } else {
      ASSERT_EQ(doc["layers"].size(), std::size_t(s.layers));
      EXPECT_FALSE(doc.contains("params"));
      for (const json& layer : doc["layers"]) {
        EXPECT_EQ(layer["base"], "default");
        for (const char* key : {"curves", "piano"}) EXPECT_FALSE(layer.contains(key)) << key;
        sets.push_back(layer["params"]);
      }
    }
    for (const json& params : sets) {
      ASSERT_TRUE(params.is_object());
      // A size equal to PARAMS, plus a key for every row, means no key is missing and none is
      // extra; each value must lie in its row's [min, max].
      EXPECT_EQ(params.size(), PARAMS.size());
      for (const auto& row : PARAMS) {
        ASSERT_TRUE(params.contains(std::string(row.name))) << row.name;
        const json& v = params[std::string(row.name)];
        ASSERT_TRUE(v.is_number()) << row.name;
        EXPECT_GE(v.get<double>(), row.min) << row.name;
        EXPECT_LE(v.get<double>(), row.max) << row.name;
      }
      // Every preset has engine 0, and the other three checks tie the JSON to the table's string
      // count, low note and amp switch.
      EXPECT_EQ(params["engine"], 0);
      EXPECT_EQ(params["string_count"], s.strings);
      EXPECT_EQ(params["string_low"], s.low);
      EXPECT_EQ(params["amp_on"], s.amp);
    }

    // The reader takes every text, with no base needed beyond "default".
    verra::Result<PresetLayers> read = preset_layers(texts[i], s.name, "default");
    ASSERT_TRUE(read.ok()) << read.error();
    // A plain preset reads as one unlayered layer, so the count is max(1, layers): 0 gives 1 and 2
    // gives 2.
    EXPECT_EQ(read->layered, s.layers > 0);
    EXPECT_EQ(read->layers.size(), std::max<std::size_t>(1, std::size_t(s.layers)));
    // Each value read back must equal the JSON number exactly, so the reader neither rounds nor
    // clamps a stored value.
    for (std::size_t l = 0; l < sets.size(); ++l)
      for (const auto& [name, value] : read->layers[l].params.iter())
        EXPECT_EQ(value, sets[l][std::string(name)].get<double>()) << name;
  }
}

TEST(BuiltIns, LayeredPresets) {
  // These are the expected settings for each layer. channels is a 16-bit mask in which bit n is
  // channel n+1, so 0xFFFF is all channels and 1u << 14 is channel 15.
  struct Layer {
    std::size_t slot;
    float level;
    std::uint16_t channels;
    int octave;
    float delay;
  };
  struct Case {
    const char* name;
    Layer a, b;
    // This is the exact set of parameter names whose values differ between the two layers; every
    // other row must match.
    std::set<std::string> differ;
  };
  // Doubled Steel's second layer is 3 dB down and 18 ms late. Two Guitars splits channel 15 from
  // channel 16, as its description says. Octave Double's second layer is an octave up and 9 dB
  // down.
  const Case cases[] = {
      {"Doubled Steel",
       {0, 0, 0xFFFF, 0, 0},
       {1, -3, 0xFFFF, 0, 18},
       {"pluck_point", "pluck_soft"}},
      {"Two Guitars",
       {0, 0, 1u << 14, 0, 0},
       {1, -3, 1u << 15, 0, 0},
       {"hand_position", "pluck_point", "pluck_soft", "gain"}},
      {"Octave Double", {0, 0, 0xFFFF, 0, 0}, {1, -9, 0xFFFF, 1, 0}, {"pickup_tone"}},
  };
  auto texts = detail::stored_preset_texts();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t i = 0;
    while (STATED[i].name != std::string(c.name)) ++i;
    auto read = preset_layers(texts[i], c.name, "default");
    ASSERT_TRUE(read.ok());
    ASSERT_EQ(read->layers.size(), 2u);
    const Layer want[] = {c.a, c.b};
    for (std::size_t l = 0; l < 2; ++l) {
      const LayerPreset& got = read->layers[l];
      EXPECT_EQ(got.slot, want[l].slot);
      EXPECT_EQ(got.settings.level_db, want[l].level);
      EXPECT_EQ(got.settings.channels, want[l].channels);
      EXPECT_EQ(got.settings.octave, want[l].octave);
      EXPECT_EQ(got.settings.delay_ms, want[l].delay);
      // Only the first layer carries the room.
      EXPECT_EQ(got.room, l == 0);
    }
    std::set<std::string> differ;
    // Compares the two layers row by row over the whole table, so a difference in any row not
    // listed in differ fails the case.
    for (std::size_t k = 0; k < PARAMS.size(); ++k)
      if (read->layers[0].params.values[k] != read->layers[1].params.values[k])
        differ.insert(std::string(PARAMS[k].name));
    EXPECT_EQ(differ, c.differ);
  }
}

TEST(BuiltIns, BlackAnvilIsTunedBEADGBE) {
  auto texts = detail::stored_preset_texts();
  // Index 20 is Black Anvil in STATED's order, and the name assertion below catches a reorder.
  json p = json::parse(texts[20])["params"];
  ASSERT_EQ(json::parse(texts[20])["name"], "Black Anvil");
  // Each string a fourth above the one below it, but the one numbered string_third a third.
  std::vector<int> notes{p["string_low"].get<int>()};
  // Builds each string's note from the lowest upward. With string_low 35 and string_third 6,
  // strings 2 to 5 add 5 each (40, 45, 50, 55), string 6 adds 4 (59) and string 7 adds 5 (64).
  for (int s = 2; s <= p["string_count"].get<int>(); ++s)
    notes.push_back(notes.back() + (s == p["string_third"].get<int>() ? 4 : 5));
  EXPECT_EQ(notes, (std::vector<int>{35, 40, 45, 50, 55, 59, 64}));
}

// Both the guitar run in this process and the bass run in a child use this; it reads the current
// product's base, so the product passed must be the one that is set.
void expect_base_is_defaults_with_overrides(const product::Product& product) {
  // Lookup is exact: "Default" with a capital is an unknown preset, and the error points to the
  // presets command.
  EXPECT_FALSE(base_preset("Default").ok());
  EXPECT_EQ(base_preset("Default").error(),
            "unknown preset 'Default' (see `fretverra-cli presets`)");
  Params base = base_preset("default").value();
  EXPECT_TRUE(base.curves.empty());
  EXPECT_FALSE(base.piano);
  std::set<std::string> overridden;
  // Each overridden row holds its override value and every other row holds its table default, so
  // the base is the defaults plus the overrides and nothing else.
  for (const auto& o : product.base_overrides) {
    overridden.insert(std::string(o.first));
    EXPECT_EQ(base.get(o.first), o.second) << o.first;
  }
  for (const auto& row : PARAMS) {
    if (!overridden.count(std::string(row.name))) {
      EXPECT_EQ(base.get(row.name), row.default_) << row.name;
    }
  }

  // The player's default is the base with the Studio space applied, and space.current recognises
  // it as Studio. A space name is not a preset name, which is why "studio" is an error.
  Params player = player_preset("default").value();
  Params want = base;
  const auto& space = fretverra_core::selections::space();
  space.apply(*space.find("Studio"), want);
  EXPECT_EQ(player, want);
  EXPECT_EQ(space.current(player), space.find("Studio"));
  EXPECT_EQ(player_preset("studio").error(),
            "unknown preset 'studio' (see `fretverra-cli presets`)");
}

TEST(BasePreset, DefaultsWithTheProductsOverrides) {
  // Outside a child the cell is unset, and an unset cell reads as the guitar.
  expect_base_is_defaults_with_overrides(product::GUITAR);  // no product set: the guitar
  IN_CHILD({
    product::CURRENT.set(product::BASS);
    expect_base_is_defaults_with_overrides(product::BASS);
    EXPECT_EQ(shown_name("default"), "Session Electric Bass");
  });
  IN_CHILD({
    product::CURRENT.set(product::GUITAR);
    EXPECT_EQ(shown_name("default"), "Session Acoustic Guitar");
  });
}

TEST(PresetNames, FoldingOldNamesAndShownNames) {
  // current_name ignores case, spaces and punctuation before matching, so all three spellings
  // reach the bass default name even with no product set. A near miss such as "Sessions Bass"
  // comes back unchanged.
  for (const char* typed : {"session bass", "Session-Bass", "SESSION BASS!"})
    EXPECT_EQ(current_name(typed), "Session Electric Bass") << typed;
  EXPECT_EQ(current_name("Sessions Bass"), "Sessions Bass");
  EXPECT_EQ(current_name("Upright Bass"), "Upright Bass");
  // Old names map to current ones: "upright" to Upright Bass and "nylon sketch" to Andalusia.
  EXPECT_EQ(current_name("upright"), "Upright Bass");
  EXPECT_EQ(current_name("nylon sketch"), "Andalusia");
  // plain lowercases and drops spaces and punctuation, so "Five-String" gives "fivestring". Empty
  // text stays empty, and letters outside ASCII are kept in folded form rather than dropped.
  EXPECT_EQ(plain(""), "");
  EXPECT_EQ(plain("\xc3\x84rger \xc3\x96l"), "\xc3\xa4rger\xc3\xb6l");
  EXPECT_EQ(plain("Session Electric Bass"), "sessionelectricbass");
  EXPECT_EQ(plain("Five-String"), "fivestring");
  EXPECT_EQ(plain("A Little Mellow"), "alittlemellow");
  // shown_name neither folds nor trims: only the exact text "default" is renamed, so a trailing
  // space or a built-in name passes through unchanged.
  EXPECT_EQ(shown_name("default "), "default ");
  EXPECT_EQ(shown_name("Campfire"), "Campfire");
}

}  // namespace
}  // namespace fretverra
