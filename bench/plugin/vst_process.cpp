// The plug-in's audio path and its editor-frame duty:
//  - process of one 128-frame block at 48 kHz while the default sound holds a four-note chord,
//    with counters p50, p99 and max in microseconds (goal: p99 under 250 us);
//  - the sound text and its change mark (Hosted::piano with told_of), run once per editor
//    frame (goal: under 200 us);
//  - a rebuild for a change of the host's rate (44100 <-> 48000 Hz).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "bench/percentile.h"
#include "plugin/factory.h"
#include "plugin/plugin.h"
#include "plugin/sound_text.h"
#include "plugin/tests/stereo_block.h"

namespace {

namespace v = fretverra_vst::vst;
using verra::bench::percentile;

class Chord final : public v::IEventList {
 public:
  v::tresult queryInterface(const v::TUID, void** obj) override {
    *obj = nullptr;
    return v::kNoInterface;
  }
  v::uint32 addRef() override { return 1; }
  v::uint32 release() override { return 1; }
  v::int32 getEventCount() override { return 4; }
  v::tresult getEvent(v::int32 i, v::Event& e) override {
    e = v::Event{};
    e.type = v::Event::kNoteOnEvent;
    e.noteOn.pitch = v::int16(40 + 7 * i / 2 + (i == 3 ? 1 : 0));
    e.noteOn.velocity = 0.7f;
    return v::kResultOk;
  }
  v::tresult addEvent(v::Event&) override { return v::kResultFalse; }
};

fretverra_vst::Plugin* made(double rate) {
  fretverra_vst::set_product();
  const auto home = std::filesystem::temp_directory_path() / "lowverra-vst-bench";
  std::filesystem::create_directories(home);
  setenv("FRETVERRA_HOME", home.c_str(), 1);
  setenv("FRETVERRA_NO_RT", "1", 1);
  auto* p = new fretverra_vst::Plugin();
  v::ProcessSetup s{0, v::kSample32, 128, rate};
  if (p->setupProcessing(s) != v::kResultOk) std::abort();
  return p;
}

void release(fretverra_vst::Plugin* p) {
  static_cast<v::IComponent*>(p)->terminate();
  static_cast<v::IComponent*>(p)->release();
}

void BM_process_chord_128(benchmark::State& state) {
  fretverra_vst::Plugin* p = made(48000.0);
  fretverra_vst::testing::StereoBlock<float> block(128);
  v::ProcessData& d = block.data;
  Chord chord;
  d.inputEvents = &chord;
  p->process(d);
  d.inputEvents = nullptr;
  for (int i = 0; i < 40; ++i) p->process(d);  // the notes sound before timing starts
  // Wall time, and the thread's own CPU time, which a busy machine's preemptions leave out.
  std::vector<double> us, cpu_us;
  for (auto _ : state) {
    const double c0 = verra::bench::thread_cpu_us();
    const auto t0 = std::chrono::steady_clock::now();
    p->process(d);
    const auto t1 = std::chrono::steady_clock::now();
    cpu_us.push_back(verra::bench::thread_cpu_us() - c0);
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    benchmark::DoNotOptimize(block.left.data());
  }
  state.counters["p50_us"] = percentile(us, 0.50);
  state.counters["p99_us"] = percentile(us, 0.99);
  state.counters["max_us"] = percentile(us, 1.0);
  state.counters["cpu_p50_us"] = percentile(cpu_us, 0.50);
  state.counters["cpu_p99_us"] = percentile(cpu_us, 0.99);
  state.counters["cpu_max_us"] = percentile(cpu_us, 1.0);
  release(p);
}
BENCHMARK(BM_process_chord_128)->Iterations(3000)->Unit(benchmark::kMicrosecond);

void BM_piano_told_of(benchmark::State& state) {
  fretverra_vst::Plugin* p = made(48000.0);
  auto& kept = *p->kept->kept;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fretverra_vst::told_of(kept.hosted.piano()));
  }
  release(p);
}
BENCHMARK(BM_piano_told_of)->Unit(benchmark::kMicrosecond);

void BM_rate_change_rebuild(benchmark::State& state) {
  fretverra_vst::Plugin* p = made(48000.0);
  bool low = true;
  for (auto _ : state) {
    v::ProcessSetup s{0, v::kSample32, 128, low ? 44100.0 : 48000.0};
    low = !low;
    if (p->setupProcessing(s) != v::kResultOk) std::abort();
  }
  release(p);
}
BENCHMARK(BM_rate_change_rebuild)->Iterations(4)->Unit(benchmark::kMillisecond);

}  // namespace
