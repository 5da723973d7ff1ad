// The whole-file commands end to end, through the command's own function with the file written
// or read: the render of a three-minute bass line with the default sound, the demo song with the
// valve amplifier ("Freight Train"), and the loudness of a ten-minute 24-bit stereo file at
// 48 kHz as WAV and as FLAC. "x_real_time" (renders) and "x_realtime" (loudness) are seconds of
// audio per second of wall time, engine build and file writing included; "peak_MB" the most
// memory the process held during the timed runs (the high-water mark is reset before them where
// the system allows it), "base_MB" what it held just before.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/audio/audio_file.h"
#include "app/cli/loudness.h"
#include "app/cli/render.h"
#include "app/product.h"
#include "base/files.h"
#include "bench/repository.h"
#include "testing/music_noise.h"
#include "testing/smf_builder.h"

namespace {

namespace fs = std::filesystem;

// A scratch folder for the benchmark's files, removed at exit.
const fs::path& scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("lowverra-bench-" + std::to_string(::getpid()));
    fs::create_directories(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(fs::temp_directory_path() / ("lowverra-bench-" + std::to_string(::getpid())),
                     ec);
    });
    return d;
  }();
  return dir;
}

// A memory figure of /proc/self/status in MB ("VmHWM:" the high-water mark, "VmRSS:" the
// present size); 0 when unknown.
double status_mb(const std::string& key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::strtod(line.c_str() + key.size(), nullptr) / 1024.0;
  }
  return 0.0;
}
double high_water_mb() { return status_mb("VmHWM:"); }
double resident_mb() { return status_mb("VmRSS:"); }
// Resets the high-water mark to the present size (Linux: "5" to clear_refs).
void reset_high_water() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// A single-voice bass line of `seconds`: eighth notes at 120 beats a minute over a walking
// pattern, each held for most of its length, velocities varying.
fs::path bass_line(double seconds) {
  fs::path p = scratch() / "bass-line.mid";
  if (fs::exists(p)) return p;
  verra::testing::TrackBuilder t;
  const int notes = static_cast<int>(seconds * 4.0);
  static constexpr std::uint8_t PATTERN[16] = {28, 28, 31, 33, 35, 33, 31, 28,
                                               33, 33, 36, 38, 40, 38, 36, 31};
  for (int i = 0; i < notes; ++i) {
    const std::uint8_t key = PATTERN[i % 16];
    const auto vel = static_cast<std::uint8_t>(80 + (i * 7) % 40);
    t.note_on(i == 0 ? 0 : 40, 0, key, vel).note_off(200, 0, key);
  }
  t.end();
  const auto b = verra::testing::SmfBuilder(0, 1, 480).track(t).bytes();
  if (verra::write_file_atomic(p, std::string(b.begin(), b.end()))) std::abort();
  return p;
}

void run_render_bench(benchmark::State& state, const fs::path& input, const char* preset) {
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  const fs::path out = scratch() / "render-out.wav";
  std::FILE* err = std::fopen("/dev/null", "w");
  double audio_seconds = 0.0, wall_seconds = 0.0;
  const double base = resident_mb();
  reset_high_water();
  for (auto _ : state) {
    fretverra::RenderArgs args;
    args.input = input;
    args.output = out;
    args.sound.preset = preset;
    const auto start = std::chrono::steady_clock::now();
    auto outcome = fretverra::run_render(std::move(args), err);
    wall_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (outcome) return state.SkipWithError(outcome->message.c_str());
    // 32-bit float WAV with the extensible header: 68 bytes, then 8 bytes a frame.
    audio_seconds += static_cast<double>(fs::file_size(out) - 68) / 8.0 / 48000.0;
  }
  std::fclose(err);
  const double frames = audio_seconds / static_cast<double>(state.iterations()) * 48000.0;
  state.counters["audio_s"] = audio_seconds / static_cast<double>(state.iterations());
  state.counters["x_real_time"] = audio_seconds / wall_seconds;
  state.counters["base_MB"] = base;
  state.counters["peak_MB"] = high_water_mb();
  // The goal: at most 1.5 times the output's 32-bit samples plus 30 MB.
  state.counters["goal_MB"] = 1.5 * frames * 8.0 / (1024.0 * 1024.0) + 30.0;
}

void BM_RenderBassLine3Min(benchmark::State& state) {
  run_render_bench(state, bass_line(180.0), "default");
}
BENCHMARK(BM_RenderBassLine3Min)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RenderDemoFreightTrain(benchmark::State& state) {
  const auto demo = bench_support::demo_song();
  run_render_bench(state, demo, "Freight Train");
}
BENCHMARK(BM_RenderDemoFreightTrain)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Ten minutes of stereo music-like noise (decaying bursts with rests) at 48 kHz, 24 bits.
fs::path ten_minutes(bool flac) {
  fs::path p = scratch() / (flac ? "ten-minutes.flac" : "ten-minutes.wav");
  if (fs::exists(p)) return p;
  const auto a = verra::testing::music_noise(600 * 48000, 48000.0, 2026);
  if (!fretverra::write_audio(p, a.left, a.right, 48000, fretverra::Format::S24)) std::abort();
  return p;
}

void run_loudness_bench(benchmark::State& state, bool flac) {
  const fs::path file = ten_minutes(flac);
  std::FILE* out = std::fopen("/dev/null", "w");
  fretverra::LoudnessArgs args;
  args.files = {file};
  const double base = resident_mb();
  reset_high_water();
  for (auto _ : state) {
    if (auto failed = fretverra::measure_loudness(args, out, out)) {
      return state.SkipWithError(failed->message.c_str());
    }
  }
  std::fclose(out);
  state.counters["x_realtime"] =
      benchmark::Counter(600.0, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["base_MB"] = base;
  state.counters["peak_MB"] = high_water_mb();
}

void BM_LoudnessWav24Stereo10Min(benchmark::State& state) { run_loudness_bench(state, false); }
BENCHMARK(BM_LoudnessWav24Stereo10Min)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoudnessFlac24Stereo10Min(benchmark::State& state) { run_loudness_bench(state, true); }
BENCHMARK(BM_LoudnessFlac24Stereo10Min)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
