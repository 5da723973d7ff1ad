// One pass of the window GUI over the main screen in the All view with every panel (the goal:
// under 2 ms of the window thread's processor time), headless: a silent application in a
// temporary home, the toolkit without a renderer; the frame's draw lists are built but not
// painted.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/gui/fonts.h"
#include "app/gui/gui.h"
#include "app/gui/tests/headless.h"
#include "bench/silent_app.h"

namespace {

using namespace fretverra::live;

void BM_MainScreenAllView(benchmark::State& state) {
  const auto made_home = bench_support::temporary_home("main-screen");
  if (!made_home) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path& home = *made_home;
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  for (int i = 0; i < ImGuiKey_COUNT; ++i) ImGui::GetIO().KeyMap[i] = i;  // keyboard navigation needs them
  {
    auto app = bench_support::silent_app(home);
    if (!app) {
      state.SkipWithError(app.error().c_str());
      ImGui::DestroyContext(ctx);
      return;
    }
    gui::testing::NullShell window;
    auto g = gui::Gui::create(std::move(*app), window.textures_);
    g->app->set_sliders(3);
    // The pointer over the Amp panel, so that its rows answer hovering.
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600, 992);
    io.DeltaTime = 1.0f / 30.0f;
    io.MousePos = ImVec2(300, 560);
    for (auto _ : state) {
      ImGui::NewFrame();
      g->update(window, gui::Frame{});
      ImGui::Render();
      benchmark::DoNotOptimize(ImGui::GetDrawData());
    }
    g.reset();
  }
  ImGui::DestroyContext(ctx);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
}
BENCHMARK(BM_MainScreenAllView)->Unit(benchmark::kMicrosecond);

}  // namespace
