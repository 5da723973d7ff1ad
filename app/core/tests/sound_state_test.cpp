// The sound state with a builder that the test holds and a layer mixer that records each edit.
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/core/app.h"
#include "app/core/settings.h"
#include "app/core/tests/started_app.h"
#include "app/core/tests/temp_folder.h"
#include "testing/wait.h"
#include "app/live/knob_values.h"
#include "app/live/preset_names.h"
#include "app/presets.h"
#include "engine/stream/layers/layer_mix.h"
#include "testing/fake_engine.h"

namespace fretverra::live {
namespace {

using fretverra_core::params::Params;
using fretverra_core::stream::layers::LayerMix;
using testing::read_all;
using testing::TempFolder;
using verra::testing::wait_until;

// Builds fake engines; while `hold` is set every build waits. Counts builds and can fail them.
struct FakeBuilder {
  // While set, every build_engine call spins in 1 ms sleeps and cannot return, so a test can keep
  // a build pending while it calls the app and then release it.
  std::atomic<bool> hold{false};
  // Incremented on entry, before the hold loop, so it counts builds that have begun, held ones
  // included; tests reset it to zero before the part they measure.
  std::atomic<int> started{0};
  // Checked only after the hold is released; when set, the build returns the error "bad value.",
  // which the app puts into its status text.
  std::atomic<bool> fail{false};
};

// The "set:" id of a built-in preset by its name.
std::string set_id(std::string_view name) {
  // Linear search of the built-in list, where the position is the id; for example, a name at index
  // 2 gives "set:2".
  const auto& list = built_ins();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].name == name) return "set:" + std::to_string(i);
  }
  // Records a non-fatal failure that names the missing preset, then returns "", so an unknown name
  // fails the test without stopping it.
  ADD_FAILURE() << name;
  return "";
}

// Each test gets its own temp folder, a clock it sets by hand, a shared fake builder and a
// LayerMix that every layers edit is applied to, so engine landings can be checked through mix_.
class Sound : public ::testing::Test {
 protected:
  void SetUp() override {
    // The old HOME is kept so TearDown can put it back; pointing HOME at the temp folder makes
    // anything resolved through HOME land inside it.
    if (const char* h = std::getenv("HOME")) old_home_ = h;
    ::setenv("HOME", t_.path().c_str(), 1);
    // Settings and data both live in the temp folder; later tests read back files under
    // data/presets and settings by these paths.
    args_.settings = t_ / "cfg/settings.json";
    args_.home = t_ / "data";
    args_.osc_in = 0;
    args_.silent = true;
  }
  void TearDown() override {
    // Releases any build still spinning in the hold loop so it can finish; otherwise a test that
    // failed while holding would leave a builder waiting forever.
    builder_->hold = false;
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
  }

  // Returns the hooks the app runs on: the clock and CPU time come from the fixture, engines come
  // from the fake builder, and layer edits are applied to mix_.
  Platform platform() {
    Platform p;
    // The app reads time only through now_, so expectations such as rebuild_at == now_ + 250 ms
    // hold exactly.
    p.clock = [this] { return now_; };
    p.cpu_seconds = [] { return 1.0; };
    // The lambda holds its own shared_ptr because builds run while the test thread carries on, as
    // the hold tests show; the builder stays alive as long as the lambda does.
    auto b = builder_;
    p.build_engine = [b](const EngineSpec&, const Params&, double) -> BuildResult {
      // Counted before the hold, so a held build already shows in started.
      b->started++;
      while (b->hold) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (b->fail) return verra::err("bad value.");
      return std::unique_ptr<fretverra_core::stream::Engine>(
          std::make_unique<verra::testing::FakeEngine>());
    };
    // Every edit is counted in edits_ and applied at once to mix_, so mix_.layer(i) shows what the
    // player would have after each edit.
    p.send_layers = [this](player::LayersEdit e) {
      ++edits_;
      e(mix_);
    };
    return p;
  }

  // Each call builds a fresh Platform, so the app gets hooks bound to this fixture's builder,
  // clock and mixer.
  std::unique_ptr<App> start() {
    return testing::started_app(args_, platform());
  }

  // Runs frames until no build is pending.
  void settle(App& app) {
    // Ticks once per millisecond until no build is pending or PATIENCE runs out; the tick is
    // inside the predicate because builds only land during a frame.
    EXPECT_TRUE(wait_until(
        [&] {
          app.tick();
          return app.sound.builds.empty();
        },
        verra::testing::PATIENCE, std::chrono::milliseconds(1)))
        << "a build never landed";
    // The tick that emptied builds may be the one that landed the last engine, so one more frame
    // runs before the test looks at mix_ or the status.
    app.tick();
  }

  TempFolder t_;
  LiveArgs args_;
  // A fixed time one hour after the Instant origin; tests move it by hand, as the roll test does
  // in 7919 ns steps.
  Instant now_ = Instant() + std::chrono::hours(1);
  std::shared_ptr<FakeBuilder> builder_ = std::make_shared<FakeBuilder>();
  // Starts empty; it changes only through send_layers edits.
  LayerMix mix_{48000.0};
  int edits_ = 0;
  std::optional<std::string> old_home_;
};

// Covers three rules: a slot has at most one build in flight, a landing for a slot turned off
// meanwhile is dropped, and a failed build reports its error.
TEST_F(Sound, BuildsOnePerPositionAndDropsWhatLandsForASlotTurnedOff) {
  auto app = start();
  ASSERT_TRUE(app);
  settle(*app);
  // Zeroed after the start-up builds so the count below covers only this part.
  builder_->started = 0;
  builder_->hold = true;
  app->toggle_layer(1);  // B on: one build
  app->start_build_slot(1);
  app->start_build_slot(1);  // asked again while it runs: one more, later
  // Both repeat requests fold into one flag: builds still holds only B's first build, and
  // build_again marks one more run.
  EXPECT_EQ(app->sound.builds.size(), 1u);
  EXPECT_TRUE(app->sound.build_again[1]);
  builder_->hold = false;
  settle(*app);
  // Two builds: the first from toggle_layer and one rerun for both repeats together.
  EXPECT_EQ(builder_->started.load(), 2);
  EXPECT_NE(mix_.layer(1), nullptr);
  // Bits 0 and 1 set, for slots A and B, once B's engine has landed.
  EXPECT_EQ(mix_.shared_room.mask, 0b11);

  builder_->hold = true;
  // C is turned on and off while its build is held, so its engine lands for a slot that is now off
  // and must not reach the mix.
  app->toggle_layer(2);  // C on, then off while it builds
  app->toggle_layer(2);
  builder_->hold = false;
  settle(*app);
  EXPECT_EQ(mix_.layer(2), nullptr);

  // The next build fails; the status joins a fixed prefix with the builder's error text.
  builder_->fail = true;
  app->start_build_slot(0);
  settle(*app);
  EXPECT_EQ(app->status, "The sound could not be updated: bad value.");
}

// With one slot on, switching moves its engine to the new position with no build; with two on,
// switching only changes which slot is edited.
TEST_F(Sound, SwitchingTheOnlySlotMovesItsEngineWithoutABuild) {
  auto app = start();
  ASSERT_TRUE(app);
  settle(*app);
  app->start_build_slot(0);
  settle(*app);
  ASSERT_NE(mix_.layer(0), nullptr);
  builder_->started = 0;
  EXPECT_TRUE(app->switch_slot(1));
  EXPECT_TRUE(app->sound.builds.empty());
  // The engine moved from A to B with no build: A's layer is gone and B's exists.
  EXPECT_EQ(mix_.layer(0), nullptr);
  EXPECT_NE(mix_.layer(1), nullptr);
  EXPECT_EQ(app->status, "Slot B.");
  EXPECT_TRUE(app->sound.slots[1].in_use);
  EXPECT_FALSE(app->sound.slots[0].in_use);
  // A different sound builds.
  ASSERT_TRUE(app->sound.slots[2].sound.set("pluck_point", 0.3));
  EXPECT_TRUE(app->switch_slot(2));
  EXPECT_EQ(app->sound.builds.size(), 1u);
  settle(*app);
  EXPECT_EQ(builder_->started.load(), 1);
  // With two on, switching builds nothing.
  app->toggle_layer(0);
  settle(*app);
  builder_->started = 0;
  // With A and C on, switch_slot returns false and only changes the edited slot; the status says B
  // is off.
  EXPECT_FALSE(app->switch_slot(1));
  EXPECT_EQ(app->status, "Editing slot B. It is off: On in its box turns it on.");
  EXPECT_FALSE(app->switch_slot(0));
  EXPECT_EQ(app->status, "Editing slot A.");
  EXPECT_TRUE(app->sound.builds.empty());
}

// A muted slot stays in heard_layers, after the heard one, and room_only with room 0 marks slot A
// as the room slot that plays silent.
TEST_F(Sound, HeardLayersPlayAMutedRoomSlotSilentForItsRoom) {
  auto app = start();
  ASSERT_TRUE(app);
  app->toggle_layer(1);
  app->solo_or_mute(0, false);
  EXPECT_EQ(app->status, "Slot A is muted. Heard now: B.");
  const HeardLayers h = app->heard_layers();
  ASSERT_EQ(h.layers.size(), 2u);
  EXPECT_EQ(h.layers[0].slot, 1u);
  EXPECT_EQ(h.layers[1].slot, 0u);
  EXPECT_TRUE(h.room_only);
  EXPECT_EQ(h.room, 0u);
  // layered has bits 0 and 1, A and B, the two slots that are on.
  EXPECT_EQ(h.layered, 0b11);
  app->start_build_slot(0);
  settle(*app);
  ASSERT_NE(mix_.layer(0), nullptr);
  // A's engine, built after the mute, lands already muted.
  EXPECT_TRUE(mix_.layer(0)->muted);
}

// Checks the status text of each toggle, solo and mute, then of each step of the layer dialog, and
// the channel label format.
TEST_F(Sound, LayerTogglesSoloAndChannelTexts) {
  auto app = start();
  ASSERT_TRUE(app);
  app->toggle_layer(0);
  // Turning off the only sounding slot is refused and A stays on.
  EXPECT_EQ(app->status, "Slot A is the only one sounding, so it stays on. Turn another on first.");
  app->toggle_layer(1);
  EXPECT_EQ(app->status, "Slot B is on (Session Electric Bass). Sounding now: A + B.");
  app->solo_or_mute(1, true);
  EXPECT_EQ(app->status, "Slot B is solo. Heard now: B.");
  app->solo_or_mute(1, false);
  EXPECT_EQ(app->status, "Slot B is muted. Heard now: A.");
  app->solo_or_mute(2, true);
  EXPECT_EQ(app->status, "Slot C is solo (it is off). Heard now: A.");
  app->toggle_layer(0);
  // Turning A off while it is edited moves editing to B, the slot still sounding.
  EXPECT_EQ(app->status, "Slot A is off. Editing slot B, the one that sounds.");
  EXPECT_EQ(app->sound.edited, 1u);

  // Opens the layer dialog for slot B, whose channels start as all.
  app->dialog = Dialog{Dialog::Layer{1, 0, 0}};
  const struct {
    LayerEdit::Kind kind;
    int step;
    const char* says;
  } steps[] = {
      {LayerEdit::Kind::Channel, 2, "Slot B listens to channel 3."},
      {LayerEdit::Kind::Channel, 4, "Slot B listens to channels 3,5."},
      {LayerEdit::Kind::Channel, 2, "Slot B listens to channel 5."},
      {LayerEdit::Kind::Channel, 4, "Slot B listens to all channels."},
      {LayerEdit::Kind::Level, 13, "Slot B is at +12 dB in the mix."},
      {LayerEdit::Kind::Level, -60, "Slot B is at -40 dB in the mix."},
      {LayerEdit::Kind::Octave, -5, "Slot B plays 3 octaves down."},
      {LayerEdit::Kind::Octave, 2, "Slot B plays 1 octave down."},
      {LayerEdit::Kind::Octave, 1, "Slot B plays at pitch."},
      {LayerEdit::Kind::Delay, 60, "Slot B plays everything 250 ms later."},
      {LayerEdit::Kind::Delay, -60, "Slot B plays without delay."},
  };
  for (const auto& s : steps) {
    // Every step in the table fits in the int8_t that LayerEdit takes.
    app->layer_edit(LayerEdit{s.kind, std::int8_t(s.step)});
    EXPECT_EQ(app->status, s.says);
  }
  // Bit i stands for channel i+1; runs of three or more print as a range ("1-3"), shorter runs as
  // single numbers ("1,2,5"), and an empty mask prints as "".
  EXPECT_EQ(channels_label(0b1), "1");
  EXPECT_EQ(channels_label(0b111), "1-3");
  EXPECT_EQ(channels_label(0b10011), "1,2,5");
  EXPECT_EQ(channels_label(0xFFFF), "1-16");
  EXPECT_EQ(channels_label(0), "");
}

// Loading layers replaces the slot layout and keeps the old one so restore_layout can bring it
// back, rebuilding the old slot and dropping the layers that were loaded.
TEST_F(Sound, LayeredLoadAndUndoOfTheLayout) {
  auto app = start();
  ASSERT_TRUE(app);
  settle(*app);
  Params a, b;
  ASSERT_TRUE(b.set("pluck_point", 0.3));
  // The second layer asks for slot 5, past the fourth slot, and lands in D, as the status shows;
  // its room flag makes D the room.
  std::vector<LayerPreset> layers{{a, 1, {}, false}, {b, 5, {-6.0f, 0.0f, 0xFFFF, 0}, true}};
  app->load_layers(layers, "Two");
  EXPECT_EQ(app->status, "Loaded Two: 2 layers (B, D). Undo brings back the slots as they were.");
  EXPECT_TRUE(app->sound.slots[3].in_use);
  EXPECT_FALSE(app->sound.slots[0].in_use);
  EXPECT_EQ(app->sound.room, 3u);
  EXPECT_EQ(app->sound.edited, 1u);
  EXPECT_EQ(app->sound.slots[3].sound, b);
  ASSERT_TRUE(app->sound.kept_layout);
  settle(*app);
  // Restoring takes the kept layout by move, so the expectations read sound state only, not
  // kept_layout.
  app->restore_layout(std::move(*app->sound.kept_layout));
  EXPECT_TRUE(app->sound.slots[0].in_use);
  EXPECT_FALSE(app->sound.slots[3].in_use);
  EXPECT_EQ(app->sound.edited, 0u);
  // The restored slot A needs one build; D's engine is gone from the mix only after the next
  // settle.
  EXPECT_EQ(app->sound.builds.size(), 1u);
  settle(*app);
  EXPECT_EQ(mix_.layer(3), nullptr);
}

// A layered preset named on the command line is the starting state, so there is no layout kept and
// no undo step.
TEST_F(Sound, ALayeredPresetOnTheCommandLineLeavesNothingToUndo) {
  args_.sound.preset = "Octave Double";
  auto app = start();
  ASSERT_TRUE(app);
  std::size_t on = 0;
  for (const auto& s : app->sound.slots) on += s.in_use ? 1 : 0;
  EXPECT_GE(on, 2u);
  EXPECT_FALSE(app->sound.kept_layout);
  EXPECT_TRUE(app->sound.undo.empty());
}

// Six layers with no slot fill A, B and C in order, and D ends up with the last of the rest (level
// -6); checked at start-up and again after open_preset from the list.
TEST_F(Sound, LayersWithoutSlotsOpenOneASlotAsTheyRender) {
  // Six layers without slots, on the command line and from the preset list: A, B and C, and
  // the last of the three that fall to D (as the command-line tool's render plays them).
  const std::filesystem::path six = t_ / "six.json";
  std::ofstream(six) << R"({"layers": [{"level": -1}, {"level": -2}, {"level": -3},
                                       {"level": -4}, {"level": -5}, {"level": -6}]})";
  args_.sound.preset_file = six;
  auto app = start();
  ASSERT_TRUE(app);
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 1) app->open_preset("file:" + six.string());
    for (std::size_t s = 0; s < 4; ++s) {
      EXPECT_TRUE(app->sound.slots[s].in_use) << pass << s;
      // Expected levels per slot: A -1, B -2, C -3, D -6.
      EXPECT_EQ(app->sound.slots[s].layer.level_db, s == 3 ? -6.0f : -float(s + 1)) << pass << s;
    }
    settle(*app);
  }
  EXPECT_EQ(app->status, "Loaded six: 4 layers (A, B, C, D). Undo brings back the slots as they were.");
}

// File names and preset ids: reserved device names gain " preset" in any letter case, characters a
// file name can't take are dropped, and ids that point at nothing give nullopt.
TEST(PresetNames, FileNamesAndIds) {
  const std::pair<const char*, const char*> cases[] = {
      {"con", "con preset"},   {"Aux", "Aux preset"}, {"COM1", "COM1 preset"},
      {"lpt9", "lpt9 preset"}, {"COM10", "COM10"},    {"CONSOLE", "CONSOLE"},
      {"comA", "comA"},        {"Con.", "Con preset"}, {"A/B: test?", "AB test"},
      {" name. . ", "name"},   {"Ünï.cøde Бас", "Ünï.cøde Бас"},
  };
  for (const auto& [name, file] : cases) EXPECT_EQ(preset_file_name(name), file) << name;
  EXPECT_EQ(unicode_lower("MY BASS Ä"), "my bass ä");
  // The index counts characters and the result is a byte offset: in "aé b" the é takes two bytes,
  // so the character at index 2 starts at byte 3; an index past the end gives the string's size,
  // 2.
  EXPECT_EQ(byte_at("aé b", 2), 3u);
  EXPECT_EQ(byte_at("ab", 9), 2u);

  TempFolder t;
  std::filesystem::create_directories(t / "dir");
  std::ofstream(t / "p.json") << "{}";
  // A named pipe with a .json name, so the path exists but is not a regular file.
  ASSERT_EQ(::mkfifo((t / "fifo.json").c_str(), 0600), 0);
  // Only regular files count: a directory, a pipe and an empty "file:" give nullopt.
  EXPECT_EQ(list_preset_id((t / "dir").string()), std::nullopt);
  EXPECT_EQ(list_preset_id("file:" + (t / "fifo.json").string()), std::nullopt);
  EXPECT_EQ(list_preset_id("file:" + (t / "p.json").string()), "file:" + (t / "p.json").string());
  EXPECT_EQ(list_preset_id("file:"), std::nullopt);
  EXPECT_EQ(list_preset_id("builtin:default"), "builtin:default");
  EXPECT_EQ(list_preset_id("builtin:nothing"), std::nullopt);
  // A built-in given by name turns into its index form; "set:0" is not accepted as given and gives
  // nullopt.
  EXPECT_EQ(list_preset_id("set:Freight Train"), set_id("Freight Train"));
  EXPECT_EQ(list_preset_id("set:0"), std::nullopt);
  EXPECT_EQ(layers_in(t / "fifo.json"), std::nullopt);
  // An index with no built-in is shown as its number.
  EXPECT_EQ(preset_name_of("set:999"), "999");
  // The reverse mapping: kept settings store a built-in by name, not by index.
  EXPECT_EQ(kept_preset_id(set_id("Freight Train")), "set:Freight Train");
}

// A sound with every layer's case: channels "all" and [1, 16], level -6, delay 25, octave -2,
// curves and a piano block.
TEST_F(Sound, SavedPresetsReadBackAsTheyWereAndFailuresKeepTheOldFile) {
  auto app = start();
  ASSERT_TRUE(app);
  // Plain first.
  ASSERT_TRUE(app->save_preset("Plain"));
  const auto plain = t_ / "data/presets/Plain.json";
  const std::string plain_text = read_all(plain);
  // The object's keys come out in sorted order, so params starts with the amp_ keys.
  EXPECT_EQ(plain_text.rfind("{\n  \"base\": \"default\",\n  \"params\": {\n    \"amp_", 0), 0u);
  EXPECT_EQ(plain_text.back(), '}');
  EXPECT_EQ(plain_text.find("layers"), std::string::npos);
  auto back = load_preset_layers(plain, "default");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->layers.front().params, app->sound.current_sound);
  EXPECT_EQ(app->status, "Preset saved: Plain.");

  // Turns B, C and D on, then gives the edited sound a curve and a piano block and gives each slot
  // a distinct layer setting.
  for (std::size_t s = 1; s < 4; ++s) app->toggle_layer(s);
  ASSERT_TRUE(app->sound.current_sound.set_curve("pluck_soft", {0.1, 0, 0, 0, 0, 0, 0, -0.1}));
  app->sound.current_sound.piano = std::make_shared<const nlohmann::json>(nlohmann::json{{"k", 1}});
  // In the order level, delay, channel mask, octave: 0xFFFF, all sixteen bits, saves as "all".
  app->sound.slots[1].layer = {-6.0f, 25.0f, 0xFFFF, -2};
  // Mask 0x8001 has bits 0 and 15 only, so it saves as the list [1, 16].
  app->sound.slots[2].layer = {0.0f, 0.0f, 0x8001, 0};
  ASSERT_TRUE(app->sound.slots[3].sound.set("pluck_point", 0.25));
  app->use_room(2);
  ASSERT_TRUE(app->save_preset("Four"));
  EXPECT_EQ(app->status, "Preset saved: Four (layers A, B, C and D).");
  const std::string text = read_all(t_ / "data/presets/Four.json");
  EXPECT_NE(text.find("      \"channels\": \"all\",\n      \"curves\": {\n        \"pluck_soft\": [\n"
                      "          0.1,\n"), std::string::npos);
  EXPECT_NE(text.find("      \"delay\": 25.0,\n      \"level\": -6.0,\n      \"octave\": -2,\n"),
            std::string::npos);
  EXPECT_NE(text.find("      \"channels\": [\n        1,\n        16\n      ],\n"), std::string::npos);
  // use_room(2) saves as the letter of slot C.
  EXPECT_NE(text.find("\n  \"room\": \"C\"\n}"), std::string::npos);
  auto four = load_preset_layers(t_ / "data/presets/Four.json", "default");
  ASSERT_TRUE(four);
  ASSERT_EQ(four->layers.size(), 4u);
  for (std::size_t s = 0; s < 4; ++s) {
    EXPECT_EQ(four->layers[s].slot, s);
    EXPECT_EQ(four->layers[s].params, app->sound.sound_of(s)) << s;
    EXPECT_EQ(four->layers[s].settings, app->sound.slots[s].layer) << s;
    EXPECT_EQ(four->layers[s].room, s == 2);
  }

  // Each failing step leaves the old file byte for byte and nothing beside it.
  const std::string before = read_all(t_ / "data/presets/Four.json");
  // A fault injected at opening, writing or committing must leave the old file as it was and no
  // leftover file beside it.
  for (auto step : {App::SaveStep::Open, App::SaveStep::Write, App::SaveStep::Commit}) {
    app->save_fault = step;
    EXPECT_FALSE(app->save_preset("Four"));
    EXPECT_EQ(read_all(t_ / "data/presets/Four.json"), before);
    EXPECT_EQ(app->status.rfind("The preset could not be saved: ", 0), 0u) << app->status;
  }
  app->save_fault = App::SaveStep::None;
  std::size_t files = 0;
  // Only Plain.json and Four.json remain, so no temporary file from the failed saves stayed
  // behind.
  for (auto& e : std::filesystem::directory_iterator(t_ / "data/presets")) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);

  // A full disk: the file limit of a child cuts the write short.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // With SIGXFSZ ignored, going past the size limit makes the write return an error instead of
    // killing the child.
    std::signal(SIGXFSZ, SIG_IGN);
    // 100 bytes, far less than the four-layer file the save writes.
    rlimit lim{100, 100};
    ::setrlimit(RLIMIT_FSIZE, &lim);
    ASSERT_TRUE(app->sound.slots[0].sound.set("pluck_point", 0.4));
    const bool saved = bool(app->save_preset("Four"));
    ::_exit(saved ? 1 : 0);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  // The parent's copy is the one checked: the cut-short save must not have replaced it.
  EXPECT_EQ(read_all(t_ / "data/presets/Four.json"), before);

  // "My Bass" over "my bass.json" leaves one file.
  std::ofstream(t_ / "data/presets/my bass.json") << "{}";
  ASSERT_TRUE(app->save_preset("My Bass"));
  EXPECT_TRUE(std::filesystem::exists(t_ / "data/presets/My Bass.json"));
  EXPECT_FALSE(std::filesystem::exists(t_ / "data/presets/my bass.json"));
}

// Delete finds a preset's file by name in any letter case and moves it into deleted/, taking the
// next free numbered name.
TEST_F(Sound, DeleteFindsTheFileAndNeverReplacesADeletedOne) {
  auto app = start();
  ASSERT_TRUE(app);
  app->delete_preset();
  // The starting sound is built in, so no question is asked.
  EXPECT_EQ(app->status, "A built-in preset can't be deleted. Only your own presets can.");
  EXPECT_FALSE(app->dialog);
  std::filesystem::create_directories(t_ / "data/presets/deleted");
  std::ofstream(t_ / "data/presets/my bass.json") << "{}";
  // deleted/ already holds My Bass.json and My Bass_2.json, so the next move must go to My
  // Bass_3.json.
  std::ofstream(t_ / "data/presets/deleted/My Bass.json") << "1";
  std::ofstream(t_ / "data/presets/deleted/My Bass_2.json") << "2";
  app->sound.preset_id = "My Bass";
  app->delete_preset();
  ASSERT_TRUE(app->dialog);
  // std::get throws if the dialog is not an Ask, which fails the test.
  const auto& ask = std::get<Dialog::Ask>(app->dialog->kind);
  EXPECT_EQ(ask.question, "Delete the preset “My Bass”?");
  const auto& del = std::get<Then::Delete>(ask.then.what);
  EXPECT_EQ(del.path, t_ / "data/presets/my bass.json");
  app->delete_preset_file(del.path, del.name);
  EXPECT_EQ(app->status, "Preset deleted: My Bass.");
  // The moved file keeps the "{}" content of my bass.json, and the older copy in deleted/ is
  // untouched.
  EXPECT_EQ(read_all(t_ / "data/presets/deleted/My Bass_3.json"), "{}");
  EXPECT_EQ(read_all(t_ / "data/presets/deleted/My Bass.json"), "1");
  // A name with characters no file name takes: its saved file is found and moved.
  app->sound.preset_id = "A/B: test?";
  ASSERT_TRUE(app->save_preset("A/B: test?"));
  app->dialog.reset();
  app->delete_preset();
  ASSERT_TRUE(app->dialog);
  const auto& d2 = std::get<Then::Delete>(std::get<Dialog::Ask>(app->dialog->kind).then.what);
  app->delete_preset_file(d2.path, d2.name);
  EXPECT_TRUE(std::filesystem::exists(t_ / "data/presets/deleted/AB test.json"));
}

// Opening presets by id, stepping through the preset order, the saved-presets heading, and going
// back to one slot after a layered built-in.
TEST_F(Sound, OpeningStepsAndTheChooser) {
  auto app = start();
  ASSERT_TRUE(app);
  app->open_preset("set:999");
  EXPECT_EQ(app->status,
            "Can't open the preset “999”: the file is damaged or was made by another version of "
            "LowVerra.");
  // Opening by index stores the name form in settings, so a kept preset is found by name.
  app->open_preset(set_id("Freight Train"));
  EXPECT_EQ(app->sound.preset_id, "Freight Train");
  EXPECT_EQ(setting(*args_.settings, "preset"), "set:Freight Train");
  const auto order = app->preset_order();
  // Stepping forward from Freight Train gives the built-in at the next index.
  EXPECT_EQ(app->preset_step(order, true), set_id(built_ins()[set_position(set_id("Freight Train")).value() + 1].name));
  app->open_preset("builtin:default");
  // No step back from the default sound, so preset_step gives nullopt there.
  EXPECT_EQ(app->preset_step(order, false), std::nullopt);
  EXPECT_EQ(app->sound.preset_id, "Session Electric Bass");
  auto rows = app->preset_items(t_ / "data");
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.first == "heading:saved"; }), 0);
  std::filesystem::create_directories(t_ / "data/presets");
  // A file whose extension is upper-case still leaves no saved heading.
  std::ofstream(t_ / "data/presets/Upper.JSON") << "{}";
  rows = app->preset_items(t_ / "data");
  EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](auto& r) { return r.first == "heading:saved"; }), 0);
  // A layered built-in over the default, then a plain one: back to one slot.
  app->open_preset(set_id("Octave Double"));
  std::size_t on = 0;
  for (const auto& s : app->sound.slots) on += s.in_use ? 1 : 0;
  EXPECT_GE(on, 2u);
  app->open_preset(set_id("Freight Train"));
  on = 0;
  for (const auto& s : app->sound.slots) on += s.in_use ? 1 : 0;
  EXPECT_EQ(on, 1u);
  EXPECT_TRUE(app->sound.slots[app->sound.edited].in_use);
}

// Knob values snap to each key's grid, with a finer grid in fine mode; knob texts use each row's
// format.
TEST_F(Sound, KnobsSnapToTheirGridAndShowTheirValues) {
  auto app = start();
  ASSERT_TRUE(app);
  const struct {
    const char* key;
    double value;
    bool fine;
    double stored;
  } cases[] = {
      {"eq_1k", 3.26, false, 3.5}, {"eq_1k", 3.26, true, 3.3},   {"string_count", 5.5, false, 6},
      {"string_count", -3, false, 1}, {"pluck_point", 0.1801, false, 0.18},
  };
  for (const auto& c : cases) {
    app->set_knob_to(c.key, c.value, c.fine);
    EXPECT_NEAR(app->sound.current_sound.get(c.key), c.stored, 1e-12) << c.key;
  }
  // Every set schedules one rebuild 250 ms after the clock, which has not moved.
  EXPECT_EQ(app->sound.rebuild_at, now_ + std::chrono::milliseconds(250));
  const auto row = [](const char* k) { return fretverra_core::params::PARAMS[*Params::index(k)]; };
  EXPECT_EQ(fmt_knob(440, row("tuning")), "440.0");
  EXPECT_EQ(fmt_knob(1000, row("string_hf")), "1000");
  EXPECT_EQ(fmt_knob(0.18, row("pluck_point")), "0.180");
  EXPECT_EQ(fmt_knob(0, row("eq_63")), "0.00");
  // Rows with choices print a label, not a number.
  EXPECT_EQ(fmt_knob(4.6, row("cab_speakers")), "4 x 10 bass");
  EXPECT_EQ(fmt_knob(9, row("amp_voice")), "Bass clean");
  EXPECT_EQ(sound_knobs().size(), 36u);

  app->set_sliders(3);
  auto keys = app->visible(3);
  app->selected_knob = std::size_t(std::find(keys.begin(), keys.end(), "eq_2k") - keys.begin());
  // Fewer sliders keep the selected knob by its key, not by position.
  app->set_sliders(2);
  EXPECT_EQ(app->selected(), "eq_2k");
  app->set_sliders(0);
  EXPECT_EQ(app->status, "Settings: hidden.");
  EXPECT_EQ(app->selected(), std::nullopt);
  // 7 is stored as 3, and the stored value is written to settings.
  app->set_sliders(7);
  EXPECT_EQ(app->sliders, 3);
  EXPECT_EQ(setting(*args_.settings, "sliders"), "3");
  // A fine step of string_count is a hundredth; a share of the range snaps to whole strings.
  keys = app->visible(3);
  app->selected_knob = std::size_t(std::find(keys.begin(), keys.end(), "string_count") - keys.begin());
  // string_count is 1 after the clamp above; a fine nudge adds a hundredth, giving 1.01, and a
  // coarse adjust snaps back to a whole string.
  app->nudge(1);
  EXPECT_NEAR(app->sound.current_sound.get("string_count"), 1.01, 1e-12);
  app->adjust(0.05);
  EXPECT_EQ(app->sound.current_sound.get("string_count"), 1.0);

  // Typing a letter in the chooser moves to the next row that begins with it, wrapping.
  app->dialog = Dialog{Dialog::Choose{1, "Preset", {{"heading:x", "Bass"}, {"a", "Bass\tone"},
                                                    {"b", "(•) bright"}, {"c", "Cello"}}, Pick{}}};
  // From row 1, 'B' finds "bright" at row 2; 'b' then wraps past Cello and the heading back to row
  // 1, so the match ignores case; 'z' matches nothing and leaves the selection.
  app->preset_by_letter(U'B');
  EXPECT_EQ(std::get<Dialog::Choose>(app->dialog->kind).selected, 2u);
  app->preset_by_letter(U'b');
  EXPECT_EQ(std::get<Dialog::Choose>(app->dialog->kind).selected, 1u);
  app->preset_by_letter(U'z');
  EXPECT_EQ(std::get<Dialog::Choose>(app->dialog->kind).selected, 1u);
  ASSERT_TRUE(app->sound.current_sound.set("reverb_amount", 0.0));
  EXPECT_EQ(app->reverb_type(), "Off");
}

// A roll's variation depends only on the clock, touches only knobs, and moves a knob by at most
// 0.08 of its range.
TEST_F(Sound, RollStaysInItsBoundsAndIsFixedByTheClock) {
  auto app = start();
  ASSERT_TRUE(app);
  const Params base = app->sound.current_sound;
  app->roll(base.values, 0.03, 0.08);
  const Params once = app->sound.current_sound;
  app->sound.current_sound = base;
  app->roll(base.values, 0.03, 0.08);
  // Same clock and same base give the same result.
  EXPECT_EQ(app->sound.current_sound, once);  // the same clock, the same variation
  EXPECT_EQ(app->sound.rebuild_at, now_ + std::chrono::milliseconds(100));
  for (int i = 0; i < 50; ++i) {
    // 7919 ns per round gives each of the 50 rolls a different clock value.
    now_ += std::chrono::nanoseconds(7919);
    app->sound.current_sound = base;
    app->roll(base.values, 0.1, 0.08);
    for (std::size_t r = 0; r < fretverra_core::params::PARAM_COUNT; ++r) {
      const auto& row = fretverra_core::params::PARAMS[r];
      const bool knob = std::find(sound_knobs().begin(), sound_knobs().end(), row.name) != sound_knobs().end();
      if (!knob) {
        EXPECT_EQ(app->sound.current_sound.values[r], base.values[r]) << row.name;
      } else if (!(row.min > 0 && row.max / row.min >= 8)) {
        EXPECT_LE(std::abs(app->sound.current_sound.values[r] - base.values[r]),
                  0.08 * (row.max - row.min) + 1e-12)
            << row.name;
      }
    }
  }
}

// The undo list keeps its newest 50 entries; change checks allow a tolerance below 2e-9; compare
// counts differing sliders and blends, hears and keeps the other preset.
TEST_F(Sound, UndoChangesAndCompare) {
  auto app = start();
  ASSERT_TRUE(app);
  for (int i = 0; i < 51; ++i) {
    ASSERT_TRUE(app->sound.current_sound.set("pluck_point", 0.1 + 0.001 * i));
    app->push_undo();
  }
  // 51 pushes keep 50: the first, 0.100, is dropped, so the oldest left is 0.101.
  ASSERT_EQ(app->sound.undo.size(), 50u);
  EXPECT_DOUBLE_EQ(app->sound.undo.front().get("pluck_point"), 0.101);

  app->sound.current_sound = app->sound.opened_sound;
  const double pp = app->sound.current_sound.get("pluck_point");
  ASSERT_TRUE(app->sound.current_sound.set("pluck_point", pp + 5e-10));
  // A change of 5e-10 does not count as changed, while 2e-9 does.
  EXPECT_FALSE(app->changed());
  ASSERT_TRUE(app->sound.current_sound.set("pluck_point", pp + 2e-9));
  EXPECT_TRUE(app->changed());
  app->sound.current_sound = app->sound.opened_sound;
  ASSERT_TRUE(app->sound.current_sound.set_curve("pluck_soft",
                                                 {std::nextafter(0.0, 1.0), 0, 0, 0, 0, 0, 0, 0}));
  // Any curve that differs from flat, even by the smallest positive double, counts as changed.
  EXPECT_TRUE(app->changed());
  EXPECT_FALSE(app->slot_changed(0));
  app->sound.current_sound = app->sound.opened_sound;
  ASSERT_TRUE(app->sound.slots[1].sound.set("pluck_point", 0.3));
  // An edit in a slot that is off doesn't make the state unsaved.
  EXPECT_FALSE(app->unsaved());  // B is off

  app->start_compare("builtin:default");
  EXPECT_EQ(app->status, "Comparing with Session Electric Bass: 0 sliders differ. Tab switches between the two.");
  ASSERT_TRUE(app->sound.current_sound.set("pluck_flesh", 0.9));
  app->start_compare("builtin:default");
  EXPECT_EQ(app->status, "Comparing with Session Electric Bass: 1 slider differs. Tab switches between the two.");
  // The one difference is counted, but the comparison lists no rows for it and sets others_differ.
  EXPECT_TRUE(app->sound.compare->rows.empty());
  EXPECT_TRUE(app->sound.compare->others_differ);
  app->end_compare();
  EXPECT_EQ(app->status, "The comparison with Session Electric Bass is closed.");

  app->sound.current_sound = app->sound.opened_sound;
  app->sound.undo.clear();
  // Undo is emptied first so the count below covers only the compare edits.
  app->start_compare(set_id("Freight Train"));
  const Params mine = app->sound.current_sound;
  app->compare_set("eq_1k", 1.0);
  app->compare_set("amp_gain", 1.0);
  // Two compare edits in a row push one undo step: the sound as it was before the first.
  EXPECT_EQ(app->sound.undo.size(), 1u);
  EXPECT_EQ(app->sound.undo.back(), mine);
  ASSERT_TRUE(app->sound.compare->yours.set("eq_1k", 0.0));
  ASSERT_TRUE(app->sound.compare->theirs.set("eq_1k", 3.3));
  // The expected 1.5 matches a point halfway from 0 to 3.3, which is 1.65, snapped to eq_1k's
  // half-step grid.
  app->compare_set("eq_1k", 0.5);
  EXPECT_DOUBLE_EQ(app->sound.current_sound.get("eq_1k"), 1.5);
  app->compare_hear(true);
  EXPECT_EQ(app->status, "Hearing Freight Train. Tab goes back to yours.");
  EXPECT_FALSE(app->sound.heard(0));
  EXPECT_TRUE(app->sound.heard(4));
  app->end_compare();
  EXPECT_EQ(app->status, "The sliders taken from Freight Train are kept. Undo takes them back.");
  // Once the comparison has ended, hearing theirs again does nothing and the status stays.
  app->compare_hear(true);
  EXPECT_EQ(app->status, "The sliders taken from Freight Train are kept. Undo takes them back.");
}

// A curve's bars start flat at the slider's value, equal bars fold back into a plain value, and
// cancelling a curve edit leaves undo, the kept layout and the rebuild time as they were.
TEST_F(Sound, CurvesAndACancelThatLeavesUndoAsItWas) {
  auto app = start();
  ASSERT_TRUE(app);
  const double v = app->sound.current_sound.get("pluck_soft");
  EXPECT_EQ(app->curve_values("pluck_soft"), (verra::Bars{v, v, v, v, v, v, v, v}));
  app->put_curve_values("pluck_soft", {0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3, 0.3});
  EXPECT_DOUBLE_EQ(app->sound.current_sound.get("pluck_soft"), 0.3);
  // Eight equal bars store no curve, only the plain value.
  EXPECT_TRUE(app->sound.current_sound.curves.empty());
  const double hf = app->sound.current_sound.get("string_hf");
  app->set_curve_bar("string_hf", 2, 123);
  EXPECT_DOUBLE_EQ(app->curve_values("string_hf")[2] - hf, 120);

  // A full undo list and a kept layout come back whole after a cancel.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(app->sound.current_sound.set("pluck_point", 0.1 + 0.001 * i));
    app->push_undo();
  }
  // Marked with index 2 so it can be shown to survive the cancel unchanged.
  Layout kept;
  kept.edited_index = 2;
  app->sound.kept_layout = kept;
  const auto undo_before = app->sound.undo;
  const Params sound = app->sound.current_sound;
  // Cleared so the test can see whether the cancel schedules a rebuild.
  app->sound.rebuild_at.reset();
  app->open_curve("string_hf");
  ASSERT_TRUE(app->dialog);
  app->cancel_curve();
  EXPECT_EQ(app->status, "String HF: its curve is back as it was.");
  EXPECT_EQ(app->sound.undo, undo_before);
  ASSERT_TRUE(app->sound.kept_layout);
  EXPECT_EQ(app->sound.kept_layout->edited_index, 2u);
  // Nothing changed while the dialog was open, so no rebuild is scheduled.
  EXPECT_FALSE(app->sound.rebuild_at);
  app->open_curve("string_hf");
  app->set_curve_bar("string_hf", 0, 50);
  app->cancel_curve();
  EXPECT_EQ(app->sound.current_sound, sound);
  // After a real edit the cancel restores the sound and schedules a rebuild at the current clock.
  EXPECT_EQ(app->sound.rebuild_at, now_);
  // pickup_hz takes no curve, so no dialog opens and undo is untouched.
  app->open_curve("pickup_hz");
  EXPECT_FALSE(app->dialog);
  EXPECT_EQ(app->sound.undo, undo_before);
}

// Touch settings are written only when they change, fill the velocity table, and are read back per
// keyboard name; dynamics steps stay within their bounds.
TEST_F(Sound, TouchKeptPerKeyboardAndTheDynamicRange) {
  auto app = start();
  ASSERT_TRUE(app);
  EXPECT_EQ(app->touch, touch::Touch{});
  touch::Touch t;
  t.softest = 20;
  t.loudest = 100;
  app->set_touch(t);
  EXPECT_EQ(setting(*args_.settings, "touch:"),
            "linear 0.500 20 100 0.1250 0.2500 0.3750 0.5000 0.6250 0.7500 0.8750 1.0000");
  // A linear map from 20 to 100: velocity 64 gives 20 + 80 * 63 / 126 = 60, and 127 gives 100.
  EXPECT_EQ(app->player->velocity->table[1].load(), 20);
  EXPECT_EQ(app->player->velocity->table[64].load(), 60);
  EXPECT_EQ(app->player->velocity->table[127].load(), 100);
  std::filesystem::remove(*args_.settings);
  app->set_touch(t);  // unchanged: nothing written
  EXPECT_FALSE(std::filesystem::exists(*args_.settings));
  keep_setting(*args_.settings, "touch:", t.text());
  // No touch is kept for "Keys", so it falls back to the default; the empty name reads the
  // "touch:" setting written above.
  app->load_touch("Keys");
  EXPECT_EQ(app->touch, touch::Touch{});
  app->load_touch("");
  EXPECT_EQ(app->touch, t);

  ASSERT_TRUE(app->sound.current_sound.set("dynamic_range", 25.0));
  // 0 stands for the sound's own range; with the sound at 25 dB one step up gives 26, and one step
  // down goes back to 0.
  app->dynamics = 0;
  app->step_dynamics(true);
  EXPECT_EQ(app->dynamics, 26);
  app->step_dynamics(false);
  EXPECT_EQ(app->dynamics, 0);
  EXPECT_EQ(app->status, "Dynamic range: the sound's own, 25 dB.");
  // 6 is the lowest value and 60 the highest: stepping past either leaves the value as it is.
  app->dynamics = 6;
  app->step_dynamics(false);
  EXPECT_EQ(app->dynamics, 6);
  app->dynamics = 60;
  app->step_dynamics(true);
  EXPECT_EQ(app->dynamics, 60);
  // The watcher finds the range of a changed sound once nothing builds.
  settle(*app);
  ASSERT_TRUE(app->sound.current_sound.set("dynamic_range", 30.0));
  wait_until(
      [&] {
        app->tick();
        return app->own_range().has_value();
      },
      verra::testing::PATIENCE, std::chrono::milliseconds(1));
  EXPECT_EQ(app->own_range(), 30.0);
}

// Help rows depend on the output mode, and asking to quit replaces an open dialog with the
// unsaved-changes question.
TEST_F(Sound, KeyHelpAndTheQuitQuestion) {
  auto app = start();
  ASSERT_TRUE(app);
  auto rows = app->help_rows();
  EXPECT_EQ(rows.size(), 39u);
  EXPECT_EQ(rows[32].action,
            "Draw a slider's curve along the keyboard: eight bars, from the lowest keys to the "
            "highest. The sliders that take one: String sustain, String HF, Pluck soft, Pluck point.");
  // The Host output mode shows 13 fewer rows than Silent.
  app->mode = player::OutputMode::Host;
  rows = app->help_rows();
  EXPECT_EQ(rows.size(), 26u);
  app->mode = player::OutputMode::Silent;
  app->dialog = Dialog{Dialog::About{}};
  // The About dialog that was open is replaced by the question.
  app->ask_quit();
  const auto& ask = std::get<Dialog::Ask>(app->dialog->kind);
  EXPECT_EQ(ask.ok_label, "Discard and exit");
  EXPECT_EQ(ask.question, "There are unsaved changes. Exit without saving?");
}

}  // namespace
}  // namespace fretverra::live

namespace fretverra::live {
namespace {

// With the engine builder itself: a slot turned on lands in a few frames, and a kept preset is
// in place before the application is handed over.
TEST_F(Sound, TheRealBuilderLandsSlotsAndTheKeptPreset) {
  // With build_engine left null the app builds its own engines; the kept preset must be fully
  // built before create returns.
  keep_setting(*args_.settings, "preset", "set:Freight Train");
  Platform p = platform();
  p.build_engine = nullptr;
  auto made = App::create(args_, std::move(p));
  ASSERT_TRUE(made) << made.error();
  App& app = **made;
  EXPECT_EQ(app.sound.preset_id, "Freight Train");
  // No build pending and no rebuild scheduled, yet slot A's engine is already in the mix.
  EXPECT_TRUE(app.sound.builds.empty());
  EXPECT_FALSE(app.sound.rebuild_at);
  ASSERT_NE(mix_.layer(0), nullptr);
  app.toggle_layer(1);
  // Frames at the window's pace until it has landed.
  EXPECT_TRUE(wait_until(
      [&] {
        app.tick();
        return app.sound.builds.empty();
      },
      verra::testing::PATIENCE, std::chrono::milliseconds(33)));
  EXPECT_NE(mix_.layer(1), nullptr);
  // A kept preset that is gone: the instrument starts on the default sound and says so.
  keep_setting(*args_.settings, "preset", "file:" + (t_ / "gone.json").string());
  auto again = App::create(args_, platform());
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)->status,
            "The preset “gone” isn't there any more. LowVerra starts on Session Electric Bass.");
}

}  // namespace
}  // namespace fretverra::live

namespace fretverra::live {
namespace {

// A save killed at any moment leaves the old preset or one complete new one.
TEST_F(Sound, ASaveKilledMidwayLeavesAWholePreset) {
  // A child saves in an endless loop and is killed with SIGKILL at a different moment each round;
  // the file must then load whole, with four layers, and be the only preset file.
  auto app = start();
  ASSERT_TRUE(app);
  for (std::size_t s = 1; s < 4; ++s) app->toggle_layer(s);
  ASSERT_TRUE(app->save_preset("Kill"));
  const auto file = t_ / "data/presets/Kill.json";
  for (int round = 0; round < 3; ++round) {
    int saving[2];
    // The child writes one byte once its first save is done, so the parent never kills it before a
    // complete file exists.
    ASSERT_EQ(::pipe(saving), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(saving[0]);
      for (int i = 0;; ++i) {
        (void)app->sound.current_sound.set("pluck_point", 0.1 + 0.001 * (i % 100));
        (void)app->save_preset("Kill");
        if (i == 0) {
          // One save is done and the next begins: the parent may kill from now on.
          (void)!::write(saving[1], "s", 1);
          ::close(saving[1]);
        }
      }
    }
    ::close(saving[1]);
    // Waits up to PATIENCE for the byte; a timeout fails the round with a message.
    pollfd p{saving[0], POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, int(verra::testing::PATIENCE.count())), 1) << "the saves never began";
    ::close(saving[0]);
    // Killed at a different point of its saves each round.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 13 * round));
    ::kill(pid, SIGKILL);
    int st = 0;
    ::waitpid(pid, &st, 0);
    auto back = load_preset_layers(file, "default");
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(back->layers.size(), 4u);
    // No partial or temporary file is left beside Kill.json.
    EXPECT_EQ(preset_files(t_ / "data").size(), 1u);
  }
}

}  // namespace
}  // namespace fretverra::live
