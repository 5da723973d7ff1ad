// Actions and dialogs: every action in the window program and in a host, undo sequences, the
// choosers' rows and first rows, OK per chooser, Cancel per dialog and the Save dialog.
#include <gtest/gtest.h>

#include <functional>

#include "app/core/settings.h"
#include "app/core/tests/frame_fixture.h"
#include "app/live/preset_names.h"
#include "app/presets.h"
#include "app/product.h"
#include "dsp/reverb_types.h"

namespace fretverra::live {
namespace {

using testing::Frame;
using K = Action::Kind;
using fretverra_core::params::Params;
using namespace std::chrono_literals;

// The running product's name, as the Mute message uses it.
std::string product_name() { return std::string(product::current().name); }

// The open dialog as a chooser, or null when none is open or it is another kind.
const Dialog::Choose* chooser(const App& app) {
  return app.dialog ? std::get_if<Dialog::Choose>(&app.dialog->kind) : nullptr;
}

// The kind of pick behind the open chooser, none without one.
std::optional<Pick::Kind> pick_of(const App& app) {
  const auto* c = chooser(app);
  return c ? std::optional<Pick::Kind>(c->pick.kind) : std::nullopt;
}

// Everything an action may change that a test can see.
struct Seen {
  std::string status;
  // Index of the open dialog's alternative in its variant, none without a dialog.
  std::optional<std::size_t> dialog;
  bool exit;
  double delay;
  float volume;
  bool muted;
  bool loop;
  bool fine;
  std::uint8_t sliders;
  bool file;
  // Number of undo points.
  std::size_t undo;
  // Defaulted equality compares every field, so any visible change fails the hosted check of a
  // barred action.
  bool operator==(const Seen&) const = default;
};

Seen seen(const App& a) {
  return Seen{a.status,      a.dialog ? std::optional<std::size_t>(a.dialog->kind.index()) : std::nullopt,
              a.exit,        a.delay,
              a.volume_db,   a.mute,
              a.keyboard.take_loop->load(), a.fine,
              a.sliders,     a.files.file_play.has_value(),
              a.sound.undo.size()};
}

// Each action in order: whether a host bars it, and what it does in the window program from a
// state with no dialog, no file and an empty status line (empty text: not checked here).
struct ActionCase {
  Action action;
  bool barred;
  std::string says;
  std::optional<std::size_t> opens;  // the dialog kind's index
};

// The order must follow Action::Kind, since the test checks each case's kind against its index.
std::vector<ActionCase> action_cases() {
  const auto of = Action::of;
  const auto n = Action::with_number;
  // Positions of Choose, Save, Layer and About in the dialog's kind variant, as the checks read
  // them.
  const std::size_t choose = 0, save = 1, layer = 2, about = 4;
  const std::string preset = "Session Electric Bass";
  // Cases run in order on one app and only the dialog, status and exit are reset between them, so
  // state carries over: VolumeDown leaves -1 dB and the VolumeUp after it reads +0 dB; TakeLoop,
  // starting off, turns on.
  return {
      {of(K::Presets), false, "", choose},
      {of(K::SavePreset), false, "", save},
      {of(K::MidiIn), true, "", choose},
      {of(K::OscState), true, "", std::nullopt},
      {of(K::Output), true, "", choose},
      {of(K::OpenMidi), true, "", choose},
      {of(K::Play), true, "", choose},
      {of(K::AllNotesOff), false, "All notes off.", std::nullopt},
      {of(K::TakeRecord), false, "", std::nullopt},
      {of(K::TakePlay), false, "", std::nullopt},
      {of(K::TakeLoop), false, "Loop on: Play plays the keyboard's take round and round.", std::nullopt},
      {of(K::DelayShorter), true, "", std::nullopt},
      {of(K::DelayLonger), true, "", std::nullopt},
      {of(K::ResetSlider), false, "", std::nullopt},
      {of(K::ResetSound), false, "", std::nullopt},
      {of(K::ResetAll), false, "", std::nullopt},
      {of(K::Quit), true, "", std::nullopt},
      {of(K::Help), false, "", choose},
      {of(K::Vary), false, "The sound is varied slightly. Undo takes it back.", std::nullopt},
      {of(K::Randomize), false, "", std::nullopt},
      {of(K::Undo), false, "", std::nullopt},
      {of(K::Mute), false, "Muted. " + product_name() + " is still playing; Mute again unmutes it.",
       std::nullopt},
      {of(K::ReverbType), false, "", choose},
      {of(K::VelocityCurve), false, "", choose},
      {Action::sliders(1), false, "Settings: hidden.", std::nullopt},
      {of(K::NextSliders), false, "Settings: mix & touch (the bottom row).", std::nullopt},
      {n(K::Selection, 1), false, "", choose},
      {of(K::Fine), false,
       "Fine mode: the wheel and the arrows move one fine step. Fine turns it off.", std::nullopt},
      {of(K::DeletePreset), false, "", std::nullopt},
      {of(K::PreviousPreset), false, "", std::nullopt},
      {of(K::NextPreset), false, "", std::nullopt},
      {of(K::VolumeDown), false, "Volume -1 dB.", std::nullopt},
      {of(K::VolumeUp), false, "Volume +0 dB.", std::nullopt},
      {of(K::DynamicsDown), false, "", std::nullopt},
      {of(K::DynamicsUp), false, "", std::nullopt},
      {of(K::MidiOut), true, "", std::nullopt},
      {of(K::MidiOutPort), true, "", std::nullopt},
      {of(K::Render), true,
       "Open a MIDI file first. Render to audio then writes it as audio with the sound as it is.",
       std::nullopt},
      {of(K::MakeVideo), true, "", std::nullopt},
      {of(K::ShowVideo), true, "", std::nullopt},
      {of(K::Record), true, "", std::nullopt},
      {of(K::EqFlat), false, "", std::nullopt},
      {of(K::CurveFlat), false, "", std::nullopt},
      {of(K::Files), true, "", choose},
      {of(K::ClearStart), true, "", std::nullopt},
      {of(K::PlayFromStart), true, "", std::nullopt},
      {Action::jump(5), true, "", std::nullopt},
      {n(K::EditSlot, 1), false, "", std::nullopt},
      {n(K::ToggleLayer, 2), false, "", std::nullopt},
      {n(K::LayerSettings, 2), false, "", layer},
      {Action::layer_step(2, LayerEdit{LayerEdit::Kind::Level, 1}), false, "", std::nullopt},
      {n(K::Solo, 2), false, "", std::nullopt},
      {n(K::KeyboardMode, 2), false, "", std::nullopt},
      {n(K::SlotMute, 2), false, "", std::nullopt},
      {n(K::UseRoom, 2), false, "", std::nullopt},
      {n(K::CopyToSlot, 3), false, "", std::nullopt},
      {of(K::Ok), false, "", std::nullopt},
      {of(K::Cancel), false, "", std::nullopt},
      {of(K::About), false, "", about},
      {of(K::CopyDetails), false, "", about},
      {n(K::CompareWith, 7), false, "", choose},
      {of(K::CompareSwitch), false, "", std::nullopt},
  };
}

// Checks the table against Action::KIND_COUNT and host_barred, then runs each action silent and
// hosted.
TEST_F(Frame, EveryActionInTheWindowProgramAndInAHost) {
  const auto cases = action_cases();
  // One case per kind, 18 of them barred in a host.
  ASSERT_EQ(cases.size(), Action::KIND_COUNT);
  std::size_t barred = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(static_cast<std::size_t>(cases[i].action.kind), i);
    EXPECT_EQ(host_barred(cases[i].action.kind), cases[i].barred) << i;
    barred += cases[i].barred;
  }
  EXPECT_EQ(barred, 18u);

  for (const bool hosted : {false, true}) {
    // The second pass starts an app with host_rate 48000.
    if (hosted) args_.host_rate = 48000;
    App& app = start();
    settle();
    for (const ActionCase& c : cases) {
      SCOPED_TRACE(::testing::PrintToString(int(c.action.kind)) + (hosted ? " hosted" : " silent"));
      // Cleared before each action so its says and opens checks see only its own effect, and a
      // barred action can be checked for no change at all.
      app.dialog.reset();
      app.status.clear();
      app.exit = false;
      const Seen before = seen(app);
      app.run_action(c.action);
      // In a host a barred action must change nothing that Seen covers; the say and open checks
      // are skipped.
      if (hosted && c.barred) {
        EXPECT_EQ(seen(app), before);
        continue;
      }
      if (!c.says.empty()) {
        EXPECT_EQ(app.status, c.says);
      }
      if (c.opens) {
        ASSERT_TRUE(app.dialog);
        EXPECT_EQ(app.dialog->kind.index(), *c.opens);
      }
    }
    // hold_builds is cleared and the app settled before it is dropped, so the hosted pass starts
    // on a fresh app.
    hold_builds->store(false);
    settle();
    app_.reset();
  }
}

// Twenty steps up from 0 stop at +18 dB and forty down stop at -18 dB; the player's stats and
// volume_db both hold the limit.
TEST_F(Frame, VolumeStaysWithinEighteenDecibels) {
  App& app = start();
  for (int i = 0; i < 20; ++i) app.run_action(Action::of(K::VolumeUp));
  EXPECT_EQ(app.status, "Volume +18 dB.");
  EXPECT_FLOAT_EQ(app.player->stats->volume.load(), 18.0f);
  for (int i = 0; i < 40; ++i) app.run_action(Action::of(K::VolumeDown));
  EXPECT_EQ(app.status, "Volume -18 dB.");
  EXPECT_FLOAT_EQ(app.volume_db, -18.0f);
  // From slider set 3 the next set wraps to 1.
  app.run_action(Action::sliders(3));
  app.run_action(Action::of(K::NextSliders));
  EXPECT_EQ(app.sliders, 1);
}

// A flat equalizer leaves status and undo as they are; one raised band makes the action push one
// undo point, zero the band and ask for a rebuild at now_, with no delay.
TEST_F(Frame, FlatteningAFlatEqualizerDoesNothing) {
  App& app = start();
  app.status = "before";
  app.run_action(Action::of(K::EqFlat));
  EXPECT_EQ(app.status, "before");
  EXPECT_TRUE(app.sound.undo.empty());
  ASSERT_TRUE(app.sound.current_sound.set("eq_2k", 3.0));
  app.run_action(Action::of(K::EqFlat));
  EXPECT_EQ(app.status, "The equalizer is flat.");
  EXPECT_EQ(app.sound.undo.size(), 1u);
  EXPECT_EQ(app.sound.current_sound.get("eq_2k"), 0.0);
  EXPECT_EQ(app.sound.rebuild_at, now_);
}

TEST_F(Frame, ShowVideoOnlyWhileItsAnnouncementStands) {
  App& app = start();
  // Show acts only while the status still reads the saved video's announcement.
  app.video.saved_video = video::hand::Saved{"/v/song.mp4", "Saved song.mp4."};
  app.status = "Saved song.mp4.";
  app.run_action(Action::of(K::ShowVideo));
  EXPECT_EQ(desktop_->shown, std::vector<std::string>{"/v/song.mp4"});
  // The refusal's trailing dots become one, and the status then gives the video's path.
  desktop_->refusal = "No file manager...";
  app.run_action(Action::of(K::ShowVideo));
  EXPECT_EQ(app.status, "No file manager. The video is /v/song.mp4.");
  // Another message has replaced the announcement: nothing happens.
  desktop_->refusal.reset();
  app.status = "Volume +1 dB.";
  app.run_action(Action::of(K::ShowVideo));
  EXPECT_EQ(desktop_->shown.size(), 1u);
  EXPECT_EQ(app.status, "Volume +1 dB.");
}

TEST_F(Frame, CancelByDialog) {
  App& app = start();
  settle();
  struct Case {
    std::string name;
    std::function<void(App&)> open;
    std::function<void(App&)> check;
  };
  // Cases run in order on one app, and a case with an empty opener cancels what the previous
  // Cancel left: the chooser opened from a comparison returns to the Compare dialog, the next
  // Cancel ends the comparison; a Save asking to replace drops only the question, the next Cancel
  // closes Save.
  const std::vector<Case> cases{
      {"no dialog", [](App&) {}, [](App& a) { EXPECT_FALSE(a.dialog); }},
      {"curve",
       [](App& a) {
         // A curve drawn after opening the curve editor is dropped by Cancel, with no undo point
         // left.
         a.open_curve(fretverra_core::params::CURVE_KNOBS[0]);
         (void)a.sound.current_sound.set_curve(fretverra_core::params::CURVE_KNOBS[0],
                                         verra::Bars{1, 1, 1, 1, 1, 1, 1, 1});
       },
       [](App& a) {
         EXPECT_FALSE(a.dialog);
         EXPECT_FALSE(a.sound.current_sound.curves.size());
         EXPECT_TRUE(a.sound.undo.empty());
       }},
      {"comparison chooser while comparing",
       [](App& a) {
         a.start_compare("builtin:default");
         a.run_action(Action::with_number(K::CompareWith, 0));
       },
       [](App& a) {
         ASSERT_TRUE(a.dialog);
         EXPECT_TRUE(std::holds_alternative<Dialog::Compare>(a.dialog->kind));
       }},
      {"comparison", [](App&) {},
       [](App& a) {
         EXPECT_FALSE(a.dialog);
         EXPECT_FALSE(a.sound.compare);
       }},
      {"save asking to replace",
       [](App& a) { a.dialog = Dialog{Dialog::Save{0, "x", "Save preset", "x"}}; },
       [](App& a) {
         ASSERT_TRUE(a.dialog);
         // Cancel leaves the Save dialog open with replace empty.
         EXPECT_FALSE(std::get<Dialog::Save>(a.dialog->kind).replace);
       }},
      {"save", [](App&) {}, [](App& a) { EXPECT_FALSE(a.dialog); }},
      {"chooser", [](App& a) { a.run_action(Action::of(K::Presets)); },
       [](App& a) { EXPECT_FALSE(a.dialog); }},
      {"question", [](App& a) { a.ask_quit(); },
       [](App& a) {
         EXPECT_FALSE(a.dialog);
         // Cancel on the quit question keeps the program running.
         EXPECT_FALSE(a.exit);
       }},
      {"layer", [](App& a) { a.run_action(Action::with_number(K::LayerSettings, 1)); },
       [](App& a) { EXPECT_FALSE(a.dialog); }},
      {"about", [](App& a) { a.run_action(Action::of(K::About)); },
       [](App& a) { EXPECT_FALSE(a.dialog); }},
      {"finished", [](App& a) { a.dialog = Dialog{Dialog::Finished{"a.flac", "done"}}; },
       [](App& a) { EXPECT_FALSE(a.dialog); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.open(app);
    app.run_action(Action::of(K::Cancel));
    c.check(app);
  }
}

// Walks undo through knob moves, Vary, Randomize, both resets, a cancelled curve and a layered
// preset.
TEST_F(Frame, UndoSequences) {
  App& app = start();
  settle();
  const Params opened = app.sound.current_sound;
  struct Step {
    Action action;
    std::string says;
    std::size_t undo_left;
  };
  // Knob moves (each an undo point as the panel makes it), Vary, Randomize and the resets.
  app.push_undo();
  // The undo point pushed just above stands for this move, as the panel pushes one before a knob
  // moves.
  app.set_knob_to("pluck_point", 0.3, false);
  const Params moved = app.sound.current_sound;
  app.run_action(Action::of(K::Vary));
  const Params varied = app.sound.current_sound;
  EXPECT_NE(varied, moved);
  app.run_action(Action::of(K::Randomize));
  EXPECT_EQ(app.status,
            "Randomized around the preset " + app.sound.preset_id + ". Undo takes it back.");
  app.run_action(Action::of(K::ResetSound));
  EXPECT_EQ(app.status, "The sound sliders are back to the preset " + app.sound.preset_id +
                            ". Undo takes them back.");
  const Params reset_sound = app.sound.current_sound;
  app.run_action(Action::of(K::ResetAll));
  EXPECT_EQ(app.status, "All sliders are back to the preset " + app.sound.preset_id +
                            ". Undo takes them back.");
  EXPECT_EQ(app.sound.current_sound, opened);
  // Five undo points: before the knob move, Vary, Randomize, Reset sound and Reset all; Reset all
  // brings back the sound as opened.
  ASSERT_EQ(app.sound.undo.size(), 5u);
  // Each Undo restores the sound from before the step it takes back and counts what is left; a
  // sixth Undo finds nothing.
  const std::vector<std::pair<std::string, std::optional<Params>>> steps{
      {"Undone. 4 more can be undone.", reset_sound},
      {"Undone. 3 more can be undone.", std::nullopt},  // the randomized sound
      {"Undone. 2 more can be undone.", varied},
      {"Undone. 1 more can be undone.", moved},
      {"Undone.", opened},
      {"Nothing to undo.", opened},
  };
  for (const auto& [says, sound] : steps) {
    app.run_action(Action::of(K::Undo));
    EXPECT_EQ(app.status, says);
    if (sound) {
      EXPECT_EQ(app.sound.current_sound, *sound) << says;
    }
  }
  // A curve opened and cancelled leaves the undo list as it was.
  app.push_undo();
  // One undo point, then a curve opened and cancelled: the list still holds that one point.
  app.open_curve(fretverra_core::params::CURVE_KNOBS[0]);
  app.run_action(Action::of(K::Cancel));
  EXPECT_EQ(app.sound.undo.size(), 1u);
  // A layered preset: the first Undo brings the slots back, the next pops the list.
  const auto before = app.sound.snapshot();
  // Loading layers keeps the slot arrangement; the first Undo restores it, taking slot C out of
  // use without popping the list, which the second Undo then empties.
  app.load_layers({LayerPreset{opened, 0, false}, LayerPreset{opened, 2, false}}, "Two");
  ASSERT_TRUE(app.sound.slots[2].in_use);
  app.run_action(Action::of(K::Undo));
  EXPECT_EQ(app.status, "The slots and layers are back as they were before the layered preset.");
  EXPECT_FALSE(app.sound.slots[2].in_use);
  EXPECT_EQ(app.sound.undo.size(), 1u);
  app.run_action(Action::of(K::Undo));
  EXPECT_EQ(app.status, "Undone.");
  EXPECT_TRUE(app.sound.undo.empty());
  (void)before;
}

TEST_F(Frame, CompareTakesThenUndo) {
  App& app = start();
  settle();
  const Params yours = app.sound.current_sound;
  // The test requires this preset to differ from the sound in at least one shown row.
  app.start_compare("set:0");
  ASSERT_TRUE(app.sound.compare);
  ASSERT_FALSE(app.sound.compare->rows.empty());
  const std::string key(app.sound.compare->rows.front().second);
  // Taking all of theirs for the first differing knob pushes the comparison's single undo point.
  app.compare_set(key, 1.0);
  const Params taken = app.sound.current_sound;
  app.run_action(Action::of(K::Cancel));  // closes the comparison, keeping what was taken
  EXPECT_FALSE(app.sound.compare);
  EXPECT_EQ(app.sound.current_sound, taken);
  ASSERT_EQ(app.sound.undo.size(), 1u);
  app.run_action(Action::of(K::Undo));
  EXPECT_EQ(app.status, "Undone.");
  // One Undo after the comparison closed restores yours.
  EXPECT_EQ(app.sound.current_sound, yours);
}

TEST_F(Frame, ChoosersRowsAndFirstRows) {
  App& app = start();
  // Presets: the opened preset's row; Compare with: row 0, a heading where OK does nothing.
  app.run_action(Action::of(K::Presets));
  const auto* c = chooser(app);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->title, "Preset");
  // The selected row's text begins with the preset id, up to a tab.
  EXPECT_EQ(c->rows[c->selected].second.substr(0, c->rows[c->selected].second.find('\t')),
            app.sound.preset_id);
  app.sound.preset_id = "no such preset";
  app.run_action(Action::of(K::Presets));
  c = chooser(app);
  EXPECT_EQ(c->selected, 1u);  // the first row that is not a heading
  app.run_action(Action::with_number(K::CompareWith, 3));
  c = chooser(app);
  // Compare with starts on its heading row, and OK there keeps the chooser open with the same
  // pick.
  EXPECT_EQ(c->selected, 0u);
  EXPECT_TRUE(c->rows[0].first.starts_with("heading:"));
  EXPECT_EQ(c->pick, (Pick{Pick::Kind::CompareWith, 3}));
  app.run_action(Action::of(K::Ok));
  EXPECT_EQ(pick_of(app), Pick::Kind::CompareWith);

  // MIDI input: none, then the ports with the open one chosen.
  app.run_action(Action::of(K::MidiIn));
  c = chooser(app);
  // With no ports the MIDI input list holds only its none row.
  ASSERT_EQ(c->rows.size(), 1u);
  EXPECT_EQ(c->rows[0], (std::pair<std::string, std::string>{"", "(no MIDI input)"}));
  inputs_ = {"Alpha", "Beta"};
  // Connecting by the lowercase name still selects Beta, at row 2 after none and Alpha.
  app.connect_midi("beta");
  app.run_action(Action::of(K::MidiIn));
  c = chooser(app);
  ASSERT_EQ(c->rows.size(), 3u);
  EXPECT_EQ(c->selected, 2u);

  // Output: Shared here.
  app.run_action(Action::of(K::Output));
  c = chooser(app);
  // Two output rows, Shared first and selected.
  ASSERT_EQ(c->rows.size(), 2u);
  EXPECT_EQ(c->selected, 0u);
  EXPECT_TRUE(c->rows[0].second.starts_with("Shared\tthrough the desktop's sound server, "));

  // Open MIDI: only Browse while there is nothing to list; a capital extension is not listed.
  app.run_action(Action::of(K::OpenMidi));
  c = chooser(app);
  ASSERT_EQ(c->rows.size(), 1u);
  EXPECT_EQ(c->rows[0], (std::pair<std::string, std::string>{"browse", "Browse for MIDI…"}));
  EXPECT_EQ(c->selected, 0u);
  // Both files go in the listen folder; LOUD.MID is left out for its capital extension and
  // tune.mid shows as row 1, selected.
  const auto tune = song("data/tests/listen/tune.mid");
  song("data/tests/listen/LOUD.MID");
  // Play opens the same Open MIDI file chooser here.
  app.run_action(Action::of(K::Play));
  c = chooser(app);
  ASSERT_EQ(c->rows.size(), 2u);
  EXPECT_EQ(c->rows[1], (std::pair<std::string, std::string>{tune.string(), "test   tune"}));
  EXPECT_EQ(c->selected, 1u);
  EXPECT_EQ(c->title, "Open MIDI file");

  // Reverb types in their order, the one in use chosen.
  app.run_action(Action::of(K::ReverbType));
  c = chooser(app);
  const auto types = fretverra_core::dsp::reverb_types();
  ASSERT_EQ(c->rows.size(), types.size());
  EXPECT_EQ(c->rows[0].first, "Off");
  if (auto now_type = app.reverb_type()) {
    EXPECT_EQ(c->rows[c->selected].first, *now_type);
  }

  // Velocity curve: the shape in use.
  app.touch.shape = touch::Shape::Fixed;
  app.run_action(Action::of(K::VelocityCurve));
  c = chooser(app);
  // Five shapes; Fixed sits at row 3 and is selected.
  ASSERT_EQ(c->rows.size(), 5u);
  EXPECT_EQ(c->selected, 3u);
  EXPECT_EQ(c->rows[3].second, "Fixed\tevery note at one velocity, the loudest set");

  // Files: -16 LUFS and ring out marked; -20 LUFS marks no level and starts on row 0.
  app.rec.file_level = fretverra_core::loudness::FileLevel::Lufs(-16.0);
  app.rec.ring_out = true;
  app.run_action(Action::of(K::Files));
  c = chooser(app);
  // Seven rows: five levels (rows 0 to 4) and two endings (5, 6); -16 LUFS sits at row 1.
  ASSERT_EQ(c->rows.size(), 7u);
  EXPECT_EQ(c->selected, 1u);
  EXPECT_TRUE(c->rows[1].second.starts_with("(•) Level: -16 LUFS\t"));
  EXPECT_TRUE(c->rows[0].second.starts_with("( ) Level: -14 LUFS\t"));
  EXPECT_TRUE(c->rows[6].second.starts_with("(•) Ending: ring out\t"));
  EXPECT_TRUE(c->rows[5].second.starts_with("( ) Ending: fade out\t"));
  app.rec.file_level = fretverra_core::loudness::FileLevel::Lufs(-20.0);
  app.run_action(Action::of(K::Files));
  c = chooser(app);
  // -20 LUFS is none of the levels, so no level row is marked and the chooser starts at row 0.
  EXPECT_EQ(c->selected, 0u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_TRUE(c->rows[i].second.starts_with("( )"));

  // Selections: the lists' titles.
  app.run_action(Action::with_number(K::Selection, 0));
  EXPECT_EQ(chooser(app)->title, "Space\nSets the Reverb & output panel.");
  app.run_action(Action::with_number(K::Selection, 1));
  EXPECT_EQ(chooser(app)->title, "Amplifier\nSets the Amp, Cabinet panels.");

  // Help: one row per key help row, the keys in 15 characters.
  app.run_action(Action::of(K::Help));
  c = chooser(app);
  EXPECT_EQ(c->rows.size(), app.help_rows().size());
  // "P or S" is padded with spaces: the first 16 characters are the keys and ten spaces.
  EXPECT_EQ(c->rows[0].second.substr(0, 16), "P or S          ");

  // Save: the opened name, the cursor after it.
  app.run_action(Action::of(K::SavePreset));
  const auto& save = std::get<Dialog::Save>(app.dialog->kind);
  EXPECT_EQ(save.name, app.sound.preset_id);
  EXPECT_EQ(save.cursor, app.sound.preset_id.size());
  EXPECT_EQ(save.title, "Save preset");
}

TEST_F(Frame, OkByChooser) {
  App& app = start();
  settle();
  // Opens a chooser, selects the row whose id (the pair's first) matches and presses OK; an ASSERT
  // failing inside the lambda returns only from it.
  const auto choose_row = [&](Action open, const std::string& id) {
    app.run_action(open);
    auto* c = app.dialog ? std::get_if<Dialog::Choose>(&app.dialog->kind) : nullptr;
    ASSERT_TRUE(c);
    const auto it = std::find_if(c->rows.begin(), c->rows.end(),
                                 [&](const auto& r) { return r.first == id; });
    ASSERT_NE(it, c->rows.end()) << id;
    c->selected = std::size_t(it - c->rows.begin());
    app.run_action(Action::of(K::Ok));
  };
  // A preset with unsaved changes asks first; OK on the question opens it.
  ASSERT_TRUE(app.sound.current_sound.set("pluck_point", 0.31));
  choose_row(Action::of(K::Presets), "builtin:default");
  ASSERT_TRUE(app.dialog);
  const auto& ask = std::get<Dialog::Ask>(app.dialog->kind);
  EXPECT_EQ(ask.question, "Open this preset? The changes you have made are not saved.");
  app.run_action(Action::of(K::Ok));
  EXPECT_FALSE(app.dialog);
  EXPECT_FALSE(app.unsaved());

  // MIDI input closed, its setting emptied.
  choose_row(Action::of(K::MidiIn), "");
  EXPECT_EQ(app.status, "MIDI input closed.");
  // The settings file now holds midi_in as an empty string.
  EXPECT_NE(testing::read_all(*args_.settings).find("\"midi_in\": \"\""), std::string::npos);

  // Reverb, velocity curve, files and selections.
  const auto types = fretverra_core::dsp::reverb_types();
  const std::string hall(types.back().name);
  choose_row(Action::of(K::ReverbType), hall);
  EXPECT_EQ(app.status, "Reverb: " + hall + ".");
  EXPECT_EQ(app.reverb_type(), hall);
  // Choosing Heavy from an amount of 0.8 gives 0.5; after set_touch sets 0.7, choosing Light keeps
  // 0.7.
  app.touch.amount = 0.8;
  choose_row(Action::of(K::VelocityCurve), "Heavy");
  EXPECT_EQ(app.status, "Velocity curve: Heavy.");
  EXPECT_EQ(app.touch.shape, touch::Shape::Heavy);
  EXPECT_DOUBLE_EQ(app.touch.amount, 0.5);
  touch::Touch bent = app.touch;
  bent.amount = 0.7;
  app.set_touch(bent);
  choose_row(Action::of(K::VelocityCurve), "Light");
  EXPECT_DOUBLE_EQ(app.touch.amount, 0.7);
  // Custom takes the points of the curve as drawn just before.
  const auto drawn = app.touch.as_drawn();
  choose_row(Action::of(K::VelocityCurve), "Custom");
  EXPECT_EQ(app.touch.points, drawn);
  choose_row(Action::of(K::Files), "peak -1 dB");
  EXPECT_EQ(app.rec.file_level, fretverra_core::loudness::FileLevel::Peak());
  EXPECT_EQ(app.status, "Files: peak -1 dB (as loud as it goes with nothing limited: every strike "
                        "as played, but quieter than other music).");
  choose_row(Action::of(K::Files), "fade out");
  EXPECT_FALSE(app.rec.ring_out);
  app.run_action(Action::with_number(K::Selection, 0));
  // The last row of the Space list is picked; applying it pushes one undo point.
  const std::string room = chooser(app)->rows.back().first;
  const std::size_t undo_before = app.sound.undo.size();
  choose_row(Action::with_number(K::Selection, 0), room);
  EXPECT_EQ(app.status, "Space: " + room + ". It set Reverb & output; Undo takes it back.");
  EXPECT_EQ(app.sound.undo.size(), undo_before + 1);
  choose_row(Action::of(K::Help), app.help_rows()[0].keys);
  EXPECT_FALSE(app.dialog);

  // A file from the list opens without playing.
  const auto tune = song("data/tests/listen/tune.mid");
  choose_row(Action::of(K::OpenMidi), tune.string());
  EXPECT_EQ(app.files.midi_file, tune);
  // Browse twice: one dialog.
  choose_row(Action::of(K::OpenMidi), "browse");
  // A second Browse while the first window is open opens no other.
  choose_row(Action::of(K::OpenMidi), "browse");
  EXPECT_EQ(browsed_, 1);
  EXPECT_EQ(app.status, "Choose a MIDI file in the window that opened.");

  // Compare with.
  choose_row(Action::with_number(K::CompareWith, 0), "builtin:default");
  EXPECT_TRUE(app.sound.compare);
  app.run_action(Action::of(K::Cancel));

  // MIDI out chosen while it is not wanted and nothing plays it.
  app.stop_file();
  outputs_ = {"Synth A", "Synth B"};
  choose_row(Action::of(K::MidiOutPort), "Synth B");
  EXPECT_EQ(app.midi.midi_out_port, "Synth B");
  EXPECT_EQ(setting(*args_.settings, "midi_out"), "Synth B");
  EXPECT_EQ(app.status, "MIDI out will send to “Synth B”. Open a MIDI file, then MIDI out sends "
                        "its notes there.");
}

TEST_F(Frame, SavingAPreset) {
  App& app = start();
  settle();
  // Opens Save unless it is already open, sets the name and presses OK.
  const auto ok_with = [&](const std::string& name) {
    if (!app.dialog || !std::holds_alternative<Dialog::Save>(app.dialog->kind)) {
      app.run_action(Action::of(K::SavePreset));
    }
    std::get<Dialog::Save>(app.dialog->kind).name = name;
    app.run_action(Action::of(K::Ok));
  };
  const std::string refused =
      "Give the preset a name of 1–100 characters with a letter or a number in it.";
  struct Case {
    std::string name;
    std::string says;
  };
  // A blank name, 101 characters and a name with no letter or number are each refused; Save stays
  // open with no replace question and no preset file appears.
  for (const Case& c : {Case{"  ", "Type a name for the preset first."},
                        Case{std::string(101, 'a'), refused}, Case{"?!. -", refused}}) {
    ok_with(c.name);
    EXPECT_EQ(app.status, c.says);
    ASSERT_TRUE(app.dialog);
    EXPECT_FALSE(std::get<Dialog::Save>(app.dialog->kind).replace);
  }
  EXPECT_FALSE(std::filesystem::exists(t_ / "data/presets") &&
               !std::filesystem::is_empty(t_ / "data/presets"));
  app.dialog.reset();

  // A name whose file exists in other capitals: asked once, then replaced.
  ok_with(std::string(100, 'b'));
  // 100 characters is accepted as a name.
  EXPECT_EQ(app.status, "Preset saved: " + std::string(100, 'b') + ".");
  const auto old_file = t_ / "data/presets" / (preset_file_name("My Tone") + ".json");
  std::filesystem::create_directories(old_file.parent_path());
  std::ofstream(old_file) << "{}";
  // Spaces around the name are trimmed, and a file differing only in capitals brings the replace
  // question, leaving the old file untouched until OK.
  ok_with("  my tone ");
  ASSERT_TRUE(app.dialog);
  EXPECT_EQ(std::get<Dialog::Save>(app.dialog->kind).replace, "my tone");
  EXPECT_EQ(testing::read_all(old_file), "{}");
  app.run_action(Action::of(K::Ok));
  EXPECT_FALSE(app.dialog);
  EXPECT_EQ(app.status, "Preset saved: my tone.");
  std::size_t tones = 0;
  // After OK exactly one file in the folder has a lowercased stem matching the name.
  for (const auto& e : std::filesystem::directory_iterator(old_file.parent_path())) {
    if (preset_file_name("my tone") == verra::ascii_lower(e.path().stem().string())) ++tones;
  }
  EXPECT_EQ(tones, 1u);
  EXPECT_FALSE(app.unsaved());

  // Layers A, C and D.
  app.toggle_layer(2);
  // With C and D toggled on beside A, the saved message lists layers A, C and D.
  app.toggle_layer(3);
  ok_with("Band");
  EXPECT_EQ(app.status, "Preset saved: Band (layers A, C and D).");
}

}  // namespace
}  // namespace fretverra::live
