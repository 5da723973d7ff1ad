// The selection lists and reverb types read back against their transcription, and choosing,
// applying and recognising a selection.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dsp/reverb_types.h"
#include "dsp/room_types.h"
#include "engine/params.h"
#include "engine/selections.h"

namespace fretverra_core::selections {
namespace {

using params::Params;

// One expected row as transcribed. expect_rows compares values with the selector row's values pair
// by pair, in order, so the same settings listed in another order fail.
struct RowT {
  const char* name;
  const char* description;
  const char* extra;  // reverb type (Space) or product (Amplifier); nullptr = none
  std::vector<std::pair<std::string, double>> values;
};

const RowT SPACE_T[] = {
    {"Dry", "straight into the desk, no room: the instrument as it is", nullptr, {}},
    {"Close", "a touch of room around it, right in front", "Ambience", {}},
    {"Player Perspective", "a small room, close walls, as the player hears it", "Small Room", {}},
    {"Living Room", "at home, heard from a few steps away", "Living Room", {}},
    {"Studio", "a treated recording room", "Studio", {}},
    {"Pop Plate", "a bright studio plate", "Plate", {}},
    {"Jazz Club", "a low ceiling, close and dark", "Jazz Club", {}},
    {"Chamber Hall", "a mid-size hall for a soloist", "Chamber Hall", {}},
    {"Concert Hall", "a concert hall, from the stalls", "Concert Hall", {}},
    {"Scoring Stage", "a wide, controlled film stage", "Scoring Stage", {}},
    {"Cathedral", "huge and very long, heard from far back", "Cathedral", {}},
    {"Cavern",
     "vaster than a cathedral: very long, dark, smeared",
     "Cavern",
     {{"reverb_amount", 0.5}}},
};

const RowT AMP_T[] = {
    {"Off",
     "no amp: the instrument straight out, as its pickup gives it, for an amp of your own",
     nullptr,
     {}},
    {"Clean Combo",
     "a clean 1x12 open-back combo with a little sparkle: for chords and lines in any style",
     "FretVerra",
     {{"amp_on", 1}, {"amp_gain", 4}, {"amp_treble", 6}, {"amp_bright", 0.5}, {"cab_back", 2}}},
    {"Round Clean",
     "a soft, full clean combo, the treble eased back: for jazz and ballads",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_gain", 3},
      {"amp_bass", 6},
      {"amp_treble", 4.5},
      {"amp_presence", 4.5},
      {"cab_back", 2}}},
    {"Ribbon Clean",
     "a dark clean combo heard through a ribbon microphone: smooth and close",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_gain", 3},
      {"amp_bass", 6},
      {"amp_middle", 5.5},
      {"cab_back", 2},
      {"cab_mic", 1},
      {"cab_mic_distance", 4}}},
    {"Funk Clean",
     "a snappy clean combo, mids pulled back, treble up, the bright switch off and a little sag: "
     "for funk rhythm",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_gain", 2},
      {"amp_middle", 4},
      {"amp_treble", 7},
      {"amp_presence", 6},
      {"amp_sag", 0.48},
      {"cab_back", 2}}},
    {"Glassy Clean",
     "a thin, biting clean combo pushed hard, bright switch on: for country and pop picking",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_gain", 7},
      {"amp_bass", 4.5},
      {"amp_middle", 4.5},
      {"amp_presence", 6.5},
      {"amp_sag", 0.3},
      {"amp_bright", 1},
      {"cab_back", 2}}},
    {"Vintage Combo",
     "a small tube combo on the edge of breaking up: round, with a little hair when played hard",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_voice", 1},
      {"amp_gain", 4.5},
      {"amp_bass", 5.5},
      {"amp_middle", 5.5},
      {"amp_treble", 5.5},
      {"amp_master", 6},
      {"amp_sag", 0.5},
      {"cab_back", 2},
      {"cab_cone", 0.6}}},
    {"Crunch Combo",
     "a crunch amp pushed in a small open-back combo: a gritty crunch that breathes, for blues and "
     "roots rock",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_voice", 1.79},
      {"amp_gain", 4.5},
      {"amp_bass", 4},
      {"amp_master", 7},
      {"amp_sag", 0.8},
      {"cab_back", 2},
      {"cab_cone", 0.7}}},
    {"Classic Crunch",
     "a high-gain head turned down into a closed 4x12: a tight classic rock crunch",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_voice", 3},
      {"amp_gain", 2},
      {"amp_middle", 7},
      {"amp_treble", 5.5},
      {"cab_speakers", 6},
      {"cab_back", 1},
      {"cab_mic_place", 0.45}}},
    {"Rock Stack",
     "a crunch head driven hard into a closed 4x12, tightened below: for rock riffs and leads",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_voice", 2},
      {"amp_gain", 8},
      {"amp_bass", 3.5},
      {"amp_middle", 6.5},
      {"amp_treble", 7},
      {"amp_presence", 7},
      {"amp_master", 7},
      {"amp_sag", 0.3},
      {"amp_tight", 180},
      {"cab_speakers", 6},
      {"cab_back", 1},
      {"cab_mic_distance", 10},
      {"cab_mic_place", 0.2}}},
    {"Lead Stack",
     "the crunch head at its middle gain into a closed 4x12: singing leads that keep their notes",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_voice", 2},
      {"amp_gain", 6},
      {"amp_bass", 4},
      {"amp_middle", 6},
      {"amp_treble", 6},
      {"amp_presence", 7},
      {"amp_master", 7},
      {"amp_tight", 180},
      {"cab_speakers", 6},
      {"cab_back", 1},
      {"cab_mic_distance", 10},
      {"cab_mic_place", 0.2}}},
    {"Modern High Gain",
     "a high-gain head, mids scooped, into a closed 4x12: tight, heavy rhythm",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_voice", 3},
      {"amp_gain", 3},
      {"amp_bass", 3},
      {"amp_middle", 2},
      {"amp_treble", 6.5},
      {"amp_presence", 6.5},
      {"amp_resonance", 2},
      {"amp_sag", 0.15},
      {"cab_speakers", 6},
      {"cab_back", 1},
      {"cab_cone", 0.6}}},
    {"Metal Stack",
     "the high-gain head hotter and darker, the microphone toward the cone's edge: for metal",
     "FretVerra",
     {{"amp_on", 1},
      {"amp_voice", 3},
      {"amp_gain", 4.5},
      {"amp_bass", 3},
      {"amp_middle", 4},
      {"amp_treble", 4.5},
      {"amp_presence", 4},
      {"amp_resonance", 2},
      {"amp_sag", 0.15},
      {"cab_speakers", 6},
      {"cab_back", 1},
      {"cab_cone", 0.4},
      {"cab_mic_place", 0.6}}},
    {"Piezo Clean",
     "a clean bass head with a high input for a piezo pickup, into a 1x15, half direct",
     "LowVerra",
     {{"amp_on", 1},
      {"amp_voice", 5},
      {"amp_gain", 3},
      {"amp_bass", 6},
      {"amp_treble", 4},
      {"amp_input", 1},
      {"amp_di", 0.5},
      {"cab_speakers", 7}}},
    {"Tube 15",
     "a tube bass head into a 1x15: round and dark, for walking lines",
     "LowVerra",
     {{"amp_on", 1},
      {"amp_voice", 4},
      {"amp_gain", 3},
      {"amp_bass", 6},
      {"amp_middle", 5.5},
      {"cab_speakers", 7}}},
    {"Tube Head",
     "a tube bass head driven into an 8x10: growl and punch for rock",
     "LowVerra",
     {{"amp_on", 1},
      {"amp_voice", 4},
      {"amp_gain", 6.5},
      {"amp_bass", 6},
      {"amp_middle", 6},
      {"amp_treble", 7},
      {"amp_presence", 6.5},
      {"amp_master", 6},
      {"cab_speakers", 8}}},
    {"Driven Head",
     "a high-gain head into an 8x10, half the direct bass under it: distorted and heavy",
     "LowVerra",
     {{"amp_on", 1},
      {"amp_voice", 3},
      {"amp_bass", 6},
      {"amp_middle", 4},
      {"amp_treble", 6},
      {"amp_di", 0.55},
      {"cab_speakers", 8}}},
};

struct TypeT {
  const char* name;
  const char* description;
  std::array<double, 6> values;
};

// Expected reverb types in display order, not in order of the last value. The last value is the
// character that reverb::room_type looks a room up by: Banquet Hall is eleventh here but has
// character 26. Off carries the defaults, and its character of 15 is also Concert Hall's.
const TypeT TYPES_T[] = {
    {"Off", "no reverb", {0, 1.6, 0.5, 12, 0.5, 15}},
    {"Ambience", "a touch of air, no audible tail", {0.15, 0.4, 0.35, 0, 0.6, 1}},
    {"Practice Room", "a small bare room, close walls", {0.16, 0.35, 0.05, 0, 0.5, 2}},
    {"Small Room", "close, short and natural", {0.2, 0.5, 0.15, 2, 0.5, 3}},
    {"Living Room", "a living room at home: short and warm", {0.2, 0.7, 0.2, 3, 0.35, 4}},
    {"Wood Room", "a lively panelled room", {0.22, 0.8, 0.25, 4, 0.6, 5}},
    {"Studio", "a treated recording room", {0.22, 0.9, 0.3, 6, 0.55, 6}},
    {"Live Room", "a studio's big live room", {0.24, 1.1, 0.4, 8, 0.6, 7}},
    {"Salon", "a drawing room with a grand in it", {0.25, 1.1, 0.4, 8, 0.5, 8}},
    {"Jazz Club", "low ceiling, close and dark", {0.2, 0.8, 0.4, 5, 0.35, 9}},
    {"Banquet Hall",
     "wide and low, carpet and drapes: big but dry",
     {0.24, 1.2, 0.75, 12, 0.35, 26}},
    {"Chamber", "a small hall: clear and present", {0.25, 1.3, 0.45, 10, 0.55, 10}},
    {"Scoring Stage", "wide, controlled, detailed", {0.26, 1.5, 0.7, 14, 0.55, 11}},
    {"Chamber Hall", "a mid-size hall for a soloist", {0.28, 1.8, 0.65, 16, 0.5, 12}},
    {"Opera House", "large but dry, voices first", {0.26, 1.4, 0.9, 20, 0.45, 13}},
    {"Shoebox Hall", "narrow and tall: reflections from the sides", {0.3, 2, 0.8, 18, 0.5, 14}},
    {"Concert Hall", "the classic concert sound", {0.3, 2.3, 0.85, 22, 0.45, 15}},
    {"Modern Hall", "wide and clear, less bass", {0.28, 1.9, 0.9, 20, 0.6, 16}},
    {"Bright Hall", "a hall that keeps its highs", {0.3, 2.2, 0.85, 22, 0.8, 17}},
    {"Dark Hall", "a large, warm, soft hall", {0.3, 2.5, 0.85, 25, 0.15, 18}},
    {"Large Hall", "a big, spacious hall", {0.32, 3, 1, 30, 0.4, 19}},
    {"School Gym", "a big hard box: long, bright, fluttering", {0.28, 2.6, 0.75, 15, 0.6, 25}},
    {"Chapel", "a small stone chapel", {0.3, 2.2, 0.55, 20, 0.5, 20}},
    {"Church", "stone, long and bright-ish", {0.3, 2.8, 0.8, 30, 0.45, 21}},
    {"Cathedral", "huge and very long", {0.35, 4, 1, 45, 0.3, 22}},
    {"Cavern", "vaster than a cathedral: very long, dark, smeared", {0.35, 7, 1, 50, 0.3, 28}},
    {"Stadium", "open air: echoes off the far stands, little tail", {0.3, 2.2, 1, 60, 0.4, 27}},
    {"Plate", "dense, bright studio plate", {0.25, 1.6, 0, 20, 0.8, 23}},
    {"Dark Plate", "a damped plate: smooth and soft", {0.25, 1.3, 0, 15, 0.3, 24}},
};

// Checks a selector's rows against a table: first the count, then for each row its name,
// description, a level of zero, the single optional field that the selector uses, and the values
// in order.
void expect_rows(const Selector& sel, const RowT* t, std::size_t n) {
  ASSERT_EQ(sel.rows.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const Selection& row = sel.rows[i];
    SCOPED_TRACE(t[i].name);
    EXPECT_EQ(row.name, t[i].name);
    EXPECT_EQ(row.description, t[i].description);
    EXPECT_EQ(row.level, 0.0);
    // A Space row keeps its reverb type in reverb and must leave product empty. Any other
    // selector's row works the other way round.
    std::optional<std::string_view> extra = sel.name == "Space" ? row.reverb : row.product;
    std::optional<std::string_view> other = sel.name == "Space" ? row.product : row.reverb;
    EXPECT_FALSE(other);
    if (t[i].extra) {
      EXPECT_EQ(extra, std::string_view(t[i].extra));
    } else {
      EXPECT_FALSE(extra);
    }
    // An ASSERT inside a void helper returns from the whole helper, so a row with the wrong number
    // of values stops the check for every row after it.
    ASSERT_EQ(row.values.size(), t[i].values.size());
    for (std::size_t k = 0; k < row.values.size(); ++k) {
      EXPECT_EQ(row.values[k].first, t[i].values[k].first);
      // Exact double equality: the table literals and the selector's literals must be the same
      // numbers.
      EXPECT_EQ(row.values[k].second, t[i].values[k].second);
    }
  }
}

// Checks each selector's identity, its panels and its parameter list in order, then its rows. The
// order of params is also the order of the settings that values() returns.
TEST(Selections, ListsMatchTranscription) {
  ASSERT_EQ(SELECTORS.size(), 2u);
  const Selector& s = space();
  EXPECT_EQ(s.name, "Space");
  EXPECT_EQ(s.key, 'a');
  EXPECT_EQ(s.level, "space_level");
  ASSERT_EQ(s.panels.size(), 1u);
  EXPECT_EQ(s.panels[0], "Reverb & output");
  EXPECT_EQ(
      std::vector<std::string_view>(s.params.begin(), s.params.end()),
      (std::vector<std::string_view>{"space_level", "reverb_amount", "reverb_decay", "reverb_size",
                                     "reverb_predelay", "reverb_brightness", "reverb_character"}));
  expect_rows(s, SPACE_T, std::size(SPACE_T));

  const Selector& a = amplifier();
  EXPECT_EQ(a.name, "Amplifier");
  EXPECT_EQ(a.key, 'g');
  EXPECT_EQ(a.level, "amp_level");
  ASSERT_EQ(a.panels.size(), 2u);
  EXPECT_EQ(a.panels[0], "Amp");
  EXPECT_EQ(a.panels[1], "Cabinet");
  EXPECT_EQ(std::vector<std::string_view>(a.params.begin(), a.params.end()),
            (std::vector<std::string_view>{
                "amp_on",           "amp_voice",    "amp_gain",      "amp_bass",   "amp_middle",
                "amp_treble",       "amp_presence", "amp_resonance", "amp_master", "amp_sag",
                "amp_bright",       "amp_tight",    "amp_input",     "amp_di",     "amp_level",
                "cab_speakers",     "cab_size",     "cab_back",      "cab_cone",   "cab_mic",
                "cab_mic_distance", "cab_mic_place"}));
  expect_rows(a, AMP_T, std::size(AMP_T));
}

// Each row is applied to fresh default Params and must then be recognised as that very row,
// compared by address. Two rows that set the same values could not both pass.
TEST(Selections, EveryRowAppliesWithinRange) {
  // values() and apply() stop the program on any inconsistency; every row must get through.
  for (const Selector& sel : SELECTORS)
    for (const Selection& row : sel.rows) {
      SCOPED_TRACE(row.name);
      Params p;
      sel.apply(row, p);
      // Compares pointers, so a different row with the same name would still fail.
      EXPECT_EQ(sel.current(p), &row);
    }
}

// Checks name, description and all six values of each reverb type in display order, then the two
// ends of the list, the defaults that Off carries, and where Banquet Hall sits.
TEST(ReverbTypes, MatchTranscriptionInDisplayOrder) {
  std::vector<dsp::ReverbType> types = dsp::reverb_types();
  ASSERT_EQ(types.size(), std::size(TYPES_T));
  for (std::size_t i = 0; i < types.size(); ++i) {
    SCOPED_TRACE(TYPES_T[i].name);
    EXPECT_EQ(types[i].name, TYPES_T[i].name);
    EXPECT_EQ(types[i].description, TYPES_T[i].description);
    EXPECT_EQ(types[i].values, TYPES_T[i].values);
  }
  EXPECT_EQ(types.front().name, "Off");
  EXPECT_EQ(types.back().name, "Dark Plate");
  // "Off" carries the six parameters' defaults.
  for (std::size_t k = 0; k < 6; ++k)
    EXPECT_EQ(types[0].values[k], params::PARAMS[*Params::index(dsp::REVERB_PARAMS[k])].default_);
  // Banquet Hall, character 26, between Jazz Club and Chamber.
  EXPECT_EQ(types[9].name, "Jazz Club");
  // Placed by display order, not by character: the characters here go 9, 26, 10.
  EXPECT_EQ(types[10].name, "Banquet Hall");
  EXPECT_EQ(types[10].values[5], 26.0);
  EXPECT_EQ(types[11].name, "Chamber");
}

// room_type(c) looks a room up by its character. It covers 1 to ROOM_COUNT and returns nullptr
// outside that range, at 0 and at 29. by_character lists the 28 rooms in order of character. Off
// is not in the list, because its character of 15 belongs to Concert Hall.
TEST(ReverbTypes, RoomTableHoldsEachRoomOnceByCharacter) {
  const char* by_character[] = {"Ambience",    "Practice Room", "Small Room",    "Living Room",
                                "Wood Room",   "Studio",        "Live Room",     "Salon",
                                "Jazz Club",   "Chamber",       "Scoring Stage", "Chamber Hall",
                                "Opera House", "Shoebox Hall",  "Concert Hall",  "Modern Hall",
                                "Bright Hall", "Dark Hall",     "Large Hall",    "Chapel",
                                "Church",      "Cathedral",     "Plate",         "Dark Plate",
                                "School Gym",  "Banquet Hall",  "Stadium",       "Cavern"};
  // by_character has 28 entries, so c - 1 stays inside it only while ROOM_COUNT is at most 28.
  for (std::size_t c = 1; c <= reverb::ROOM_COUNT; ++c)
    EXPECT_EQ(reverb::room_type(c)->name, by_character[c - 1]);
  EXPECT_EQ(reverb::room_type(0), nullptr);
  EXPECT_EQ(reverb::room_type(29), nullptr);
  // Character 23 is Plate, 27 is Stadium and 28 is Cavern, counted in by_character.
  EXPECT_TRUE(reverb::room_type(23)->plate);
  EXPECT_TRUE(reverb::room_type(27)->open_air);
  EXPECT_EQ(reverb::room_type(28)->volume, 8.0);
  // Every room's values lie within the parameters' ranges.
  for (const dsp::ReverbType& t : dsp::reverb_types()) {
    Params p;
    for (std::size_t k = 0; k < 6; ++k)
      EXPECT_TRUE(p.set(dsp::REVERB_PARAMS[k], t.values[k]).ok()) << t.name;
  }
}

// plain() lower-cases fully and keeps only letters and digits. Spaces, hyphens, punctuation,
// dashes and bytes that are not valid UTF-8 are dropped. Lower-casing works on characters, not on
// bytes, and can turn one character into two.
TEST(Plain, KeepsLettersAndDigitsInFullLowerCase) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"Player Perspective", "playerperspective"},
      {"PLAYER-PERSPECTIVE", "playerperspective"},
      {"  studio 2!", "studio2"},
      {"Café № 5½", "café5½"},           // ½ is a number
      {"ÆSIR-ΣΟΦΙΑ", "æsirσοφια"},       // no final-sigma context
      {"İstanbul", "i\xCC\x87stanbul"},  // one capital, two lower-case characters
      {"\xFF\xFEok", "ok"},              // bytes that are not UTF-8 are dropped
      {"", ""},
      {"—…", ""},
  };
  // An input of nothing but dropped characters gives the empty string, the same as empty input.
  for (const Case& c : cases) EXPECT_EQ(plain(c.in), c.out) << c.in;
}

// find compares names after plain(), so case, spaces, hyphens, underscores and punctuation make no
// difference.
TEST(Selections, FindMatchesPlainNames) {
  for (const char* text : {"Player Perspective", "player perspective", "PLAYER-PERSPECTIVE",
                           "playerperspective", " player_perspective! "}) {
    const Selection* row = space().find(text);
    ASSERT_NE(row, nullptr) << text;
    EXPECT_EQ(row->name, "Player Perspective");
  }
  // "studio 2" becomes "studio2", which is not Studio's "studio", so extra digits prevent a match.
  EXPECT_EQ(space().find("studio 2"), nullptr);
  // Empty text finds no row.
  EXPECT_EQ(space().find(""), nullptr);
  // The product is the callers' filter: a bass row is found under any product.
  const Selection* tube = amplifier().find("tube 15");
  ASSERT_NE(tube, nullptr);
  EXPECT_EQ(tube->product, std::string_view("LowVerra"));
}

// values() gives one setting for each parameter of the selector, in params order. Defaults are
// laid first, then the row's reverb type, then the row's own values, then the row's level.
TEST(Selections, ValuesLayerDefaultsTypeRowAndLevel) {
  auto studio = space().values(*space().find("Studio"));
  std::vector<Setting> want = {{"space_level", 0},     {"reverb_amount", 0.22},
                               {"reverb_decay", 0.9},  {"reverb_size", 0.3},
                               {"reverb_predelay", 6}, {"reverb_brightness", 0.55},
                               {"reverb_character", 6}};
  EXPECT_EQ(studio, want);
  auto cavern = space().values(*space().find("Cavern"));
  EXPECT_EQ(cavern[1], (Setting{"reverb_amount", 0.5}));  // its own value over the type's 0.35
  EXPECT_EQ(cavern[6], (Setting{"reverb_character", 28}));
  auto dry = space().values(*space().find("Dry"));
  // Dry has no reverb type, so every reverb value keeps its default: amount 0, decay 1.6.
  EXPECT_EQ(dry[1], (Setting{"reverb_amount", 0}));
  EXPECT_EQ(dry[2], (Setting{"reverb_decay", 1.6}));

  // Amplifier rows: defaults for everything the row does not name.
  auto tube = amplifier().values(*amplifier().find("Tube 15"));
  // Tube 15 names six parameters, yet all 22 come back. presence (index 6) is the default 5, and
  // cab_speakers sits at index 15 of the params list.
  ASSERT_EQ(tube.size(), 22u);
  EXPECT_EQ(tube[0], (Setting{"amp_on", 1}));
  EXPECT_EQ(tube[6], (Setting{"amp_presence", 5}));
  EXPECT_EQ(tube[15], (Setting{"cab_speakers", 7}));
}

// apply writes every parameter of the selector and no other. gain keeps -5. space_level goes from
// 3 back to the row's 0 because it is one of Space's params. amp_on stays at its default 0.
TEST(Selections, ApplyTouchesOnlyTheSelectorsParameters) {
  Params p;
  ASSERT_TRUE(p.set("gain", -5).ok());
  ASSERT_TRUE(p.set("space_level", 3).ok());
  space().apply(*space().find("Studio"), p);
  EXPECT_EQ(p.get("gain"), -5.0);
  EXPECT_EQ(p.get("space_level"), 0.0);
  EXPECT_EQ(p.get("reverb_predelay"), 6.0);
  EXPECT_EQ(p.get("reverb_character"), 6.0);
  EXPECT_EQ(p.get("amp_on"), 0.0);
}

// current() compares every parameter but the level and accepts a difference of up to 1e-9. Any
// larger difference gives nullptr, which means a custom setting.
TEST(Selections, CurrentRecognisesTheChoice) {
  Params p;
  space().apply(*space().find("Cathedral"), p);
  ASSERT_NE(space().current(p), nullptr);
  EXPECT_EQ(space().current(p)->name, "Cathedral");
  // The level is never compared.
  ASSERT_TRUE(p.set("space_level", -4).ok());
  EXPECT_EQ(space().current(p)->name, "Cathedral");
  // Within 1e-9 still matches.
  p.values[*Params::index("reverb_decay")] += 5e-10;
  EXPECT_EQ(space().current(p)->name, "Cathedral");
  // A change of 0.1 is far outside 1e-9, so no row matches.
  ASSERT_TRUE(p.set("reverb_decay", p.get("reverb_decay") + 0.1).ok());
  EXPECT_EQ(space().current(p), nullptr);  // custom
}

// With reverb_amount at its default 0, Dry is recognised whatever the other reverb values are,
// here decay 9 and character 40. In the same way, with amp_on at 0 the amplifier is Off whatever
// its other settings. Once amp_on is 1, these settings match no row.
TEST(Selections, ReverbOffIsDryAndAmpOffIsOff) {
  Params p;
  ASSERT_TRUE(p.set("reverb_decay", 9).ok());
  ASSERT_TRUE(p.set("reverb_character", 40).ok());
  EXPECT_EQ(space().current(p)->name, "Dry");
  ASSERT_TRUE(p.set("amp_gain", 9).ok());
  ASSERT_TRUE(p.set("cab_speakers", 7).ok());
  EXPECT_EQ(amplifier().current(p)->name, "Off");
  ASSERT_TRUE(p.set("amp_on", 1).ok());
  EXPECT_EQ(amplifier().current(p), nullptr);
  // A set whose reverb values are NaN never matches a room, and is custom unless the reverb is off.
  Params q;
  ASSERT_TRUE(q.set("reverb_amount", 0.3).ok());
  // Written straight into values, without set, to place a NaN. A NaN fails every comparison, so
  // with the amount at 0.3 (not off) no room matches.
  q.values[*Params::index("reverb_decay")] = std::nan("");
  EXPECT_EQ(space().current(q), nullptr);
}

}  // namespace
}  // namespace fretverra_core::selections
