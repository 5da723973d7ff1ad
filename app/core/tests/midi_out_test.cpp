// MIDI out mode on (fake) ports: switching it on and off with and without a file, the open
// file played on the port along the transport through a jump and a stop, the port opened again,
// the composer's notes routed; and a played file's notes in the recorded take.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app.h"
#include "app/core/tests/fake_midi_out.h"
#include "app/core/tests/temp_folder.h"
#include "testing/wait.h"
#include "app/player/pace.h"
#include "app/product.h"
#include "engine/midi_file_reader.h"
#include "testing/smf_builder.h"
#include "testing/stall_watch.h"

namespace fretverra::live {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using verra::testing::SmfBuilder;
using verra::testing::TrackBuilder;

// An OSC service that notes where the composer's notes are routed: true for a port.
class RoutedOsc final : public OscService {
 public:
  explicit RoutedOsc(std::shared_ptr<std::vector<bool>> routes) : routes_(std::move(routes)) {}
  std::uint16_t port() const override { return 9; }
  void route(std::unique_ptr<midiout::Sink> sink) override {
    routes_->push_back(sink != nullptr);
    held_ = std::move(sink);
  }

 private:
  std::shared_ptr<std::vector<bool>> routes_;
  std::unique_ptr<midiout::Sink> held_;
};

const std::string SILENT = " is silent meanwhile; a slot, or MIDI out again, brings it back.";

class MidiOut : public ::testing::Test {
 protected:
  void SetUp() override {
    LiveArgs args;
    args.settings = t_ / "cfg/settings.json";
    args.home = t_ / "data";
    args.osc_in = 9;
    args.silent = true;
    args.delay = 0.25;
    Platform p;
    p.osc_listen = [routes = routes_](player::Player&, std::uint16_t, std::string_view)
        -> verra::Result<std::unique_ptr<OscService>> {
      return std::unique_ptr<OscService>(std::make_unique<RoutedOsc>(routes));
    };
    p.midi_out_open = testing::fake_midi_out_open(log_, refusal_);
    auto a = App::create(args, std::move(p));
    ASSERT_TRUE(a.ok()) << a.error();
    app_ = std::move(*a);
    ASSERT_TRUE(app_->composer.osc);
    app_->midi.midi_out_port = "Synth";
    product_ = product::current().name;
  }

  fs::path write(const std::string& name, const TrackBuilder& track) {
    SmfBuilder f(0, 1, 480);  // 120 per minute: a tick is 1/960 s
    f.track(track);
    fs::path p = t_ / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(f.bytes().data()), std::streamsize(f.bytes().size()));
    return p;
  }

  // Waits (up to a minute) until `done` holds.
  static bool wait_for(const std::function<bool()>& done) { return verra::testing::wait_until(done); }

  testing::TempFolder t_;
  std::optional<std::string> refusal_;
  std::shared_ptr<testing::SentLog> log_ = std::make_shared<testing::SentLog>();
  std::shared_ptr<std::vector<bool>> routes_ = std::make_shared<std::vector<bool>>();
  std::unique_ptr<App> app_;
  std::string product_;
};

TEST_F(MidiOut, WithoutAFileTheComposersNotesGoToThePort) {
  auto osc = std::move(app_->composer.osc);
  app_->set_midi_out(true);
  EXPECT_EQ(app_->status,
            "MIDI out sends a file's notes, or what comes in by OSC, to the MIDI port. Open a MIDI "
            "file first, or let " + product_ + " listen for OSC.");
  EXPECT_FALSE(app_->midi.midi_out_on);
  EXPECT_FALSE(app_->player->stats->muted.load());

  app_->composer.osc = std::move(osc);
  app_->set_midi_out(true);
  EXPECT_EQ(app_->status, "MIDI out: what comes in by OSC plays on Synth 1. " + product_ + SILENT);
  EXPECT_TRUE(app_->midi.midi_out_on);
  EXPECT_TRUE(app_->player->stats->muted.load());
  EXPECT_EQ(*routes_, std::vector<bool>{true});

  // On twice, off while off: nothing happens.
  app_->status = "kept";
  app_->set_midi_out(true);
  EXPECT_EQ(app_->status, "kept");
  EXPECT_EQ(routes_->size(), 1u);

  app_->mute = true;
  app_->set_midi_out(false);
  EXPECT_EQ(app_->status, "MIDI out is off.");
  EXPECT_FALSE(app_->midi.midi_out_on);
  EXPECT_TRUE(app_->player->stats->muted.load());  // the musician's Mute stays
  EXPECT_EQ(*routes_, (std::vector<bool>{true, false}));
  app_->set_midi_out(false);
  EXPECT_EQ(routes_->size(), 2u);

  app_->mute = false;
  refusal_ = "the port is taken.";
  app_->set_midi_out(true);
  EXPECT_EQ(app_->status, "MIDI out can't open “Synth”: it may be in use by another program.");
  EXPECT_FALSE(app_->midi.midi_out_on);
  EXPECT_EQ(routes_->size(), 2u);
}

TEST_F(MidiOut, AFilesMessagesTheSilentFlagAndTheStartPoint) {
  TrackBuilder track;
  track.note_on(0, 0, 60, 100).note_off(960 * 10, 0, 60).end();  // 10 s
  const fs::path song = write("Song.mid", track);
  app_->load_file(song, false);
  EXPECT_EQ(*routes_, std::vector<bool>{false});  // closing no file still hands the notes back
  routes_->clear();
  app_->set_midi_out(true);
  EXPECT_EQ(app_->status, "MIDI out: Play plays the file on Synth 1. " + product_ + SILENT);
  ASSERT_TRUE(app_->files.file_play->sender);
  EXPECT_EQ(app_->files.file_play->sender->port, "Synth 1");
  EXPECT_TRUE(app_->player->stats->muted.load());
  EXPECT_TRUE(app_->midi.midi_out_shared->load());
  EXPECT_EQ(*routes_, std::vector<bool>{true});

  app_->set_midi_out(false);
  EXPECT_EQ(app_->status, "MIDI out is off.");
  EXPECT_FALSE(app_->player->stats->muted.load());
  EXPECT_FALSE(app_->midi.midi_out_shared->load());
  EXPECT_EQ(*routes_, (std::vector<bool>{true, false}));

  // Playing: MIDI out takes over from the start point.
  app_->load_file(song, true);
  app_->set_origin(true, 4.0);
  app_->set_midi_out(true);
  EXPECT_EQ(app_->status, "MIDI out: the file plays on Synth 1. " + product_ + SILENT);
  const player::Transport& t = *app_->files.file_play->transport;
  EXPECT_FALSE(t.shared->engine.load());
  EXPECT_GE(t.position(), 4.0);
  EXPECT_LT(t.position(), 5.0);

  // A refused port leaves MIDI out off and the file on the instrument.
  app_->set_midi_out(false);
  EXPECT_TRUE(t.shared->engine.load());
  refusal_ = "gone";
  app_->set_midi_out(true);
  EXPECT_EQ(app_->status, "MIDI out can't open “Synth”: it may be in use by another program.");
  EXPECT_FALSE(app_->midi.midi_out_on);
  EXPECT_FALSE(app_->files.file_play->sender);
  EXPECT_TRUE(t.shared->engine.load());

  refusal_.reset();
  app_->set_midi_out(true);
  app_->stop_file();
  EXPECT_FALSE(app_->midi.midi_out_on);
  EXPECT_FALSE(app_->midi.midi_out_shared->load());
  EXPECT_FALSE(app_->player->stats->muted.load());
  EXPECT_FALSE(routes_->back());
}

// What is left sounding on the port: notes on and the sustain's last value.
struct Sounding {
  std::vector<std::pair<std::uint8_t, std::uint8_t>> notes;  // (channel, key)
  std::uint8_t sustain = 0;
};
Sounding sounding(const std::vector<Bytes>& sent) {
  Sounding s;
  for (const Bytes& m : sent) {
    const std::pair<std::uint8_t, std::uint8_t> note{std::uint8_t(m[0] & 15), m[1]};
    if ((m[0] & 0xF0) == 0x90) s.notes.push_back(note);
    if ((m[0] & 0xF0) == 0x80) std::erase(s.notes, note);
    if ((m[0] & 0xF0) == 0xB0 && m[1] == 64) s.sustain = m[2];
  }
  return s;
}

// Note i of the file (0..199) is key 20 + i / 2 at 0.1 s × i, under the sustain held from 0.
TEST_F(MidiOut, TheFilePlaysOnThePortAndFollowsAJumpAndAStop) {
  TrackBuilder track;
  track.controller(0, 2, 64, 127);
  for (int i = 0; i < 200; ++i) {
    track.note_on(i == 0 ? 0 : 48, 2, std::uint8_t(20 + i / 2), 90).note_off(48, 2, std::uint8_t(20 + i / 2));
  }
  track.end();
  app_->load_file(write("Walk.mid", track), true);
  app_->set_midi_out(true);
  const auto note_ons = [&](std::size_t from) {
    std::vector<std::uint8_t> keys;
    const auto sent = log_->copy();
    for (std::size_t i = from; i < sent.size(); ++i)
      if (sent[i][0] == 0x92) keys.push_back(sent[i][1]);
    return keys;
  };
  ASSERT_TRUE(wait_for([&] { return note_ons(0).size() >= 3; }));
  {
    const auto sent = log_->copy();
    EXPECT_EQ(sent[0], (Bytes{0xB2, 64, 127}));  // the pedal down at the spot
    const auto keys = note_ons(0);
    for (std::size_t i = 1; i < keys.size(); ++i) EXPECT_LE(keys[i - 1], keys[i]);
  }

  const std::size_t before = log_->copy().size();
  app_->jump_file(10.0);
  const double to = app_->files.file_play->transport->position();
  ASSERT_TRUE(wait_for([&] { return !note_ons(before).empty(); }));
  {
    // Silence at the jump (the notes left on let go, the pedal lifted), the pedal down again
    // at the new spot, then the notes from there.
    const auto sent = log_->copy();
    const std::vector<Bytes> after(sent.begin() + std::ptrdiff_t(before), sent.end());
    const auto lift = std::find(after.begin(), after.end(), Bytes{0xB2, 64, 0});
    ASSERT_NE(lift, after.end());
    EXPECT_TRUE(sounding({sent.begin(), sent.begin() + std::ptrdiff_t(before) + (lift - after.begin()) + 1})
                    .notes.empty());
    const auto down = std::find(lift, after.end(), Bytes{0xB2, 64, 127});
    ASSERT_NE(down, after.end());
    const auto first = std::find_if(down, after.end(), [](const Bytes& m) { return m[0] == 0x92; });
    ASSERT_NE(first, after.end());
    EXPECT_GE((*first)[1], 20 + int(to / 0.2));
    EXPECT_LE((*first)[1], 20 + int((to + 1.0) / 0.2));
  }

  // Stopped: the port is left with nothing sounding.
  app_->files.file_play->transport->stop();
  ASSERT_TRUE(wait_for([&] {
    const Sounding s = sounding(log_->copy());
    return s.notes.empty() && s.sustain == 0;
  }));
  app_->stop_file();
  const Sounding s = sounding(log_->copy());
  EXPECT_TRUE(s.notes.empty());
  EXPECT_EQ(s.sustain, 0);
}

TEST_F(MidiOut, OpeningThePortAgainPutsItBackInEveryUse) {
  refusal_ = "no such port";
  auto failed = app_->reopen_midi_out();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "no such port");
  refusal_.reset();

  // No file: the composer's notes and thru.
  auto name = app_->reopen_midi_out();
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_EQ(*name, "Synth 1");
  EXPECT_EQ(*routes_, std::vector<bool>{true});
  EXPECT_TRUE(app_->midi.thru_on);
  EXPECT_TRUE(app_->midi.thru->port);

  // A file: a new sender as well.
  TrackBuilder track;
  track.note_on(0, 0, 60, 100).note_off(960, 0, 60).end();
  app_->load_file(write("One.mid", track), false);
  app_->midi.midi_out_port = "Other";
  name = app_->reopen_midi_out();
  ASSERT_TRUE(name.ok()) << name.error();
  EXPECT_EQ(*name, "Other 1");
  ASSERT_TRUE(app_->files.file_play->sender);
  EXPECT_EQ(app_->files.file_play->sender->port, "Other 1");
  EXPECT_TRUE(routes_->back());
}

TEST_F(MidiOut, TheComposersNotesRouted) {
  app_->route_osc(false);
  EXPECT_EQ(*routes_, std::vector<bool>{false});
  app_->route_osc(true);
  EXPECT_EQ(*routes_, (std::vector<bool>{false, true}));
  refusal_ = "the port is taken...";
  app_->status = "MIDI out: on.";
  app_->route_osc(true);
  EXPECT_EQ(app_->status, "MIDI out: on. What comes in by OSC can't go there: the port is taken.");
  EXPECT_EQ(routes_->size(), 2u);
  app_->composer.osc.reset();
  app_->status.clear();
  app_->route_osc(true);
  EXPECT_EQ(app_->status, "");
}

// The file's notes reach the take exactly their times × the rate apart.
TEST_F(MidiOut, APlayedFilesNotesReachTheTakeAtTheirTimes) {
  TrackBuilder track;
  const std::uint32_t gaps[] = {0, 131, 7, 480, 1, 293};
  std::uint8_t key = 50;
  for (const std::uint32_t gap : gaps) track.note_on(gap, 0, key++, 100);
  track.note_off(960, 0, 50).end();
  const fs::path song = write("Gaps.mid", track);
  std::string bytes;
  {
    std::ifstream in(song, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  auto parsed = fretverra_core::midi::parse(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  std::vector<double> times;
  for (const auto& e : parsed->events)
    if (e.kind.tag() == fretverra_core::midi::Tag::NoteOn) times.push_back(e.time);
  ASSERT_EQ(times.size(), std::size(gaps));

  // The program's threads, watched while the file plays. The feeder sends each event when the
  // heard frame plus the delay reaches it, looking every 2 ms, and the sound thread renders up
  // to 512 frames (about 10 ms) short of that, whatever the delay: a feeder held longer than
  // what is left of those 10 ms sends a note after its block has gone.
  verra::testing::StallWatch watch({0}, {"transport"});
  app_->record();
  app_->load_file(song, true);
  const auto ons = [&] {
    std::vector<std::uint64_t> frames;
    if (app_->rec.take)
      for (const auto& e : app_->rec.take->events)
        if (e.event.tag() == fretverra_core::midi::Tag::NoteOn) frames.push_back(e.frame);
    return frames;
  };
  ASSERT_TRUE(wait_for([&] {
    app_->collect_takes(false);
    return ons().size() == times.size();
  }));
  const std::uint64_t late = app_->player->stats->late_events.load();
  if (watch.calm(std::chrono::milliseconds(5), "Notes on time")) {
    EXPECT_EQ(late, 0u);
  }
  if (late > 0) {
    // A late note sounds where it arrived, not at its time.
    std::cout << "The notes' spacing not checked: " << late << " came late\n";
    return;
  }
  const double rate = app_->player->rate;
  const auto frames = ons();
  for (std::size_t i = 1; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i] - frames[0],
              player::nearest_frames(times[i], rate) - player::nearest_frames(times[0], rate))
        << i;
  }
}

}  // namespace
}  // namespace fretverra::live
