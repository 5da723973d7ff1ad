// The window's costs: baking the font atlas at a pixel density (the goal: under 150 ms, within
// 4096 × 4096), and an idle window's processor time (the goal: under 0.5 % of one core): the
// window thread of the real program, run silent under the X display the bench is given
// (xvfb-run works); the sound thread's rendering is not the window's and is not counted.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/desktop/child.h"
#include "app/gui/fonts.h"

namespace {

void BM_AtlasBuild(benchmark::State& state) {
  const float ratio = static_cast<float>(state.range(0));
  ImGuiContext* ctx = ImGui::CreateContext();
  int w = 0, h = 0;
  for (auto _ : state) {
    fretverra::live::gui::set_up_fonts(*ImGui::GetIO().Fonts, ratio);
    unsigned char* pixels = nullptr;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    benchmark::DoNotOptimize(pixels);
  }
  state.counters["atlas_w"] = w;
  state.counters["atlas_h"] = h;
  ImGui::DestroyContext(ctx);
}
BENCHMARK(BM_AtlasBuild)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// utime + stime of a process's main thread (the window's), in clock ticks.
double cpu_ticks(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  double utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stod(field);
    if (i == 15) stime = std::stod(field);
  }
  return utime + stime;
}

void BM_IdleWindowCpu(benchmark::State& state) {
  const char* display = std::getenv("DISPLAY");
  const char* program = std::getenv("LOWVERRA_PROGRAM");
  if (!display || !*display || !program) {
    state.SkipWithError("needs DISPLAY and LOWVERRA_PROGRAM (the path of LowVerra)");
    return;
  }
  double percent = 0;
  for (auto _ : state) {
    fretverra::desktop::Child child({program, "--silent"}, false);
    if (!child.started()) {
      state.SkipWithError("LowVerra did not start");
      return;
    }
    const pid_t pid = child.release();
    std::this_thread::sleep_for(std::chrono::seconds(4));  // start-up settles
    const double t0 = cpu_ticks(pid);
    const auto w0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const double t1 = cpu_ticks(pid);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    percent = 100.0 * (t1 - t0) / static_cast<double>(::sysconf(_SC_CLK_TCK)) / wall;
    fretverra::desktop::Child stop({"kill", std::to_string(pid)}, false);
    stop.wait_for(std::chrono::seconds(5));
    std::vector<pid_t> left{pid};
    for (int i = 0; i < 100 && !left.empty(); ++i) {
      fretverra::desktop::reap_ended(left);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  state.counters["cpu_percent_of_a_core"] = percent;
}
BENCHMARK(BM_IdleWindowCpu)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
