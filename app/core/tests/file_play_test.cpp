// MIDI file playback: the activity profile, the messages for MIDI out, and opening, playing and
// moving through a file in the application.
#include "app/core/file_play.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "app/core/app.h"
#include "app/core/tests/temp_folder.h"
#include "testing/wait.h"
#include "testing/smf_builder.h"

namespace fretverra::live {
namespace {

using fretverra_core::midi::Event;
using fretverra_core::midi::EventKind;

TEST(ActivityProfile, NotesPedalAndEnds) {
  // No events: all zero.
  const auto empty = activity_profile({});
  EXPECT_TRUE(std::all_of(empty.begin(), empty.end(), [](float v) { return v == 0.0f; }));
  // A note held by the pedal past its note-off sounds until the pedal drops under 64.
  const std::vector<Event> held = {
      {EventKind::Sustain(127), 0.0, 0}, {EventKind::NoteOn(60, 10), 0.0, 0},
      {EventKind::NoteOff(60), 1.0, 0},   {EventKind::Sustain(63), 3.0, 0},
      {EventKind::Sustain(0), 6.0, 0},
  };
  const auto p = activity_profile(held);
  EXPECT_EQ(p[0], 100.0f);
  EXPECT_EQ(p[300], 100.0f);  // 3 s of 6 s
  EXPECT_EQ(p[301], 0.0f);
  // A note still sounding at the end fills up to the last part.
  const std::vector<Event> ringing = {{EventKind::NoteOn(60, 2), 0.0, 0},
                                      {EventKind::NoteOn(62, 3), 10.0, 0}};
  const auto r = activity_profile(ringing);
  EXPECT_EQ(r[0], 4.0f);
  EXPECT_EQ(r[598], 4.0f);
  EXPECT_EQ(r[599], 13.0f);
}

TEST(OutMessages, VelocityZeroGoesOutAsOne) {
  const std::vector<Event> events = {{EventKind::NoteOn(60, 0), 0.5, 2},
                                     {EventKind::NoteOff(61), 1.0, 15},
                                     {EventKind::Soft(70), 1.5, 0},
                                     {EventKind::NoteArt(60, 1, 2, 3), 2.0, 0}};
  EXPECT_EQ(out_messages(events), (std::vector<OutMessage>{{0.5, {0x92, 60, 1}},
                                                           {1.0, {0x8F, 61, 0}},
                                                           {1.5, {0xB0, 67, 70}}}));
}

TEST(FilePlayInApp, OpenPlayMoveAndFail) {
  testing::TempFolder t;
  LiveArgs args;
  args.settings = t / "cfg/settings.json";
  args.home = t / "data";
  args.osc_in = 0;
  args.silent = true;
  auto created = App::create(args, {});
  ASSERT_TRUE(created.ok()) << created.error();
  App& app = **created;

  app.load_file(t / "none.mid", false);
  EXPECT_EQ(app.status.rfind("none.mid can't be played: ", 0), 0u) << app.status;
  EXPECT_FALSE(app.files.file_play);

  verra::testing::TrackBuilder track;
  track.note_on(0, 0, 60, 100).note_off(960 * 60, 0, 60).end();  // 60 s at 120 per minute
  verra::testing::SmfBuilder f(0, 1, 480);
  f.track(track);
  std::ofstream(t / "Song.mid", std::ios::binary)
      .write(reinterpret_cast<const char*>(f.bytes().data()), std::streamsize(f.bytes().size()));

  app.load_file(t / "Song.mid", false);
  EXPECT_EQ(app.status, "Opened Song.mid. Click Play (or press Space) to hear it.");
  ASSERT_TRUE(app.files.file_play);
  EXPECT_DOUBLE_EQ(app.files.file_play->length, 60.0);
  EXPECT_EQ(app.files.midi_file, t / "Song.mid");
  app.set_origin(true, 1000.0);
  EXPECT_EQ(app.files.file_play->start_point, 60.0);

  app.load_file(t / "Song.mid", true);
  EXPECT_EQ(app.status, "Playing Song.mid.");
  ASSERT_TRUE(app.files.file_play && app.files.file_play->transport);
  // Back past the start: at the start, and on from there no faster than time goes.
  const auto jumped = std::chrono::steady_clock::now();
  app.jump_file(-5.0);
  const double at = app.files.file_play->transport->position();
  EXPECT_LE(at, 0.5 + std::chrono::duration<double>(std::chrono::steady_clock::now() - jumped).count());
  app.jump_file(100.0);
  EXPECT_TRUE(verra::testing::wait_until([&] { return app.files.file_play->transport->position() >= 59.0; }))
      << app.files.file_play->transport->position();
  app.stop_file();
  EXPECT_FALSE(app.files.file_play);
  EXPECT_FALSE(app.files.midi_file);

  // The file of the command line opens at start, without playing.
  args.file = t / "Song.mid";
  auto second = App::create(args, {});
  ASSERT_TRUE(second.ok()) << second.error();
  ASSERT_TRUE((*second)->files.file_play);
  EXPECT_FALSE((*second)->files.file_play->transport);
  EXPECT_EQ((*second)->status, "Opened Song.mid. Click Play (or press Space) to hear it.");
}

}  // namespace
}  // namespace fretverra::live
