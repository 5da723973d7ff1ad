// A Gui around a silent application in a temporary home, with a renderer-less toolkit context,
// a fake desktop, and every action the keys and boxes hand over recorded instead of run.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/gui/gui.h"
#include "app/gui/tests/headless.h"

namespace fretverra::live::gui::testing {

class FakeDesktop final : public desktop::Desktop {
 public:
  verra::Status copy(const std::string& text) override {
    copied.push_back(text);
    if (fail) return verra::err(*fail);
    return {};
  }
  verra::Status open(const std::string& target) override {
    opened.push_back(target);
    if (fail) return verra::err(*fail);
    return {};
  }
  verra::Status show_in_folder(const std::string& path) override {
    shown.push_back(path);
    if (fail) return verra::err(*fail);
    return {};
  }
  std::vector<std::string> copied, opened, shown;
  std::optional<std::string> fail;
};

class GuiApp : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(std::filesystem::path(VERRA_BINARY_DIR) / "gui_test_tmp");
    std::string pattern = std::string(VERRA_BINARY_DIR) + "/gui_test_tmp/boxes-XXXXXX";
    ASSERT_TRUE(::mkdtemp(pattern.data()));
    home_ = pattern;
    old_home_ = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", home_.c_str(), 1);
    LiveArgs args;
    args.settings = home_ / "cfg/settings.json";
    args.home = home_ / "data";
    args.osc_in = 0;
    args.silent = true;
    Platform p;
    p.clock = [this] { return clock_; };
    p.cpu_seconds = [] { return 0.0; };
    p.midi_out_ports = [] { return std::vector<std::string>{}; };
    p.desktop = desktop_;
    auto made = App::create(args, p);
    ASSERT_TRUE(made) << made.error();
    gui_ = Gui::create(std::move(*made), context_.textures);
    gui_->run = [this](const Action& a) { actions_.push_back(a); };
  }
  void TearDown() override {
    gui_.reset();
    if (old_home_) ::setenv("HOME", old_home_->c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  App& app() { return *gui_->app; }
  void key(Key k, std::uint8_t mods = 0) { gui_->key(k, mods); }
  // The actions recorded since the last call.
  std::vector<Action> taken() {
    auto out = std::move(actions_);
    actions_.clear();
    return out;
  }

  // One toolkit frame that draws the open box, the pointer at (x, y), the button down or up.
  void box_frame(float x = -1, float y = -1, bool down = false, float height = 992.0f) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600, height);
    io.DeltaTime = 1.0f / 30.0f;
    io.MousePos = x < 0 ? ImVec2(-FLT_MAX, -FLT_MAX) : ImVec2(x, y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    gui_->dialog();
    ImGui::Render();
  }
  // A click: the pointer moves there, is pressed in the next frame and released in the one after.
  void click(float x, float y) {
    box_frame(x - 1, y - 1, false);
    box_frame(x, y, false);
    box_frame(x, y, true);
    box_frame(x, y, false);
  }

  Headless context_{1.0f, true};
  std::shared_ptr<FakeDesktop> desktop_ = std::make_shared<FakeDesktop>();
  std::unique_ptr<Gui> gui_;
  std::vector<Action> actions_;
  Instant clock_ = std::chrono::steady_clock::time_point(std::chrono::hours(1));
  std::filesystem::path home_;
  std::optional<std::string> old_home_;
};

}  // namespace fretverra::live::gui::testing
