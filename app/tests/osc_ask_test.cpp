/*
 * Checks how `ask` turns one decoded OSC message into an Ask request: MIDI messages, event lists,
 * strums and requests for the application. Every case goes through ask_of, so `ask` sees a Message
 * with no time tag. Each table loop first asserts that a result exists and holds the expected
 * alternative, and only then dereferences and compares it. strum_events is checked on its own,
 * with a held-keys vector that carries state from one call to the next.
 */
#include "app/osc/ask.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace fretverra::osc {
namespace {

using fretverra_core::midi::Art;

// I, F and S only shorten the Arg constructors so that a table row fits on one line.
Arg I(int32_t v) { return Arg::Int(v); }
Arg F(float v) { return Arg::Float(v); }
Arg S(const char* v) { return Arg::Str(v); }

// The time is nullopt, the same time the codec tests expect for a message sent outside any bundle.
std::optional<Ask> ask_of(const char* address, std::vector<Arg> args) {
  return ask(Message{std::nullopt, address, std::move(args)});
}

TEST(OscAsk, MidiAddresses) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    const char* address;
    std::vector<Arg> args;
    std::optional<Ask::Midi> midi;
  };
  // Ask::Midi lists channel, status byte, key and value. Numbers round halves away from zero and
  // clamp to 0..127, so -0.5 gives -1 and then 0. Channels count from 1 and clamp before shifting
  // down: 17 gives 15, while 0 and -3 give 0. The numbers end at the first text, NaN or Other
  // argument, so a row left with too few numbers is refused. Addresses match case-sensitively, so
  // /KV/PING is refused.
  const Case cases[] = {
      {"plain", "/kv/note_on", {I(60), I(100)}, Ask::Midi{0, 0x90, 60, 100}},
      {"halves away from zero", "/kv/note_on", {F(60.5f), I(100)}, Ask::Midi{0, 0x90, 61, 100}},
      {"-0.5 is -1, clamped", "/kv/note_on", {F(-0.5f), I(100)}, Ask::Midi{0, 0x90, 0, 100}},
      {"clamped", "/kv/note_on", {I(300), I(-4)}, Ask::Midi{0, 0x90, 127, 0}},
      {"channel 17 is 15", "/kv/note_on", {I(60), I(100), I(17)}, Ask::Midi{15, 0x90, 60, 100}},
      {"channel 0 is 0", "/kv/note_on", {I(60), I(100), I(0)}, Ask::Midi{0, 0x90, 60, 100}},
      {"negative channel", "/kv/note_on", {I(60), I(100), I(-3)}, Ask::Midi{0, 0x90, 60, 100}},
      {"texts are not numbers", "/kv/note_on", {S("60"), S("100")}, std::nullopt},
      {"NaN ends the numbers", "/kv/note_on", {I(60), F(nan)}, std::nullopt},
      {"Other ends the numbers", "/kv/note_on", {I(60), Arg::Other(), I(100)}, std::nullopt},
      {"velocity 0 allowed", "/kv/note_on", {I(60), I(0)}, Ask::Midi{0, 0x90, 60, 0}},
      {"note off", "/kv/note_off", {I(61), I(2)}, Ask::Midi{1, 0x80, 61, 0}},
      {"note off needs a key", "/kv/note_off", {}, std::nullopt},
      {"cc", "/kv/cc", {I(64), F(126.6f), I(16)}, Ask::Midi{15, 0xB0, 64, 127}},
      {"cc needs two", "/kv/cc", {I(64)}, std::nullopt},
      {"capitals", "/KV/PING", {}, std::nullopt},
      {"unknown", "/kv/hello", {I(1)}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto a = ask_of(c.address, c.args);
    if (!c.midi) {
      EXPECT_FALSE(a.has_value()) << c.what;
      continue;
    }
    // ASSERT returns from the whole test, so a failing row skips the rows after it; the as<>
    // pointer is dereferenced only after this check.
    ASSERT_TRUE(a && a->as<Ask::Midi>()) << c.what;
    EXPECT_EQ(*a->as<Ask::Midi>(), *c.midi) << c.what;
  }
}

// Beyond note_art, the rows show the following. note_bend clamps -5000 to -1200. keys reads 1 as
// true. The lead style name is trimmed of blanks, including the ideographic space U+3000, and
// compared without case, so the Kelvin sign matches the k in rock. Folk and country both give 4. A
// text where the channel belongs refuses the request.
TEST(OscAsk, EventAddresses) {
  struct Case {
    const char* what;
    const char* address;
    std::vector<Arg> args;
    std::optional<Ask::Events> events;
  };
  // note_art takes key, velocity, channel, articulation name, value and time in seconds, and
  // yields the NoteArt before the NoteOn. Time turns into milliseconds: 0.25 gives 250, 2 gives
  // 2000, and 100 gives 100000, clamped to 65535. With the channel left out, "bend" sits in its
  // place, so the channel is 0; the 0.5 in fifth place becomes value 1, and no time follows, so
  // the time is 0. A velocity of 0 refuses note_art.
  const Case cases[] = {
      {"articulated note",
       "/kv/note_art",
       {I(60), I(100), I(1), S("slide"), I(64), F(0.25f)},
       Ask::Events{{EventKind::NoteArt(60, 64, Art::SLIDE, 250), EventKind::NoteOn(60, 100)}, 0}},
      {"unknown articulation is 0",
       "/kv/note_art",
       {I(60), I(100), I(3), S("tapping"), I(10), I(2)},
       Ask::Events{{EventKind::NoteArt(60, 10, 0, 2000), EventKind::NoteOn(60, 100)}, 2}},
      {"channel left out shifts the numbers",
       "/kv/note_art",
       {I(60), I(100), S("bend"), I(64), F(0.5f)},
       Ask::Events{{EventKind::NoteArt(60, 1, Art::BEND, 0), EventKind::NoteOn(60, 100)}, 0}},
      {"time clamped, velocity limited",
       "/kv/note_art",
       {I(60), I(200), I(1), S("trill"), I(-5), I(100)},
       Ask::Events{{EventKind::NoteArt(60, 0, Art::TRILL, 65535), EventKind::NoteOn(60, 127)}, 0}},
      {"art velocity 0", "/kv/note_art", {I(60), I(0), I(1), S("slide")}, std::nullopt},
      {"bend",
       "/kv/note_bend",
       {I(40), I(2), I(-5000)},
       Ask::Events{{EventKind::NoteBend(40, -1200)}, 1}},
      {"bend needs 3", "/kv/note_bend", {I(40), I(2)}, std::nullopt},
      {"keys", "/kv/keys", {I(1), I(3)}, Ask::Events{{EventKind::Keys(true)}, 2}},
      {"keys needs 2", "/kv/keys", {I(1)}, std::nullopt},
      {"lead style",
       "/kv/lead_style",
       {I(3), S("  Folk \u3000")},
       Ask::Events{{EventKind::LeadStyle(4)}, 2}},
      {"lead style country",
       "/kv/lead_style",
       {I(1), S("COUNTRY")},
       Ask::Events{{EventKind::LeadStyle(4)}, 0}},
      {"lead style with Kelvin sign",
       "/kv/lead_style",
       {I(1), S("Roc\u212A")},
       Ask::Events{{EventKind::LeadStyle(1)}, 0}},
      {"lead style unknown", "/kv/lead_style", {I(3), S("jazz")}, std::nullopt},
      {"lead style without number", "/kv/lead_style", {S("x"), S("rock")}, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto a = ask_of(c.address, c.args);
    if (!c.events) {
      EXPECT_FALSE(a.has_value()) << c.what;
      continue;
    }
    ASSERT_TRUE(a && a->as<Ask::Events>()) << c.what;
    EXPECT_EQ(*a->as<Ask::Events>(), *c.events) << c.what;
  }
}

// The strum arguments are channel from 1, a flag, velocity, a number clamped to 0..2 (5 gives 2),
// then keys. Keys are sorted and duplicates dropped. Out-of-range keys such as 200 and -1 are
// dropped, not clamped, which is why no 127 appears.
TEST(OscAsk, Strums) {
  auto a =
      ask_of("/kv/strum", {I(1), I(1), I(90), I(5), I(64), I(60), I(200), I(60), I(-1), I(40)});
  ASSERT_TRUE(a && a->as<Ask::Strum>());
  EXPECT_EQ(*a->as<Ask::Strum>(), (Ask::Strum{{40, 60, 64}, true, 0, 90, 2}));
  // Refused are a strum with no keys, one whose only key is out of range, and one with velocity 0.
  EXPECT_FALSE(ask_of("/kv/strum", {I(1), I(1), I(90)}));
  EXPECT_FALSE(ask_of("/kv/strum", {I(1), I(1), I(90), I(0), I(200)}));
  EXPECT_FALSE(ask_of("/kv/strum", {I(1), I(1), I(0), I(0), I(60)}));
  // Channel 3 gives 2, velocity 300 clamps to 127, and -1 gives 0; the keys stop at the text "x",
  // so only 60 remains.
  a = ask_of("/kv/strum", {I(3), I(0), I(300), I(-1), I(60), S("x"), I(62)});
  ASSERT_TRUE(a && a->as<Ask::Strum>());
  EXPECT_EQ(*a->as<Ask::Strum>(), (Ask::Strum{{60}, false, 2, 127, 0}));
  // strum_off's optional channel also counts from 1: none gives 0, and 4 gives 3.
  EXPECT_EQ(*ask_of("/kv/strum_off", {})->as<Ask::StrumOff>(), Ask::StrumOff{0});
  EXPECT_EQ(*ask_of("/kv/strum_off", {I(4)})->as<Ask::StrumOff>(), Ask::StrumOff{3});
}

// Each call first releases every held key with a NoteOff, in held order. It then emits Strum(last
// field, key count, flag) and one NoteOn per key at the strum's velocity, and leaves held equal to
// the new keys. A null strum releases the held keys and emits StrumOff, even when nothing is held.
TEST(OscAsk, StrumEventsReleaseTheLastStrumFirst) {
  std::vector<uint8_t> held;
  const Ask::Strum first{{40, 45, 50}, true, 0, 90, 1};
  EXPECT_EQ(strum_events(held, &first),
            (std::vector<EventKind>{EventKind::Strum(1, 3, true), EventKind::NoteOn(40, 90),
                                    EventKind::NoteOn(45, 90), EventKind::NoteOn(50, 90)}));
  EXPECT_EQ(held, (std::vector<uint8_t>{40, 45, 50}));
  const Ask::Strum second{{41}, false, 0, 70, 0};
  EXPECT_EQ(strum_events(held, &second),
            (std::vector<EventKind>{EventKind::NoteOff(40), EventKind::NoteOff(45),
                                    EventKind::NoteOff(50), EventKind::Strum(0, 1, false),
                                    EventKind::NoteOn(41, 70)}));
  EXPECT_EQ(strum_events(held, nullptr),
            (std::vector<EventKind>{EventKind::NoteOff(41), EventKind::StrumOff()}));
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(strum_events(held, nullptr), std::vector<EventKind>{EventKind::StrumOff()});
}

TEST(OscAsk, RequestsForTheApplication) {
  // The level clamps at 12, so 20 gives 12.0, and fractions pass through, so -3.7 stays -3.7. The
  // channel counts from 1. Both numbers are required, and a text in first place refuses the
  // request.
  EXPECT_EQ(*ask_of("/kv/level", {I(20), I(2)}), (Ask{Ask::Level{12.0f, 1}}));
  EXPECT_EQ(*ask_of("/kv/level", {F(-3.7f), I(1)}), (Ask{Ask::Level{-3.7f, 0}}));
  EXPECT_FALSE(ask_of("/kv/level", {F(3.7f)}));
  EXPECT_FALSE(ask_of("/kv/level", {S("3"), I(1), I(2)}));

  // Channels skips texts instead of stopping at them, rounds 2.5 to 3 and keeps the duplicate.
  EXPECT_EQ(*ask_of("/kv/channels", {I(1), S("x"), F(2.5f), I(3)}),
            (Ask{Ask::Channels{{1, 3, 3}}}));
  EXPECT_EQ(*ask_of("/kv/channels", {}), (Ask{Ask::Channels{{}}}));

  // Preset's channel is not shifted down: 3 stays 3, 20 clamps to 16, and a missing channel gives
  // 0. A third number of 1 is true and 2 is false, and a leading name text is required.
  EXPECT_EQ(*ask_of("/kv/preset", {S("Fingerstyle"), I(3), I(1)}),
            (Ask{Ask::Preset{"Fingerstyle", 3, true}}));
  EXPECT_EQ(*ask_of("/kv/preset", {S("Fingerstyle"), I(3), I(2)}),
            (Ask{Ask::Preset{"Fingerstyle", 3, false}}));
  EXPECT_EQ(*ask_of("/kv/preset", {S("Fingerstyle"), I(20)}),
            (Ask{Ask::Preset{"Fingerstyle", 16, false}}));
  EXPECT_EQ(*ask_of("/kv/preset", {S("Fingerstyle")}), (Ask{Ask::Preset{"Fingerstyle", 0, false}}));
  EXPECT_FALSE(ask_of("/kv/preset", {I(1)}));
  // /kv/presets ignores its arguments and asks with no name.
  EXPECT_EQ(*ask_of("/kv/presets", {}), (Ask{Ask::Preset{std::nullopt, 0, false}}));
  EXPECT_EQ(*ask_of("/kv/presets", {I(-4)}), (Ask{Ask::Preset{std::nullopt, 0, false}}));

  // The space name is kept as sent, trailing blank included.
  EXPECT_EQ(*ask_of("/kv/space", {S("Jazz Club "), I(1)}), (Ask{Ask::Space{"Jazz Club "}}));
  EXPECT_FALSE(ask_of("/kv/space", {I(1)}));
  // Limiting rounds its number: 0.4 gives false and 2 gives true.
  EXPECT_EQ(*ask_of("/kv/limiting", {F(0.4f)}), (Ask{Ask::Limiting{false}}));
  EXPECT_EQ(*ask_of("/kv/limiting", {I(2)}), (Ask{Ask::Limiting{true}}));
  EXPECT_FALSE(ask_of("/kv/limiting", {}));

  // Render carries its arguments unchanged; one text, or a text and an int, is refused.
  const std::vector<Arg> render = {S("part.kvevents"), S("out.wav"), I(7)};
  EXPECT_EQ(*ask_of("/kv/render", render), (Ask{Ask::Render{render}}));
  EXPECT_FALSE(ask_of("/kv/render", {S("part.kvevents")}));
  EXPECT_FALSE(ask_of("/kv/render", {S("part.kvevents"), I(2)}));
  EXPECT_EQ(*ask_of("/kv/render_band", {S("band")}), (Ask{Ask::RenderBand{{S("band")}}}));
  EXPECT_EQ(*ask_of("/kv/make_video", {S("v.mp4"), I(1)}),
            (Ask{Ask::MakeVideo{{S("v.mp4"), I(1)}}}));
  EXPECT_FALSE(ask_of("/kv/make_video", {}));
  EXPECT_EQ(*ask_of("/kv/picture_color", {S("p.png")}), (Ask{Ask::PictureColour{{S("p.png")}}}));

  // Ping ignores its arguments, and a trailing slash makes a different address.
  EXPECT_EQ(*ask_of("/kv/ping", {I(5), S("x")}), Ask{Ask::Ping{}});
  EXPECT_FALSE(ask_of("/kv/ping/", {}));
  EXPECT_EQ(*ask_of("/kv/all_notes_off", {I(1)}), Ask{Ask::AllNotesOff{}});
  EXPECT_EQ(*ask_of("/kv/cancel_video", {}), Ask{Ask::CancelVideo{}});
}

}  // namespace
}  // namespace fretverra::osc
