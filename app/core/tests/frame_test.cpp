// The per-frame update: collected without waiting, in its order, with the texts it writes.
#include <gtest/gtest.h>

#include "app/core/tests/frame_fixture.h"
#include "app/core/settings.h"
#include "app/product.h"

namespace fretverra::live {
namespace {

using testing::Frame;
using namespace std::chrono_literals;

// Copies the current product's name into a std::string so that expected status texts can be built
// with `+` from string literals.
std::string product_name() { return std::string(product::current().name); }

// The expected channel is the index of the lowest set bit in the slot's channel mask, and an empty
// mask gives 0. For example, 0b10100 has bits 2 and 4 set, so the channel is 2, and 0x8000 has
// only bit 15 set, so the channel is 15.
TEST_F(Frame, KeyboardChannelComesFromTheMask) {
  App& app = start();
  struct Case {
    std::uint16_t mask;
    std::uint8_t channel;
  };
  // Each case needs its own tick because the keyboard's channel is taken from the masks only
  // during the frame update.
  for (const Case c : {Case{0xFFFF, 0}, Case{0, 0}, Case{0b10100, 2}, Case{0x8000, 15}}) {
    app.sound.slots[0].layer.channels = c.mask;
    app.tick();
    EXPECT_EQ(app.keyboard.take_channel->load(), c.channel) << c.mask;
  }
  // The edited slot off: the first slot in use gives the channel.
  app.sound.slots[0].layer.channels = 0b100;
  app.sound.slots[1].layer.channels = 0b1000;
  app.sound.slots[1].in_use = true;
  app.sound.slots[0].in_use = false;
  app.tick();
  // Slot 0's mask 0b100 would give 2, but slot 0 is out of use, so slot 1's mask 0b1000 gives bit
  // 3.
  EXPECT_EQ(app.keyboard.take_channel->load(), 3);
}

// Four jobs are left pending: a build held by hold_builds, a file dialog that never answers, a
// render future and a take writer future. Three ticks must return with all four still pending, and
// the test would hang if a tick waited on any of them. Once the writer answers, the next tick
// collects it and its text becomes the status.
TEST_F(Frame, NeverWaitsForAWorkerHeldMidJob) {
  App& app = start();
  settle();
  hold_builds->store(true);
  app.toggle_layer(1);
  app.run_action(Action::of(Action::Kind::OpenMidi));
  app.run_action(Action::of(Action::Kind::Ok));  // "Browse for MIDI…": a dialog that never answers
  std::promise<verra::Result<RenderDone>> render;
  // The promise `render` stays alive until the end of the test, so this future never becomes
  // ready. If the promise were destroyed, the future would end as a broken promise, which the
  // frame reports as a failed render.
  app.rec.rendering.emplace(Rendering{render.get_future(), nullptr, nullptr, {}});
  std::promise<verra::Result<std::string>> writer;
  app.rec.take_writers.push_back(writer.get_future());
  for (int i = 0; i < 3; ++i) app.tick();
  EXPECT_EQ(app.sound.builds.size(), 1u);
  EXPECT_TRUE(app.file_answer);
  EXPECT_TRUE(app.rec.rendering);
  EXPECT_EQ(app.rec.take_writers.size(), 1u);
  // Only the writer gets a value, so the tick that follows must pick up just this one finished
  // job.
  writer.set_value(std::string("Take written."));
  app.tick();
  EXPECT_EQ(app.status, "Take written.");
  EXPECT_TRUE(app.rec.take_writers.empty());
  // The held worker is released and allowed to finish before the fixture is torn down.
  hold_builds->store(false);
  settle();
}

TEST_F(Frame, BuildResultsInOrderAndDroppedWithTheirMarks) {
  App& app = start();
  settle();
  // A slot turned off while it builds: dropped, its build-again mark cleared, nothing rebuilt.
  hold_builds->store(true);
  app.toggle_layer(1);
  // A second build request for a slot that is already building sets its build-again mark instead
  // of starting another build.
  app.start_build_slot(1);
  EXPECT_TRUE(app.sound.build_again[1]);
  // The second toggle turns slot 1 off while its build is still held.
  app.toggle_layer(1);
  const auto building = [&](std::size_t place) {
    return std::any_of(app.sound.builds.begin(), app.sound.builds.end(),
                       [&](const PendingBuild& b) { return b.slot == place; });
  };
  // deliver releases every held build, not only the one for `place`. It sleeps in 1 ms steps until
  // each pending build for `place` has ended, then runs one tick, so the checks that follow see a
  // frame that had the finished result in hand.
  const auto deliver = [&](std::size_t place) {
    hold_builds->store(false);
    for (auto& b : app.sound.builds) {
      while (b.slot == place && !b.ended->load()) std::this_thread::sleep_for(1ms);
    }
    app.tick();
  };
  deliver(1);
  EXPECT_FALSE(app.sound.build_again[1]);
  EXPECT_FALSE(building(1));
  // The dropped result must never reach the mix.
  EXPECT_EQ(mix_.layer(1), nullptr);
  settle();

  // Two builds that finish before one frame land in list order, each brought into step.
  hold_builds->store(true);
  app.toggle_layer(3);
  app.toggle_layer(2);
  ASSERT_EQ(app.sound.builds.size(), 2u);
  hold_builds->store(false);
  // Both builds are waited out before the tick so that they land in the same frame.
  for (auto& b : app.sound.builds) {
    while (!b.ended->load()) std::this_thread::sleep_for(1ms);
  }
  landed_.clear();
  app.tick();
  // The order is 3 then 2 because that is the order the toggles started them. It is list order,
  // not slot order.
  EXPECT_EQ(landed_, (std::vector<std::size_t>{3, 2}));
  EXPECT_TRUE(app.sound.builds.empty());

  // The compared preset's build after the comparison ended: dropped with its mark.
  app.start_compare("set:0");
  ASSERT_TRUE(app.sound.compare);
  settle();
  hold_builds->store(true);
  app.start_build_slot(4);
  // As with slot 1, a repeated request while the first build is held sets build_again[4].
  app.start_build_slot(4);
  EXPECT_TRUE(app.sound.build_again[4]);
  // The comparison ends before its build is delivered, so the result that arrives belongs to a
  // preset that is no longer compared.
  app.end_compare();
  deliver(4);
  EXPECT_FALSE(app.sound.build_again[4]);
  EXPECT_FALSE(building(4));
  EXPECT_EQ(mix_.layer(4), nullptr);
  settle();
}

// toggle_layer writes a status and sets keep_status. Finishing the build then leaves that text in
// place and clears the mark. A build that finishes while the mark is clear sets the status to "".
TEST_F(Frame, TheKeepStatusMarkHoldsTheMessageUntilTheBuildsAreDone) {
  App& app = start();
  settle();
  hold_builds->store(true);
  app.toggle_layer(1);
  const std::string said = app.status;
  ASSERT_TRUE(app.sound.keep_status);
  ASSERT_FALSE(said.empty());
  hold_builds->store(false);
  settle();
  EXPECT_EQ(app.status, said);
  EXPECT_FALSE(app.sound.keep_status);
  // A later build, with the mark clear, empties the status line.
  app.start_build_slot(0);
  settle();
  EXPECT_EQ(app.status, "");
}

TEST_F(Frame, AMidiInputUnpluggedAndBackWithinASecond) {
  inputs_ = {"USB Keys"};
  App& app = start();
  // The name is given in lower case and matches the port "USB Keys" without regard to case, as the
  // status below shows.
  app.connect_midi("usb keys");
  ASSERT_TRUE(app.midi.midi_input);
  app.tick();
  EXPECT_EQ(app.status, "Listening to USB Keys.");
  inputs_.clear();
  // The ports are checked only after a second has passed on the fake clock, so each check here
  // first moves now_ forward.
  now_ += 1s;
  app.tick();
  EXPECT_EQ(app.status, "The MIDI port “USB Keys” is disconnected. " + product_name() +
                            " listens to it again as soon as it's back.");
  EXPECT_FALSE(app.midi.midi_input);
  EXPECT_EQ(app.midi.lost_midi_in, "USB Keys");
  inputs_ = {"usb KEYS"};
  now_ += 500ms;
  app.tick();  // not a second yet
  EXPECT_FALSE(app.midi.midi_input);
  now_ += 500ms;
  app.tick();
  // The status uses the port's spelling as it reappears, "usb KEYS", not the spelling that was
  // lost. Reconnecting also clears lost_midi_in.
  EXPECT_EQ(app.status, "Listening to usb KEYS again.");
  EXPECT_TRUE(app.midi.midi_input);
  EXPECT_FALSE(app.midi.lost_midi_in);
}

TEST_F(Frame, AMidiOutPortLostAndBack) {
  outputs_ = {"Synth 1"};
  App& app = start();
  // The wanted name "Synth" is matched against the port "Synth 1". The reconnect check below tests
  // only the start and end of the status, so either name passes.
  app.midi.midi_out_port = "Synth";
  app.midi.midi_out_on = true;
  app.tick();
  EXPECT_FALSE(app.midi.midi_out_lost);
  outputs_.clear();
  now_ += 1s;
  app.tick();
  EXPECT_TRUE(app.midi.midi_out_lost);
  EXPECT_EQ(app.status, "The MIDI out port “Synth” is disconnected. " + product_name() +
                            " sends to it again as soon as it's back.");
  outputs_ = {"Synth 1"};
  now_ += 1s;
  app.tick();
  EXPECT_FALSE(app.midi.midi_out_lost);
  EXPECT_TRUE(app.status.starts_with("MIDI out: sending to Synth")) << app.status;
  EXPECT_TRUE(app.status.ends_with(" again.")) << app.status;
  // MIDI out not wanted: the lost mark goes.
  outputs_.clear();
  now_ += 1s;
  app.tick();
  ASSERT_TRUE(app.midi.midi_out_lost);
  app.midi.midi_out_on = false;
  // No time passes before this tick, so clearing the lost mark when MIDI out is off does not wait
  // for the once-a-second check.
  app.tick();
  EXPECT_FALSE(app.midi.midi_out_lost);
}

// Start makes the first attempt. A tick within the same second does not retry, and each later
// second retries once. Failed retries leave the status alone, and the attempt that succeeds writes
// the listening text and clears osc_retry.
TEST_F(Frame, OscIsRetriedOnceASecond) {
  args_.osc_in = 7123;
  osc_refusal_ = "the port is in use";
  App& app = start();
  EXPECT_EQ(osc_tries_, 1);
  EXPECT_FALSE(app.composer.osc);
  app.status = "kept";
  app.tick();
  EXPECT_EQ(osc_tries_, 1);
  now_ += 1s;
  app.tick();
  EXPECT_EQ(osc_tries_, 2);
  EXPECT_EQ(app.status, "kept");  // a failure says nothing
  osc_refusal_.reset();
  now_ += 1s;
  app.tick();
  EXPECT_EQ(osc_tries_, 3);
  ASSERT_TRUE(app.composer.osc);
  EXPECT_EQ(app.status, "OSC is listening on port 7123, where ScoreVerra plays.");
  EXPECT_FALSE(app.composer.osc_retry);
}

TEST_F(Frame, TheFileDialogsAnswers) {
  App& app = start();
  // Cancelled, then a dialog thread that ended without answering.
  for (const bool broken : {false, true}) {
    app.run_action(Action::of(Action::Kind::OpenMidi));
    app.run_action(Action::of(Action::Kind::Ok));
    ASSERT_TRUE(app.file_answer);
    app.tick();
    if (broken) {
      // Dropping the promise without a value makes the dialog's future end with a broken promise.
      // This is the case of a dialog thread that ended without answering, and it must be reported
      // exactly like a cancel.
      browse_answer_.reset();
    } else {
      browse_answer_->set_value(std::nullopt);
    }
    app.tick();
    EXPECT_EQ(app.status, "No file chosen.");
    EXPECT_FALSE(app.file_answer);
  }
  // A file chosen: its folder kept, and the file opened.
  const auto path = song("songs/a.mid");
  app.run_action(Action::of(Action::Kind::OpenMidi));
  app.run_action(Action::of(Action::Kind::Ok));
  browse_answer_->set_value(path);
  app.tick();
  EXPECT_EQ(app.files.midi_file, path);
  // The folder kept is the chosen file's parent. The dialog opened next starts there, through
  // browse_folder_.
  EXPECT_EQ(setting(*args_.settings, "midi_folder"), path.parent_path().string());
  // The kept folder goes to the next dialog.
  app.run_action(Action::of(Action::Kind::OpenMidi));
  app.run_action(Action::of(Action::Kind::Ok));
  EXPECT_EQ(browse_folder_, path.parent_path().string());
}

TEST_F(Frame, AChosenFileWithoutSettingsIsOpenedWithoutKeepingItsFolder) {
  App& app = start();
  ASSERT_TRUE(app.settings.path);
  const std::filesystem::path kept = *app.settings.path;
  // Without a settings path there is nowhere to keep the folder, yet the file must still open. The
  // old path is checked to show nothing was written to it.
  app.settings.path.reset();
  const auto path = song("songs/b.mid");
  app.run_action(Action::of(Action::Kind::OpenMidi));
  app.run_action(Action::of(Action::Kind::Ok));
  browse_answer_->set_value(path);
  app.tick();
  EXPECT_EQ(app.files.midi_file, path);
  EXPECT_FALSE(setting(kept, "midi_folder"));
}

TEST_F(Frame, RenderResults) {
  App& app = start();
  struct Case {
    std::optional<verra::Result<RenderDone>> result;  // none: the thread ended without one
    bool dialog_open;
    std::string status;
    bool finished_box;
  };
  // An error passes through unchanged when it is a stop message. Any other error gets the prefix
  // "The render failed: " and ends in a single full stop, so "the disk is full..." becomes "The
  // render failed: the disk is full.". A Finished box appears only after a success while no other
  // dialog is open.
  const std::vector<Case> cases{
      {std::nullopt, false, "The render failed.", false},
      {verra::Result<RenderDone>(RenderDone{"Rendered a.flac.", t_ / "a.flac"}), false,
       "Rendered a.flac.", true},
      {verra::Result<RenderDone>(RenderDone{"Rendered b.flac.", t_ / "b.flac"}), true,
       "Rendered b.flac.", false},
      {verra::Result<RenderDone>(verra::err("The render was stopped at 0:12.")), false,
       "The render was stopped at 0:12.", false},
      {verra::Result<RenderDone>(verra::err("the disk is full...")), false,
       "The render failed: the disk is full.", false},
  };
  for (const Case& c : cases) {
    // The dialog is reset so that a Finished box from the previous case cannot satisfy this one.
    app.dialog.reset();
    if (c.dialog_open) app.dialog = Dialog{Dialog::About{}};
    {
      // The inner braces destroy `p` before the tick at the end. In the case with no result, that
      // turns the future into a broken promise.
      std::promise<verra::Result<RenderDone>> p;
      app.rec.rendering.emplace(Rendering{p.get_future(), nullptr, nullptr, {}});
      app.tick();
      EXPECT_TRUE(app.rec.rendering);
      if (c.result) p.set_value(*c.result);
    }
    app.tick();
    EXPECT_FALSE(app.rec.rendering);
    EXPECT_EQ(app.status, c.status);
    const auto* box = app.dialog ? std::get_if<Dialog::Finished>(&app.dialog->kind) : nullptr;
    EXPECT_EQ(box != nullptr, c.finished_box) << c.status;
    if (box) {
      EXPECT_EQ(box->path, t_ / "a.flac");
      EXPECT_EQ(box->text, "Rendered a.flac.");
    }
    if (c.dialog_open) {
      EXPECT_TRUE(std::holds_alternative<Dialog::About>(app.dialog->kind));
    }
  }
}

TEST_F(Frame, MetersFallAndThePeakHolds) {
  args_.host_rate = 48000;  // nothing pulls the sound: the peaks are the test's alone
  App& app = start();
  player::Stats& st = *app.player->stats;
  st.peak_left.raise(0.5f);
  st.peak_right.raise(0.25f);
  app.tick();
  // The first tick shows the raised peaks as they are, and the peak hold starts at the left peak.
  EXPECT_FLOAT_EQ(app.levels.meters[0], 0.5f);
  EXPECT_FLOAT_EQ(app.levels.meters[1], 0.25f);
  EXPECT_FLOAT_EQ(app.levels.peak_hold[0], 0.5f);
  const Instant rose = now_;
  for (int frame = 1; frame <= 10; ++frame) {
    now_ += 100ms;
    app.tick();
    // After n ticks 100 ms apart, the meter is 0.5 × 0.85^n. For example, it is 0.425 after one
    // tick and about 0.361 after two. Throughout, the hold keeps 0.5.
    EXPECT_NEAR(app.levels.meters[0], 0.5 * std::pow(0.85, frame), 1e-6);
    EXPECT_FLOAT_EQ(app.levels.peak_hold[0], 0.5f);
  }
  // A smaller peak leaves the hold; only past 1.5 s after the rise does it fall.
  st.peak_left.raise(0.1f);
  now_ = rose + 1500ms;
  app.tick();
  // At exactly 1.5 s the hold is still kept, and one millisecond later it falls.
  EXPECT_FLOAT_EQ(app.levels.peak_hold[0], 0.5f);
  st.peak_left.raise(0.1f);
  now_ = rose + 1501ms;
  app.tick();
  EXPECT_FLOAT_EQ(app.levels.peak_hold[0], 0.1f);
  // Nothing raised the right peak since 0.25, so the right hold falls to 0.
  EXPECT_FLOAT_EQ(app.levels.peak_hold[1], 0.0f);
  // A larger peak raises the hold at once.
  st.peak_right.raise(0.75f);
  now_ += 10ms;
  app.tick();
  EXPECT_FLOAT_EQ(app.levels.peak_hold[1], 0.75f);
}

// The file is marked done from outside. The next tick replaces "Playing …" with the finished text,
// although the stopped flag stays false. Later ticks write that text again only when the status
// line is empty.
TEST_F(Frame, TheFileHasFinished) {
  App& app = start();
  app.load_file(song("end.mid"), true);
  ASSERT_TRUE(app.files.file_play && app.files.file_play->transport);
  EXPECT_TRUE(file_playing(app.files.file_play));
  EXPECT_EQ(app.status, "Playing end.mid.");
  app.files.file_play->transport->shared->done.store(true);
  // The sentence that said it plays is no longer true.
  app.tick();
  EXPECT_EQ(app.status, "The file has finished.");
  // A file played to its end plays no more, though nobody stopped it.
  EXPECT_FALSE(app.files.file_play->transport->shared->stopped.load());
  EXPECT_FALSE(file_playing(app.files.file_play));
  app.status = "Something else.";
  app.tick();
  EXPECT_EQ(app.status, "Something else.");
  app.status.clear();
  app.tick();
  EXPECT_EQ(app.status, "The file has finished.");
}

TEST_F(Frame, TheOscAction) {
  App& app = start();
  osc_refusal_ = "the port is in use";
  app.run_action(Action::of(Action::Kind::OscState));
  // With no port given, the action listens on the product's own OSC port.
  EXPECT_EQ(app.osc_port, product::current().osc_port);
  EXPECT_EQ(app.status, "OSC is off: the port is in use. " + product_name() +
                            " keeps trying, once a second.");
  osc_refusal_.reset();
  app.run_action(Action::of(Action::Kind::OscState));
  const std::string listening = "OSC is listening on port " +
                                std::to_string(product::current().osc_port) +
                                ", where ScoreVerra plays.";
  EXPECT_EQ(app.status, listening);
  app.status.clear();
  app.run_action(Action::of(Action::Kind::OscState));
  EXPECT_EQ(app.status, listening);
  // The first action failed and the second succeeded, so each made one attempt. A count of exactly
  // 2 therefore means start() made none here and the third action only reported the listener
  // already open.
  EXPECT_EQ(osc_tries_, 2);
}

}  // namespace
}  // namespace fretverra::live
