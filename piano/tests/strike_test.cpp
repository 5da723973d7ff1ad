// The strike's part before the voice: note seeds, harmonics, the plucked string's choice and what
// a new strike does to the voices already sounding.
#include "piano/stream/synth/strike.h"

#include <gtest/gtest.h>

#include <set>

#include "piano/tests/voice_fixtures.h"

namespace ivorykit::stream::synth {
namespace {

using model::KEYS;
using model::Model;
using model::NoteSpec;

using Strings = std::array<bool, 6>;

// Every strike and every expected note in these tests is built at Draft quality, so both sides of
// each comparison share the same settings.
const auto DRAFT = model::QualitySettings::of(render::QualityLevel::Draft);

// The guitar model is built once, on the first call, and the same instance is shared by every test
// that uses it.
const Model& guitar_model() {
  static const auto m = test_support::make_model(0, test_support::guitar());
  return *m;
}

// Builds a voice with only its key, string and fade target set; every other field keeps its
// default.
Voice voice_on(std::size_t key, std::optional<std::size_t> string, float fade_target = 1.0f) {
  Voice v;
  v.key = key;
  v.string = string;
  v.fade_target = fade_target;
  return v;
}

// All three cases fit first × 0x100000001b3 + second, taken modulo 2^64: with first = 2^64 − 1 the
// product wraps to −0x100000001b3, and adding 1 gives the third value.
TEST(NoteSeed, WrapsIn64Bits) {
  EXPECT_EQ(note_seed(0, 5), 5u);
  EXPECT_EQ(note_seed(1, 0), 0x100000001b3u);
  EXPECT_EQ(note_seed(~std::uint64_t{0}, 1), 1u - 0x100000001b3u);
}

// Each round yields key 39's voices before adding new ones. Voice 0 is scaled in rounds two and
// three (factor²), voice 2 once, and voice 4 never. With factor 0, the earlier voices are
// silenced.
TEST(Restrike, EachStrikeScalesTheKeysEarlierVoices) {
  for (float factor : {0.5f, 1.0f, 0.0f}) {
    std::vector<Voice> voices;
    for (int i = 0; i < 3; ++i) {
      yield_voices(voices, std::nullopt, 39, factor);
      voices.push_back(voice_on(39, std::nullopt));
      voices.push_back(voice_on(40, std::nullopt));  // another key is left alone
    }
    EXPECT_FLOAT_EQ(voices[0].fade_target, factor * factor) << factor;
    EXPECT_FLOAT_EQ(voices[2].fade_target, factor);
    EXPECT_FLOAT_EQ(voices[4].fade_target, 1.0f);
    for (std::size_t i = 1; i < voices.size(); i += 2) EXPECT_EQ(voices[i].fade_target, 1.0f);
  }
}

// A strike on string 1 silences both voices on that string, whatever their keys. It leaves the
// voice on string 0 and the voice with no string alone.
TEST(Repluck, SilencesEveryVoiceOnTheString) {
  std::vector<Voice> voices{voice_on(19, 0), voice_on(24, 1), voice_on(30, 1), voice_on(30, {})};
  yield_voices(voices, 1, 33, 1.0f);
  EXPECT_EQ(voices[0].fade_target, 1.0f);
  EXPECT_EQ(voices[1].fade_target, 0.0f);
  EXPECT_EQ(voices[2].fade_target, 0.0f);
  EXPECT_EQ(voices[3].fade_target, 1.0f);
}

// The damper values 1.0 and 0.03 both mark only string 1, whose key 24 is held. At 0.0 every
// sounding voice counts, but string 2's voice has faded to 0 and never does. Busy starts all true,
// so every entry is overwritten.
TEST(BusyStrings, OnlyHeldStringsUnlessThePedalIsDown) {
  const std::vector<Voice> voices{voice_on(19, 0), voice_on(24, 1), voice_on(30, 2, 0.0f),
                                  voice_on(35, 3)};
  const std::set<std::size_t> held{24, 30};
  auto is_held = [&](std::size_t k) { return held.count(k) != 0; };
  struct Row {
    double damper;
    Strings busy;
  };
  for (const Row& r : {Row{1.0, {false, true, false, false, false, false}},
                       Row{0.03, {false, true, false, false, false, false}},
                       Row{0.0, {true, true, false, true, false, false}}}) {
    Strings busy;
    busy.fill(true);
    busy_strings(voices, r.damper, is_held, busy);
    EXPECT_EQ(busy, r.busy) << r.damper;
  }
}

// take_first removes the first harmonic for the key and keeps the rest in order. The strike then
// sounds at fret 0 of its string, and the note is built from the harmonic's third field (52) with
// harmonic number 2.
TEST(StrikeNote, AHarmonicPlaysOnItsStringAtFretZero) {
  const Model& m = guitar_model();
  std::vector<Harmonic> list{{0, 60, 40, 3}, {2, 64, 52, 2}, {3, 64, 52, 4}};
  const auto first = take_first(list, 64);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->string, 2u);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].key, 60);
  EXPECT_EQ(list[1].number, 4u);
  EXPECT_FALSE(take_first(list, 61));

  const Strings busy{};
  const StrikeNote s = strike_note(m, DRAFT, 64, 100, false, 8, std::nullopt, *first, busy);
  EXPECT_EQ(s.pluck, (model::PluckChoice{{2, 0}}));
  ASSERT_TRUE(s.harmonic);
  EXPECT_EQ(s.note.partials, m.note_touched(52, 100, false, DRAFT, 8, {{2, 0}}, 2).partials);
  // The next strike of the key is a plain pluck on the string the set-up chooses.
  const StrikeNote next = strike_note(m, DRAFT, 64, 100, false, 9, std::nullopt, std::nullopt, busy);
  // With no harmonic, the pluck is whatever choose gives for the same busy strings, and the note
  // is built with number 1.
  EXPECT_EQ(next.pluck, model::PluckChoice(m.pluck->choose(64, busy)));
  EXPECT_FALSE(next.harmonic);
  EXPECT_EQ(next.note.partials, m.note_touched(64, 100, false, DRAFT, 9, next.pluck, 1).partials);
}

// A harmonic whose third field (16) lies below the keyboard is dropped, and key 40 is plucked
// plainly with number 1.
TEST(StrikeNote, AHarmonicBelowTheKeyboardPlaysAPlainPluck) {
  const Model& m = guitar_model();
  const Strings busy{};
  const StrikeNote s =
      strike_note(m, DRAFT, 40, 90, false, 3, std::nullopt, Harmonic{0, 40, 16, 2}, busy);
  EXPECT_FALSE(s.harmonic);
  EXPECT_EQ(s.pluck, model::PluckChoice(m.pluck->choose(40, busy)));
  EXPECT_EQ(s.note.partials, m.note_touched(40, 90, false, DRAFT, 3, s.pluck, 1).partials);
}

TEST(StrikeNote, BusyStringsAreAvoidedUntilEveryFittingOneIsBusy) {
  const Model& m = guitar_model();
  // Key 64: open on string 5; fret 5 on string 4.
  Strings busy{};
  EXPECT_EQ(strike_note(m, DRAFT, 64, 90, false, 1, {}, {}, busy).pluck,
            (model::PluckChoice{{5, 0}}));
  // With string 5 busy, the choice moves to fret 5 on string 4.
  busy[5] = true;
  EXPECT_EQ(strike_note(m, DRAFT, 64, 90, false, 1, {}, {}, busy).pluck,
            (model::PluckChoice{{4, 5}}));
  // Once every fitting string is busy, the choice is the same as when none was.
  busy.fill(true);
  EXPECT_EQ(strike_note(m, DRAFT, 64, 90, false, 1, {}, {}, busy).pluck,
            (model::PluckChoice{{5, 0}}));
}

// The piano model has no pluck. A prepared note is used unchanged, and the given harmonic is
// ignored.
TEST(StrikeNote, PianoModeUsesAPreparedNoteAndIgnoresHarmonics) {
  static const auto piano = test_support::make_model(0);
  NoteSpec prepared;
  prepared.partials = {{100.0, 1.0, 1.0, 1.0, 0.0}};
  const StrikeNote a = strike_note(*piano, DRAFT, 60, 80, false, 2, prepared, Harmonic{}, {});
  EXPECT_EQ(a.note.partials, prepared.partials);
  EXPECT_FALSE(a.pluck);
  EXPECT_FALSE(a.harmonic);
  // Without a prepared note, the note comes from note_touched with no pluck and number 1.
  const StrikeNote b = strike_note(*piano, DRAFT, 60, 80, true, 2, std::nullopt, std::nullopt, {});
  EXPECT_EQ(b.note.partials, piano->note_touched(60, 80, true, DRAFT, 2, std::nullopt, 1).partials);
}

}  // namespace
}  // namespace ivorykit::stream::synth
