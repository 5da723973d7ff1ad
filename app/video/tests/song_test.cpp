// The video's song reader: times under tempo changes, event order across tracks, re-struck and
// velocity-0 notes, the song's length and channel colouring, and titles made from file names.
#include "app/video/song.h"

#include <gtest/gtest.h>

#include "testing/smf_builder.h"

namespace fretverra::video::song {
namespace {

using verra::testing::SmfBuilder;
using verra::testing::TrackBuilder;

Song read_ok(const verra::testing::Bytes& bytes) {
  verra::Result<Song> s = Song::read(bytes);
  EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
  return s.ok() ? *s : Song{};
}

TEST(SongRead, TempoTimesNotes) {
  TrackBuilder with;
  with.tempo(0, 1000000).note_on(480, 0, 60, 100).note_off(480, 0, 60).end();
  Song a = read_ok(SmfBuilder(0, 1, 480).track(with).bytes());
  ASSERT_EQ(a.notes.size(), 1u);
  EXPECT_EQ(a.notes[0].start, 1.0);
  EXPECT_EQ(a.notes[0].end, 2.0);
  EXPECT_EQ(a.notes[0].velocity, 100);

  TrackBuilder without;
  without.note_on(480, 0, 60, 100).note_off(480, 0, 60).end();
  Song b = read_ok(SmfBuilder(0, 1, 480).track(without).bytes());
  ASSERT_EQ(b.notes.size(), 1u);
  EXPECT_EQ(b.notes[0].start, 0.5);
  EXPECT_EQ(b.lowest, 21);
  EXPECT_EQ(b.highest, 108);

  // A tempo change while the note sounds: the end counts from the change's own time.
  TrackBuilder change;
  change.note_on(0, 0, 60, 90).tempo(480, 250000).note_off(480, 0, 60).end(960);
  Song c = read_ok(SmfBuilder(0, 1, 480).track(change).bytes());
  ASSERT_EQ(c.notes.size(), 1u);
  EXPECT_EQ(c.notes[0].start, 0.0);
  EXPECT_EQ(c.notes[0].end, 0.75);
  EXPECT_EQ(c.seconds, 1.25);  // the end-of-track meta event half a second later
}

TEST(SongRead, OrderAcrossTracksAndReStruckKeys) {
  // Track 0 ends key 60 at tick 100 and track 1 strikes it again at the same tick: the off of
  // the lower-numbered track counts first, so both notes exist.
  TrackBuilder t0, t1;
  t0.note_on(0, 0, 60, 10).note_off(100, 0, 60).end();
  t1.note_on(100, 0, 60, 20).note_off(100, 0, 60).end();
  Song s = read_ok(SmfBuilder(1, 2, 100).track(t0).track(t1).bytes());
  ASSERT_EQ(s.notes.size(), 2u);
  EXPECT_EQ(s.notes[0].velocity, 10);
  EXPECT_EQ(s.notes[1].velocity, 20);

  // On, on again, off: one note from the second on.
  TrackBuilder again;
  again.note_on(0, 3, 64, 50).note_on(10, 3, 64, 70).note_off(10, 3, 64).end();
  Song r = read_ok(SmfBuilder(0, 1, 10).track(again).bytes());
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].velocity, 70);
  EXPECT_EQ(r.notes[0].start, 0.5);

  // Velocity 0 ends a note exactly like a note-off; an unmatched off and an unended on vanish.
  TrackBuilder zero;
  zero.note_off(0, 0, 40).note_on(0, 1, 62, 80).note_on(10, 1, 62, 0).note_on(0, 1, 70, 5).end(10);
  Song z = read_ok(SmfBuilder(0, 1, 10).track(zero).bytes());
  ASSERT_EQ(z.notes.size(), 1u);
  EXPECT_EQ(z.notes[0].key, 62);
  EXPECT_EQ(z.notes[0].channel, 1);
  EXPECT_EQ(z.notes[0].end, 0.5);

  // Equal starts keep the order of their note-ons, whatever order their offs came in.
  TrackBuilder ties;
  ties.note_on(0, 0, 50, 1).note_on(0, 0, 52, 2).note_off(5, 0, 52).note_off(5, 0, 50).end();
  Song t = read_ok(SmfBuilder(0, 1, 10).track(ties).bytes());
  ASSERT_EQ(t.notes.size(), 2u);
  EXPECT_EQ(t.notes[0].key, 50);
  EXPECT_EQ(t.notes[1].key, 52);
}

TEST(SongRead, PartChannelsAndEmptySongs) {
  struct Case {
    uint8_t channel;
    bool parts;
  } cases[] = {{9, false}, {10, true}, {11, true}, {12, true}, {13, false}, {0, false}};
  for (const Case& c : cases) {
    TrackBuilder t;
    t.note_on(0, c.channel, 60, 9).note_off(1, c.channel, 60).end();
    EXPECT_EQ(read_ok(SmfBuilder(0, 1, 96).track(t).bytes()).part_channels, c.parts)
        << int(c.channel);
  }
  Song empty = read_ok(SmfBuilder(1, 0, 96).bytes());
  EXPECT_TRUE(empty.notes.empty());
  EXPECT_EQ(empty.seconds, 0.0);
  EXPECT_FALSE(empty.part_channels);
}

TEST(SongRead, Refusals) {
  verra::Result<Song> junk = Song::read(verra::testing::Bytes{'n', 'o', 'p', 'e'});
  ASSERT_FALSE(junk.ok());
  EXPECT_EQ(junk.error().rfind("This isn't a MIDI file that can be read (", 0), 0u);
  EXPECT_EQ(junk.error().back(), '.');

  TrackBuilder t;
  t.end();
  verra::Result<Song> smpte = Song::read(SmfBuilder(0, 1, 0xE728).track(t).bytes());
  ASSERT_FALSE(smpte.ok());
  EXPECT_EQ(smpte.error(),
            "This MIDI file counts its time in film frames (SMPTE), which Make video doesn't "
            "read.");
  // Zero ticks per quarter note is refused by the decoder: no time divides by zero.
  EXPECT_FALSE(Song::read(SmfBuilder(0, 1, 0).track(t).bytes()).ok());
}

TEST(Title, FromFileNames) {
  struct Case {
    const char* path;
    const char* title;
  } cases[] = {{"/songs/my__first_song.mid", "my first song"},
               {"tune.backup.mid", "tune.backup"},
               {"/x/.mid", ".mid"},
               {"song", "song"},
               {"", ""},
               {"/", ""},
               {"/a/..", ""},
               {"/a/b/__x \t y_.mid", "x y"},
               {"dir/\xff\xfe.mid", "\xEF\xBF\xBD\xEF\xBF\xBD"},
               {"a\xC2\xA0"
                "b.mid",
                "a b"}};
  for (const Case& c : cases) EXPECT_EQ(title_of(c.path), c.title) << c.path;
}

}  // namespace
}  // namespace fretverra::video::song
