// The boxes' costs: one window frame with the Compare box open over two presets that differ in
// 40 sliders (the goal: under 3 ms of processor time), and the Make video box's thumbnail of a
// 24-megapixel JPEG (the goal: under 0.5 s).
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <unistd.h>

#include <filesystem>

#include "app/core/app.h"
#include "app/gui/gui.h"
#include "app/gui/tests/headless.h"
#include "app/live/labels.h"
#include "app/video/hand/thumb.h"
#include "app/video/imaging_files.h"
#include "bench/silent_app.h"
#include "engine/params_table.h"
#include "testing/picture_files.h"

namespace {

namespace gui = fretverra::live::gui;
using fretverra::live::App;

// Builds a folder in the system temp directory whose name ends in this process's id, so two
// benchmark runs at once get separate folders; create_directories leaves an existing folder as it
// is.
std::filesystem::path scratch(const char* name) {
  auto p = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(p);
  return p;
}

void BM_CompareFrame(benchmark::State& state) {
  const auto home = scratch("bench-dialogs");
  ::setenv("HOME", home.c_str(), 1);
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::GetIO().DisplaySize = ImVec2(1600, 992);
  ImGui::GetIO().DeltaTime = 1.0f / 30.0f;
  // Maps each key index to itself.
  for (int i = 0; i < ImGuiKey_COUNT; ++i) ImGui::GetIO().KeyMap[i] = i;
  auto made = bench_support::silent_app(home);
  if (!made) {
    state.SkipWithError(made.error().c_str());
    ImGui::DestroyContext(ctx);
    return;
  }
  gui::testing::NullShell shell;
  auto g = gui::Gui::create(std::move(*made), shell.textures_);
  App& app = *g->app;
  fretverra::live::Compare c;
  c.your_name = "Mine";
  c.their_name = "Theirs";
  c.yours = app.sound.current_sound;
  c.theirs = app.sound.current_sound;
  // Takes up to 40 visible keys. Keys with no panel, or whose range is empty or reversed (max not
  // above min), are skipped.
  for (std::string_view key : app.visible(3)) {
    if (c.rows.size() == 40) break;
    const auto panel = fretverra::live::panel_of(key);
    const auto& row = fretverra_core::params::PARAMS[*fretverra_core::params::find_row(key)];
    if (!panel || !(row.max > row.min)) continue;
    // Puts their value at the opposite end of the range, so each row kept really differs: with min
    // 0 and max 1, a current 1 gives 0 and anything else gives 1.
    const double other = c.yours.get(key) == row.max ? row.min : row.max;
    // A key that refuses the value gets no row, so rows can come out below 40.
    if (!c.theirs.set(key, other)) continue;
    c.rows.emplace_back(*panel, key);
  }
  app.sound.compare = c;
  app.dialog = fretverra::live::Dialog{fretverra::live::Dialog::Compare{}};
  gui::Frame frame;
  // Each iteration is one whole frame: the frame is begun, the GUI is updated and the draw data is
  // built.
  for (auto _ : state) {
    ImGui::NewFrame();
    g->update(shell, frame);
    ImGui::Render();
    benchmark::DoNotOptimize(ImGui::GetDrawData());
  }
  state.counters["rows"] = static_cast<double>(c.rows.size());
  // The GUI is released before the ImGui context it drew into is destroyed.
  g.reset();
  ImGui::DestroyContext(ctx);
  std::filesystem::remove_all(home);
}
BENCHMARK(BM_CompareFrame)->Unit(benchmark::kMillisecond);

void BM_Thumbnail24MP(benchmark::State& state) {
  const auto folder = scratch("bench-thumb");
  const auto photo = folder / "photo.jpg";
  fretverra::video::testing::write_jpeg(photo, 6000, 4000, [](uint32_t x, uint32_t y) {
    // The uint8_t casts wrap around: x = 40 gives 280, which is stored as 24.
    return std::array<uint8_t, 4>{static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 3),
                                  static_cast<uint8_t>((x ^ y) & 0xFF), 255};
  });
  for (auto _ : state) {
    auto t = fretverra::video::hand::make_thumb(fretverra::video::system_imaging(), photo, true,
                                               fretverra::video::draw::ThemeName::Verra);
    if (!t) {
      state.SkipWithError(t.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(t->work.data());
  }
  std::filesystem::remove_all(folder);
}
// Wall-clock time is reported rather than this thread's CPU time.
BENCHMARK(BM_Thumbnail24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
