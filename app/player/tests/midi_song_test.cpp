/*
 * Checks that a Song is loaded from a Standard MIDI File, or built from core events, as a list of
 * time-stamped raw messages, and that failed loads come back as error text. The files are built in
 * memory, written to the temp directory, loaded, and removed before any assertion can end the
 * test.
 */
#include "app/player/midi_song.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "testing/smf_builder.h"

namespace fretverra::midiout {
namespace {

using verra::testing::SmfBuilder;
using verra::testing::TrackBuilder;

// The process id in the name keeps test runs that happen at the same time from writing the same
// file. The caller removes the file.
std::filesystem::path write_temp(const std::vector<uint8_t>& bytes, const char* name) {
  auto path = std::filesystem::temp_directory_path() /
              (std::string(name) + "_" + std::to_string(::getpid()) + ".mid");
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Notes and the three pedals keep their channel; other controllers, program changes and pitch
// bends are left out; times follow the tempo.
TEST(MidiSong, LoadKeepsNotesAndPedals) {
  TrackBuilder t;
  t.note_on(0, 0, 40, 100)
      .controller(0, 3, 64, 127)
      .controller(0, 3, 7, 90)      // volume: left out
      .raw(0, {0xC2, 5})            // program change: left out
      .raw(0, {0xE1, 0x00, 0x40})   // pitch bend: left out
      .controller(480, 9, 66, 100)  // 0.5 s at 120 bpm
      .controller(0, 15, 67, 30)
      .note_on(0, 15, 108, 1)
      .note_off(480, 0, 40)
      .note_on(0, 15, 108, 0)  // a note-on of velocity 0 ends the note
      .end();
  // The second delta of 480 ticks ends the notes at 1.0 s, which is twice the 0.5 s of the first.
  const auto path = write_temp(SmfBuilder(0, 1, 480).track(t).bytes(), "song_load");
  auto song = Song::load(path);
  std::filesystem::remove(path);
  ASSERT_TRUE(song) << song.error();
  // Every note end comes out as a note-off of velocity 0 on the note's channel, both the explicit
  // 0x80 for 40 and the velocity-0 note-on for 108 (0x8F). Messages that share a time keep their
  // file order.
  const std::vector<TimedMessage> want{
      {0.0, {0x90, 40, 100}}, {0.0, {0xB3, 64, 127}}, {0.5, {0xB9, 66, 100}}, {0.5, {0xBF, 67, 30}},
      {0.5, {0x9F, 108, 1}},  {1.0, {0x80, 40, 0}},   {1.0, {0x8F, 108, 0}},
  };
  EXPECT_EQ(song->messages, want);
  // The last time is the time of the final message, here the note-offs at 1.0 s.
  EXPECT_EQ(song->last_time(), 1.0);
}

TEST(MidiSong, KindsAndVelocities) {
  using fretverra_core::midi::Event;
  using fretverra_core::midi::EventKind;
  const std::vector<Event> events{
      {EventKind::NoteOn(60, 0), 0.1, 2},        {EventKind::NoteOn(61, 200), 0.2, 18},
      {EventKind::NoteArt(60, 1, 2, 3), 0.3, 0}, {EventKind::NoteBend(60, 100), 0.3, 0},
      {EventKind::Strum(1, 3, false), 0.3, 0},   {EventKind::StrumOff(), 0.3, 0},
      {EventKind::Level(-3.0f), 0.3, 0},         {EventKind::Keys(true), 0.3, 0},
      {EventKind::LeadStyle(1), 0.3, 0},
  };
  // Only the two note-ons become messages. Both go out on channel 2 (0x92) whatever the event's
  // last field holds. Velocity 0 is raised to 1 and 200 is capped at 127. Every other kind is
  // dropped.
  const Song song = Song::of(events);
  const std::vector<TimedMessage> want{{0.1, {0x92, 60, 1}}, {0.2, {0x92, 61, 127}}};
  EXPECT_EQ(song.messages, want);
  // An empty song reports time 0.
  EXPECT_EQ(Song{}.last_time(), 0.0);
}

TEST(MidiSong, Failures) {
  auto missing = Song::load("no/such/song.mid");
  ASSERT_FALSE(missing);
  // The error is the path, a colon, and the system's text for the failed open.
  EXPECT_EQ(missing.error(), "no/such/song.mid: No such file or directory");
  // Four bytes that start like a header but are not one fail as invalid. The rfind at position 0
  // is a starts-with test.
  const auto path = write_temp({'M', 'T', 'h', 'x'}, "song_bad");
  auto bad = Song::load(path);
  std::filesystem::remove(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("invalid MIDI file: ", 0), 0u) << bad.error();
}

}  // namespace
}  // namespace fretverra::midiout
