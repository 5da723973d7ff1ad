// The plug-in's editor: the time from createView to the first painted frame (the application
// already built; goal under 200 ms), which needs an X server with GLX (run it under xvfb-run),
// and the processor time of one GUI pass at 1600 × 938 in the All view with the change detection
// and without OpenGL (goal under 2.5 ms).
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cstdlib>
#include <filesystem>

#include "app/gui/gui.h"
#include "app/gui/tests/headless.h"
#include "bench/percentile.h"
#include "plugin/editor.h"
#include "plugin/factory.h"
#include "plugin/plugin.h"
// The X header last: its macros would clash with the names above.
#include <X11/Xlib.h>

namespace {

using namespace fretverra_vst;

Plugin* plugin() {
  static Plugin* p = [] {
    set_product();
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / "lowverra-editor-bench";
    std::filesystem::create_directories(home);
    setenv("FRETVERRA_HOME", home.c_str(), 1);
    auto* made = new Plugin();
    (void)made->ensure();
    return made;
  }();
  return p;
}

void BM_EditorOpen(benchmark::State& state) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    state.SkipWithError("no X display");
    return;
  }
  const ::Window parent = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1200, 704, 0, 0, 0);
  XMapWindow(d, parent);
  XSync(d, False);
  Plugin* p = plugin();
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the host's window id as attached takes it
  void* as_parent = reinterpret_cast<void*>(static_cast<std::uintptr_t>(parent));
  for (auto _ : state) {
    auto* v = static_cast<view::View*>(p->createView("editor"));
    if (!v || v->attached(as_parent, vst::kPlatformTypeX11EmbedWindowID) != vst::kResultOk) {
      state.SkipWithError("the editor did not open");
      break;
    }
    v->draw_now();
    XSync(d, False);
    state.PauseTiming();
    v->removed();
    v->release();
    state.ResumeTiming();
  }
  XDestroyWindow(d, parent);
  XCloseDisplay(d);
}
BENCHMARK(BM_EditorOpen)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_EditorPass(benchmark::State& state) {
  Plugin* p = plugin();
  namespace gui = fretverra::live::gui;
  {
    // The All view: every panel drawn.
    std::lock_guard<std::mutex> lock(p->kept->lock);
    if (p->kept->kept && p->kept->kept->hosted.app) p->kept->kept->hosted.app->set_sliders(3);
  }
  ImGuiContext* ctx = ImGui::CreateContext();
  {
    gui::testing::NullShell shell;
    auto g = gui::Gui::create(nullptr, shell.textures_);
    ImGuiIO& io = ImGui::GetIO();
    for (int i = 0; i < ImGuiKey_COUNT; ++i) io.KeyMap[i] = i;
    for (auto _ : state) {
      const double start = verra::bench::thread_cpu_us();
      gui::Frame frame;
      const view::Pass pass = view::gui_pass(*p->kept, *g, shell, frame, 1600, 938, 1.0 / 30,
                                             [](ImGuiIO& in) { in.MousePos = ImVec2(300, 560); });
      if (!pass.drawn) {
        state.SkipWithError("no application");
        break;
      }
      benchmark::DoNotOptimize(ImGui::GetDrawData());
      state.SetIterationTime((verra::bench::thread_cpu_us() - start) * 1e-6);
    }
  }
  ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_EditorPass)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
