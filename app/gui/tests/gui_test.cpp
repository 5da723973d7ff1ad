// The frame's tables (zoom, wheel, keys, pacing) and the Gui around a silent application over
// a fake window.
#include "app/gui/gui.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <limits>
#include <unistd.h>

#include "app/gui/tests/headless.h"
#include "app/product.h"

namespace fretverra::live::gui {
namespace {


// These cases show the ratio following the smaller of width/1600 and height/design, held between
// 0.4 and 4. For example, 3200x992 stays at 1, 320x200 (about 0.2) rises to 0.4, and 16000x9920
// (10) stops at 4. A NaN width leaves the height alone to decide.
TEST(Zoom, TargetRatio) {
  struct Case {
    float w, h, design, want;
  } cases[] = {
      {1600, 992, 992, 1.0f},   {3200, 992, 992, 1.0f},  {320, 200, 992, 0.4f},
      {3200, 1984, 992, 2.0f},  {16000, 9920, 992, 4.0f}, {1600, 938, 938, 1.0f},
      {1600, 938, 992, 938.0f / 992.0f},
      {std::numeric_limits<float>::quiet_NaN(), 1984, 992, 2.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(target_ratio(c.w, c.h, c.design), c.want) << c.w << "x" << c.h;
}

TEST(Wheel, Steps) {
  auto wheel = [](float dy, Event::Unit u) {
    Event e;
    e.type = Event::Type::Wheel;
    e.dy = dy;
    e.unit = u;
    // Only the wheel sum is read from what read_events returns. The mods are 0 and nothing is held
    // back.
    return read_events({e}, 0, false).wheel;
  };
  // Point deltas come out at 50 points per step: 30 gives 0.6 and 10 gives 0.2.
  EXPECT_NEAR(wheel(30, Event::Unit::Points), 0.6, 1e-6);
  EXPECT_NEAR(wheel(10, Event::Unit::Points), 0.2, 1e-6);
  struct Case {
    double sum;
    std::int32_t want;
  } cases[] = {{0.6, 1}, {0.2, 1}, {-0.2, -1}, {0, 0}, {1.5, 2}, {-2.5, -3}, {2.4, 2}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}};
  // wheel_steps_of rounds halves away from zero (1.5 → 2, -2.5 → -3). Any nonzero sum below one
  // step still counts as one (0.2 → 1). Huge sums saturate at the int32 limits.
  for (const auto& c : cases) EXPECT_EQ(wheel_steps_of(c.sum), c.want) << c.sum;
  // Line units pass through one to one, so three lines make three steps.
  EXPECT_EQ(wheel_steps_of(wheel(3, Event::Unit::Lines)), 3);
}

// Builds a named-key event; press defaults to true, and false makes a release.
Event key_event(Named n, std::uint8_t mods, bool press = true) {
  Event e;
  e.type = Event::Type::Key;
  e.named = n;
  e.mods = mods;
  e.press = press;
  return e;
}
Event text_event(std::string t) {
  Event e;
  e.type = Event::Type::Text;
  e.text = std::move(t);
  return e;
}

// Each flag maps to its own bit (1, 2, 4), so all three together give 7.
TEST(Keys, ModifiersAndMapping) {
  EXPECT_EQ(modifier_bits(true, false, false), 1);
  EXPECT_EQ(modifier_bits(false, true, false), 2);
  EXPECT_EQ(modifier_bits(false, false, true), 4);
  EXPECT_EQ(modifier_bits(true, true, true), 7);

  using K = std::vector<std::pair<Key, std::uint8_t>>;
  // With CTRL held, a named Q key comes out as the character q carrying CTRL.
  EXPECT_EQ(read_events({key_event(Named::Q, CTRL)}, CTRL, false).keys, (K{{key::character(U'q'), CTRL}}));
  // The key event's own modifiers are used even though the frame's mods are 0.
  EXPECT_EQ(read_events({key_event(Named::R, CTRL | SHIFT)}, 0, false).keys,
            (K{{key::character(U'r'), CTRL | SHIFT}}));
  // A plain q arrives as text only.
  EXPECT_EQ(read_events({key_event(Named::Q, 0), text_event("q")}, 0, false).keys,
            (K{{key::character(U'q'), 0}}));
  // The release of Left and the Other key produce nothing. Only F2 and Alt+PageDown come out, in
  // order.
  EXPECT_EQ(read_events({key_event(Named::F2, 0), key_event(Named::PageDown, ALT),
                         key_event(Named::Left, 0, false), key_event(Named::Other, 0)},
                        0, false)
                .keys,
            (K{{key::function(2), 0}, {key::PAGE_DOWN, ALT}}));
  // Keys are packed as a kind tag in the low byte with a payload above it. A function key puts its
  // number from bit 8 up, and a character puts its code point from bit 32 up.
  EXPECT_EQ(key::function(2), 14u + (2u << 8));
  EXPECT_EQ(key::character(U'q'), 15u + (std::uint64_t{'q'} << 32));
  // Control characters never pass; typed text takes the frame's modifiers.
  EXPECT_EQ(read_events({text_event("a\x7f\xc2\x85 \xc3\xa9")}, SHIFT, false).keys,
            (K{{key::character(U'a'), SHIFT}, {key::character(U' '), SHIFT}, {key::character(U'\u00e9'), SHIFT}}));
  // Held back: Enter and spaces stay with the focused widget.
  EXPECT_EQ(read_events({key_event(Named::Enter, 0), text_event(" x"), key_event(Named::Escape, 0)}, 0, true).keys,
            (K{{key::character(U'x'), 0}, {key::ESCAPE, 0}}));
}

// Only some events mark the pointer as active: a button press does, but a release does not. A
// wheel event counts only when it actually moves, so a zero-delta one is ignored.
TEST(Keys, PointerActivity) {
  Event press;
  press.type = Event::Type::Button;
  Event release = press;
  release.press = false;
  Event still;
  still.type = Event::Type::Wheel;
  EXPECT_TRUE(read_events({press}, 0, false).pointer_active);
  EXPECT_FALSE(read_events({release, still}, 0, false).pointer_active);
  Event turn = still;
  turn.dx = 0.5f;
  EXPECT_TRUE(read_events({turn}, 0, false).pointer_active);
}

// The cursor counts characters, not bytes: cursor 1 sits after the two-byte é. Pasting gives
// "éabté" with the cursor at 3, where a byte count would say 4.
TEST(Paste, IntoTheNameAtTheCaret) {
  Dialog::Save s;
  s.name = "\u00e9t\u00e9";
  s.cursor = 1;
  // The tab, the control byte, the newline and the surrounding spaces are all dropped, so only
  // "ab" is inserted.
  paste_into(s, "  a\tb\x01\n ");
  EXPECT_EQ(s.name, "\u00e9abt\u00e9");
  EXPECT_EQ(s.cursor, 3u);
  s.name = "x";
  s.cursor = 9;  // past the end: brought to the end first
  paste_into(s, " yz ");
  EXPECT_EQ(s.name, "xyz");
  EXPECT_EQ(s.cursor, 3u);
}

TEST(Pacing, BusyAndTheNoRedrawSwitch) {
  EXPECT_FALSE(busy(Activity{}));
  // Each round sets exactly one of the nine flags, so each flag alone must make the activity busy.
  for (int i = 0; i < 9; ++i) {
    Activity a;
    bool* flags[] = {&a.voices,  &a.recorder, &a.meters, &a.midi_playing, &a.builds,
                     &a.render, &a.video,    &a.rebuild, &a.writers};
    *flags[i] = true;
    EXPECT_TRUE(busy(a)) << i;
  }
  using std::chrono::milliseconds;
  // A busy window waits 33 ms between frames; an idle one waits 200 ms.
  EXPECT_EQ(frame_wait(true, nullptr), milliseconds(33));
  EXPECT_EQ(frame_wait(false, nullptr), milliseconds(200));
  // Only the exact value "1" switches to the idle wait while busy; near misses such as "11", "1 "
  // or an empty string do not.
  EXPECT_EQ(frame_wait(true, "1"), milliseconds(200));
  for (const char* v : {"11", "yes", "", "0", "1 "}) EXPECT_EQ(frame_wait(true, v), milliseconds(33)) << v;
}

// A window that records what the GUI asked of it.
class FakeShell final : public Shell {
 public:
  void maximise() override { log.push_back("maximise"); }
  void set_title(const std::string& t) override { log.push_back("title " + t); }
  void cancel_close() override { log.push_back("cancel close"); }
  void close() override { log.push_back("close"); }
  // Keeps only the last requested wait, which the tests compare after a frame.
  void next_frame_after(std::chrono::milliseconds w) override { wait = w; }
  Textures& textures() override { return textures_; }
  std::vector<std::string> log;
  std::chrono::milliseconds wait{0};
  testing::FakeTextures textures_;
};

class Window : public ::testing::Test {
 protected:
  // Each fixture gets a fresh home made by mkdtemp under the build tree, and HOME points there for
  // the test's length.
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(VERRA_BINARY_DIR) / "gui_test_tmp");
    std::string pattern = std::string(VERRA_BINARY_DIR) + "/gui_test_tmp/home-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    t_ = pattern;
    old_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", t_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    LiveArgs args;
    args.settings = t_ / "cfg/settings.json";
    args.home = t_ / "data";
    args.osc_in = 0;
    args.silent = true;
    Platform p;
    // Unlike a fixed clock, this one runs on real steady time.
    p.clock = [] { return std::chrono::steady_clock::now(); };
    p.cpu_seconds = [] { return 0.0; };
    p.midi_out_ports = [] { return std::vector<std::string>{}; };
    auto app = App::create(args, p);
    ASSERT_TRUE(app) << app.error();
    gui_ = Gui::create(std::move(*app), shell_.textures_);
  }
  // The Gui is dropped first, so its shutdown steps run before HOME is restored and the directory
  // removed. Errors from remove_all are swallowed through ec.
  void TearDown() override {
    gui_.reset();
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(t_, ec);
  }
  // One toolkit frame at 1600x992 and 30 frames a second, with the Gui updating against the fake
  // shell between NewFrame and Render.
  void frame(const Frame& f = {}) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600, 992);
    io.DeltaTime = 1.0f / 30.0f;
    ImGui::NewFrame();
    gui_->update(shell_, f);
    ImGui::Render();
  }

  // Declared first, so the toolkit context exists before SetUp and outlives gui_. Passing false
  // stops the Headless context from baking fonts itself.
  testing::Headless context_{1.0f, false};
  std::filesystem::path t_;
  std::optional<std::string> old_home_;
  FakeShell shell_;
  std::unique_ptr<Gui> gui_;
};

// Two frames, but maximise and title each appear once. Both frames are counted, and with nothing
// busy the idle wait of 200 ms is asked for.
TEST_F(Window, FirstFrameMaximisesAndTitlesOnce) {
  frame();
  frame();
  EXPECT_EQ(shell_.log, (std::vector<std::string>{"maximise", "title " + std::string(product::current().name)}));
  EXPECT_EQ(gui_->app->frames_drawn, 2u);
  EXPECT_EQ(shell_.wait, std::chrono::milliseconds(200));
  EXPECT_TRUE(gui_->started);
}

TEST_F(Window, FontsBakedAgainOnlyPastTheThreshold) {
  const int before = shell_.textures_.uploads;
  // A 0.1 % larger window stays under the threshold, so nothing is uploaded.
  gui_->zoom(1600 * 1.001f, 992 * 1.001f, shell_.textures_);
  EXPECT_EQ(shell_.textures_.uploads, before);
  // Doubling both sides gives ratio 2 and exactly one new atlas upload.
  gui_->zoom(3200, 1984, shell_.textures_);
  EXPECT_EQ(shell_.textures_.uploads, before + 1);
  EXPECT_FLOAT_EQ(gui_->ratio, 2.0f);
  // The releases equal the uploads made before the change, meaning each earlier atlas texture was
  // released.
  EXPECT_EQ(shell_.textures_.releases, before);  // the old atlas texture let go
}

TEST_F(Window, QuitQuestionOnlyWithUnsavedChanges) {
  // The third Frame field drives a close request here; with no changes it is neither cancelled nor
  // questioned.
  frame(Frame{{}, 0, true});
  EXPECT_EQ(std::count(shell_.log.begin(), shell_.log.end(), "cancel close"), 0);
  EXPECT_FALSE(gui_->app->dialog);

  // A changed slider value is enough to count as unsaved.
  gui_->app->sound.current_sound.values[0] += 0.5;
  gui_->app->dialog = Dialog{Dialog::About{}};
  // Each close request replaces the open About box with the quit question and cancels the close,
  // so two requests give two cancels.
  for (int i = 0; i < 2; ++i) {
    frame(Frame{{}, 0, true});
    ASSERT_TRUE(gui_->app->dialog);
    auto* ask = std::get_if<Dialog::Ask>(&gui_->app->dialog->kind);
    ASSERT_TRUE(ask);
    EXPECT_EQ(ask->question, "There are unsaved changes. Exit without saving?");
    EXPECT_EQ(ask->ok_label, "Discard and exit");
    EXPECT_TRUE(std::holds_alternative<Then::Quit>(ask->then.what));
  }
  EXPECT_EQ(std::count(shell_.log.begin(), shell_.log.end(), "cancel close"), 2);
  EXPECT_EQ(std::count(shell_.log.begin(), shell_.log.end(), "close"), 0);

  // Yes sets the exit flag: the window closes, every frame until it has.
  gui_->app->exit = true;
  // Once exit is set, close is called on the frame with a request and again on the next frame
  // without one. No further cancel appears.
  frame(Frame{{}, 0, true});
  frame();
  EXPECT_EQ(std::count(shell_.log.begin(), shell_.log.end(), "close"), 2);
  EXPECT_EQ(std::count(shell_.log.begin(), shell_.log.end(), "cancel close"), 2);
}

TEST_F(Window, DropEndsARecordingTakeThenWaitsForWritersThenDropsTheApp) {
  std::vector<std::string> steps;
  App* app = gui_->app.get();
  gui_->ending.record_off = [&] { steps.push_back("record off"); };
  gui_->ending.pause = [&](std::chrono::milliseconds d) { steps.push_back("pause " + std::to_string(d.count())); };
  gui_->ending.collect_takes = [&] { steps.push_back("collect"); };
  Gui* g = gui_.get();
  // Records whether the Gui still holds the same App while it waits for the writers.
  gui_->ending.wait_writers = [&] { steps.push_back(g->app.get() == app ? "writers, app alive" : "writers"); };
  app->player->stats->recorder_state = player::RECORDER_RECORDING;
  gui_.reset();
  // While recording, shutdown calls record_off twice, pauses 150 ms, collects the takes and only
  // then waits for the writers. The App is still alive at that point.
  EXPECT_EQ(steps, (std::vector<std::string>{"record off", "record off", "pause 150", "collect",
                                             "writers, app alive"}));
}

TEST_F(Window, DropWithoutATakeOnlyWaitsForWriters) {
  std::vector<std::string> steps;
  gui_->ending.record_off = [&] { steps.push_back("record off"); };
  gui_->ending.wait_writers = [&] { steps.push_back("writers"); };
  // An armed but not recording state skips record_off, the pause and the collection.
  gui_->app->player->stats->recorder_state = player::RECORDER_ARMED;
  gui_.reset();
  EXPECT_EQ(steps, std::vector<std::string>{"writers"});
}

TEST_F(Window, BusyWhileWorkingAndCurveBoxKeepsKeysOver) {
  // A pending rebuild keeps the window busy; the player's own counters belong to its sound
  // thread, which may write them at any moment.
  gui_->app->sound.rebuild_at = gui_->app->now();
  gui_->app->dialog = Dialog{Dialog::Curve{}};
  frame();
  EXPECT_EQ(shell_.wait, std::chrono::milliseconds(33));
  EXPECT_TRUE(gui_->keys_over_box);
  gui_->app->sound.rebuild_at.reset();
  gui_->app->dialog.reset();
  // With no dialog and no rebuild, the next frame clears keys_over_box and shown_row.
  gui_->shown_row = 4;
  frame();
  EXPECT_FALSE(gui_->keys_over_box);
  EXPECT_FALSE(gui_->shown_row);
}

// The application's own work keeps the window drawing: a pending rebuild, a running render and
// a take being written each count; none of them, nothing moves.
TEST_F(Window, ActivityReadsTheApplication) {
  App& a = *gui_->app;
  EXPECT_FALSE(busy(gui_->activity()));
  a.sound.rebuild_at = a.now();
  EXPECT_TRUE(gui_->activity().rebuild);
  a.sound.rebuild_at.reset();
  // The render counts while its future sits in rendering; the other fields are left null or empty.
  std::promise<verra::Result<RenderDone>> render;
  a.rec.rendering = Rendering{render.get_future(), nullptr, nullptr, {}};
  EXPECT_TRUE(gui_->activity().render);
  a.rec.rendering.reset();
  std::promise<verra::Result<std::string>> writer;
  a.rec.take_writers.push_back(writer.get_future());
  EXPECT_TRUE(gui_->activity().writers);
  writer.set_value(std::string("done"));
  a.rec.take_writers.clear();
  EXPECT_FALSE(busy(gui_->activity()));
}

// A paste event in a frame goes into the open Save box at its cursor. " xy\n" loses its space and
// newline, giving "axyb" with the cursor after y.
TEST_F(Window, PasteGoesIntoTheNameBeingTyped) {
  Dialog::Save s;
  s.name = "ab";
  s.cursor = 1;
  gui_->app->dialog = Dialog{s};
  Event paste;
  paste.type = Event::Type::Paste;
  paste.text = " xy\n";
  frame(Frame{{paste}, 0, false});
  auto* got = std::get_if<Dialog::Save>(&gui_->app->dialog->kind);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->name, "axyb");
  EXPECT_EQ(got->cursor, 3u);
}

}  // namespace
}  // namespace fretverra::live::gui
