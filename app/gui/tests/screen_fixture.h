// A Gui over a silent application in a temporary home, driven by scripted pointer frames; the
// screen's actions are kept instead of run, and each frame's painted texts are recorded.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "app/gui/gui.h"
#include "app/gui/paint_record.h"
#include "app/gui/tests/headless.h"

namespace fretverra::live::gui::testing {

class Screen : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }
  void start(bool host) {
    gui_.reset();
    std::filesystem::create_directories(std::filesystem::path(VERRA_BINARY_DIR) / "gui_test_tmp");
    std::string pattern = std::string(VERRA_BINARY_DIR) + "/gui_test_tmp/screen-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    if (!t_.empty()) std::filesystem::remove_all(t_);
    t_ = pattern;
    if (!old_home_) old_home_ = std::getenv("HOME") ? std::string(std::getenv("HOME")) : std::string();
    ::setenv("HOME", t_.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    LiveArgs args;
    args.settings = t_ / "cfg/settings.json";
    args.home = t_ / "data";
    args.osc_in = 0;
    args.silent = true;
    if (host) {
      args.silent = false;
      args.host_rate = 48000;
    }
    Platform p;
    p.clock = [] { return std::chrono::steady_clock::now(); };
    p.cpu_seconds = [] { return 0.0; };
    p.midi_out_ports = [] { return std::vector<std::string>{}; };
    auto app = App::create(args, p);
    ASSERT_TRUE(app) << app.error();
    gui_ = Gui::create(std::move(*app), shell_.textures_);
    gui_->run = [this](const Action& a) { seen_.push_back(a); };
  }
  void TearDown() override {
    record_paint(nullptr);
    gui_.reset();
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(t_, ec);
  }
  App& app() { return *gui_->app; }

  // One frame with the pointer at (x, y), the primary button down or up, the modifiers and
  // the wheel; its texts land in `texts`.
  void frame(float x, float y, bool down, std::uint8_t mods = 0, float wheel = 0) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600, 992);
    io.DeltaTime = 1.0f / 30.0f;
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    Frame f;
    f.mods = mods;
    if (down != was_down_) {
      Event e;
      e.type = Event::Type::Button;
      e.press = down;
      f.events.push_back(e);
    }
    if (wheel != 0) {
      Event e;
      e.type = Event::Type::Wheel;
      e.dy = wheel;
      f.events.push_back(e);
    }
    was_down_ = down;
    record_paint(&texts);
    ImGui::NewFrame();
    gui_->update(shell_, f);
    ImGui::Render();
    record_paint(nullptr);
  }
  void still() { frame(-100, -100, false); }
  // Hover, press and release at (x, y): the actions of those frames.
  std::vector<Action> click(float x, float y, std::uint8_t mods = 0) {
    seen_.clear();
    frame(x, y, false, mods);
    frame(x, y, true, mods);
    frame(x, y, false, mods);
    return seen_;
  }
  std::vector<Action> wheel(float x, float y, float notches, std::uint8_t mods = 0) {
    seen_.clear();
    frame(x, y, false, mods);
    frame(x, y, false, mods, notches);
    return seen_;
  }
  const PaintedText& text(std::string_view t) {
    const PaintedText* p = texts.find(t);
    if (!p) {
      ADD_FAILURE() << "no text " << t;
      static PaintedText none;
      return none;
    }
    return *p;
  }
  static float cx(const PaintedText& t) { return (t.left + t.right) / 2; }
  static float cy(const PaintedText& t) { return (t.top + t.bottom) / 2; }

  Headless context_{1.0f, false};
  std::filesystem::path t_;
  std::optional<std::string> old_home_;
  NullShell shell_;
  std::unique_ptr<Gui> gui_;
  std::vector<Action> seen_;  // the actions the screen handed over
  PaintRecord texts;
  bool was_down_ = false;
};

inline Action act(Action::Kind k) { return Action::of(k); }
inline Action act(Action::Kind k, std::size_t n) { return Action::with_number(k, n); }

}  // namespace fretverra::live::gui::testing
