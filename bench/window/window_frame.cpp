// A whole frame of the window program at the design's 1600 × 992 pixels (the goal: under 6 ms):
// the program's own shell with its OpenGL 3 context, a silent application in a temporary home
// in the All view with every panel, and each frame's input step, GUI update, drawing with
// Mesa's software renderer (llvmpipe) and buffer swap, finished before the next. The painter
// draws again only what changed since the last frame (on the steady screen: the meters and load
// figures); the Whole case draws every frame whole into the kept picture, as after a resize or a
// change of view, and the Direct case draws every frame whole straight into the window, keeping
// no picture (the painter's way before it kept one). The Playing cases press a key of the
// on-screen keyboard every fourth frame: keys light and darken, the meters move. It needs an X
// display; run it as
//   xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_window_frame
#include <benchmark/benchmark.h>
#include <time.h>

#define GLFW_INCLUDE_NONE
#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <imgui.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>

#include "app/core/app.h"
#include "bench/silent_app.h"
#include "window/shell/painter.h"
#include "window/shell/shell.h"

namespace {

using namespace fretverra::live;

enum class Mode { Damage, Whole, Direct };

void frames(benchmark::State& state, Mode mode, bool playing) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    state.SkipWithError("needs an X display (run it under xvfb-run)");
    return;
  }
  // Mesa's software renderer, unless the caller chose another.
  ::setenv("LIBGL_ALWAYS_SOFTWARE", "1", 0);
  ::setenv("GALLIUM_DRIVER", "llvmpipe", 0);
  const auto made_home = bench_support::temporary_home("window-frame");
  if (!made_home) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path& home = *made_home;
  {
    auto app = bench_support::silent_app(home);
    if (!app) {
      state.SkipWithError(app.error().c_str());
      std::filesystem::remove_all(home);
      return;
    }
    auto opened = fretverra::window::Window::open(std::move(*app), 1600, 992);
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      std::filesystem::remove_all(home);
      return;
    }
    fretverra::window::Window& window = **opened;
    window.gui().app->set_sliders(3);
    // The first frames bake the fonts and ask for the window to be maximised; the bench keeps
    // the design's size.
    for (int i = 0; i < 5; ++i) {
      glfwPollEvents();
      window.frame(true);
    }
    glfwSetWindowSize(window.handle(), 1600, 992);
    for (int i = 0; i < 5; ++i) {
      glfwPollEvents();
      window.frame(true);
    }
    glFinish();
    window.painter().whole_frames = mode == Mode::Whole;
    window.painter().keep_picture = mode != Mode::Direct;
    // The whole process's processor time per frame: the window thread, the software renderer's
    // threads (the fill work) and the silent sound thread; the machine's load inflates it far
    // less than the wall time.
    const auto process_cpu = [] {
      timespec t{};
      ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
      return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) * 1e-6;
    };
    const double cpu_before = process_cpu();
    double pixels = 0.0, partly = 0.0;
    std::size_t frame = 0;
    for (auto _ : state) {
      // Playing: every fourth frame the on-screen keyboard presses the next key of a phrase
      // (the last one lets go), so keys light and darken and the meters move.
      if (playing && frame++ % 4 == 0) {
        static constexpr std::uint8_t kPhrase[] = {40, 43, 45, 47, 50, 52};
        window.gui().app->hold_key_at(true, kPhrase[(frame / 4) % std::size(kPhrase)], 100);
      }
      glfwPollEvents();
      window.frame(true);
      glFinish();
      const fretverra::window::Painter::Drawn d = window.painter().drawn();
      pixels += static_cast<double>(d.pixels);
      partly += d.whole ? 0.0 : 1.0;
    }
    const auto n = static_cast<double>(state.iterations());
    state.counters["process_cpu_ms"] = benchmark::Counter((process_cpu() - cpu_before) / n);
    // The pixels drawn again per frame, and the share of frames drawn in part.
    state.counters["drawn_px"] = benchmark::Counter(pixels / n);
    state.counters["partial"] = benchmark::Counter(partly / n);
    if (const ImDrawData* drawn = ImGui::GetDrawData()) {
      state.counters["vertices"] = drawn->TotalVtxCount;
      state.counters["indices"] = drawn->TotalIdxCount;
    }
    int fw = 0, fh = 0;
    glfwGetFramebufferSize(window.handle(), &fw, &fh);
    state.counters["width"] = fw;
    state.counters["height"] = fh;
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    state.SetLabel(renderer ? renderer : "unknown renderer");
  }
  std::filesystem::remove_all(home);
}
void BM_WindowFrame(benchmark::State& state) { frames(state, Mode::Damage, false); }
void BM_WindowFrameWhole(benchmark::State& state) { frames(state, Mode::Whole, false); }
void BM_WindowFrameDirect(benchmark::State& state) { frames(state, Mode::Direct, false); }
void BM_WindowFramePlaying(benchmark::State& state) { frames(state, Mode::Damage, true); }
void BM_WindowFramePlayingDirect(benchmark::State& state) { frames(state, Mode::Direct, true); }
BENCHMARK(BM_WindowFrame)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowFrameWhole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowFrameDirect)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowFramePlaying)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WindowFramePlayingDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
