// The compare subcommand's costs: the clip engine's block in the middle of a crossfade, a
// 240 × 60 redraw (styled lines, cell grid and the changed-cell bytes), a version switch from
// the key's bytes to the cell the sound thread reads (its first new sample follows within one
// 1024-frame block), and loading three 5-minute 44.1 kHz FLAC versions at 48 kHz with the
// A-weighting and matching alone as a second case.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "app/audio/decode.h"
#include "app/audio/flac_writer.h"
#include "app/cli/compare_app.h"
#include "app/cli/compare_inputs.h"
#include "app/cli/screen.h"
#include "testing/note_signal.h"

namespace {

namespace fs = std::filesystem;
using fretverra::compare::App;

constexpr double RATE = 48000.0;

std::vector<fretverra::clips::Clip> music(std::size_t count, std::size_t frames, double rate) {
  std::vector<fretverra::clips::Clip> out;
  for (std::size_t k = 0; k < count; ++k) {
    auto s = verra::testing::note_signal(frames, rate, 11 + k, 0.1 + 0.1 * double(k), 0.5, 0.99995);
    out.push_back({std::move(s.left), std::move(s.right), static_cast<uint32_t>(rate)});
  }
  return out;
}

void BM_ProcessMidCrossfade(benchmark::State& state) {
  fretverra::clips::ClipControl control;
  control.length = 10 * 48000;
  control.gap = 24000;
  fretverra::clips::ClipEngine engine(music(3, control.length, RATE), control);
  std::vector<float> l(1024), r(1024);
  uint64_t n = 0;
  for (auto _ : state) {
    control.selected->store(++n % 3);  // every block starts a 480-frame fade
    engine.process(l, r);
    benchmark::DoNotOptimize(l.data());
  }
}
BENCHMARK(BM_ProcessMidCrossfade)->Unit(benchmark::kMicrosecond);

void fill(App& app) {
  for (const char* name : {"song", "other"}) {
    fretverra::compare::Set s{name, {}, std::nullopt};
    for (int v = 1; v <= 4; ++v)
      s.versions.push_back({std::to_string(v) + " take", fs::path("renders") / (std::string(name) + ".wav")});
    app.sets.push_back(s);
  }
  app.output_name = "Null Output";
  app.control.length = 5 * 60 * 48000;
  app.control.gap = 24000;
  for (int v = 0; v < 4; ++v) {
    std::vector<float> o(600);
    for (std::size_t i = 0; i < o.size(); ++i) o[i] = float(0.1 + 0.5 * std::abs(std::sin(0.05 * double(i + 7 * v))));
    app.outlines.push_back(o);
  }
  app.gains_db = {1.5, -0.3, 0.0, 2.2};
}

void BM_Redraw240x60(benchmark::State& state) {
  App app;
  fill(app);
  fretverra::term::Grid shown;
  uint64_t head = 0;
  for (auto _ : state) {
    head += 2400;  // the play head moves between frames, as it does at 20 frames a second
    const auto drawn = fretverra::compare::draw(app, 240, head % app.control.length);
    auto next = fretverra::term::Grid::of(drawn.lines, 240, 60);
    auto bytes = fretverra::term::changes(shown, next);
    benchmark::DoNotOptimize(bytes.data());
    shown = std::move(next);
  }
}
BENCHMARK(BM_Redraw240x60)->Unit(benchmark::kMicrosecond);

// The key's bytes decoded, dispatched (the cell store), and the screen redrawn; then the
// block in which the clip engine takes the new version.
void BM_VersionSwitch(benchmark::State& state) {
  App app;
  fill(app);
  fretverra::clips::ClipEngine engine(music(4, 48000 * 10, RATE), app.control);
  app.control.length = 48000 * 10;
  fretverra::term::Decoder decoder;
  std::vector<fretverra::term::Event> events;
  fretverra::term::Grid shown;
  std::vector<float> l(1024), r(1024);
  const uint8_t keys[2] = {'1', '2'};
  uint64_t n = 0;
  for (auto _ : state) {
    events.clear();
    decoder.feed(std::span<const uint8_t>(&keys[++n % 2], 1), events);
    for (const auto& e : events) app.key(std::get<fretverra::term::Key>(e));
    const auto drawn = fretverra::compare::draw(app, 100, app.position());
    auto next = fretverra::term::Grid::of(drawn.lines, 100, 30);
    auto bytes = fretverra::term::changes(shown, next);
    benchmark::DoNotOptimize(bytes.data());
    shown = std::move(next);
    engine.process(l, r);
    benchmark::DoNotOptimize(l.data());
  }
  state.counters["block_ms"] = 1024.0 / RATE * 1000.0;
}
BENCHMARK(BM_VersionSwitch)->Unit(benchmark::kMicrosecond);

// Three 5-minute versions as 16-bit FLAC at 44.1 kHz, written once.
const fretverra::compare::Set& flac_set() {
  static const fretverra::compare::Set set = [] {
    const fs::path dir = fs::temp_directory_path() / ("verra-bench-compare-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fretverra::compare::Set s{"song", {}, std::nullopt};
    auto clips = music(3, 5 * 60 * 44100, 44100.0);
    for (std::size_t k = 0; k < clips.size(); ++k) {
      const fs::path p = dir / ("song_" + std::to_string(k + 1) + "_take.flac");
      if (!fretverra::write_flac(p, clips[k].left, clips[k].right, 44100, 16)) std::abort();
      s.versions.push_back({std::to_string(k + 1) + " take", p});
    }
    return s;
  }();
  return set;
}

// Decoding and converting one of them alone.
void BM_DecodeOneFiveMinuteFlac(benchmark::State& state) {
  const auto& set = flac_set();
  for (auto _ : state) {
    auto d = fretverra_core::audio::decode(set.versions[0].path);
    state.PauseTiming();
    auto c = fretverra_core::audio::resample(*d, RATE);
    state.ResumeTiming();
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_DecodeOneFiveMinuteFlac)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadThreeFiveMinuteFlacs(benchmark::State& state) {
  const auto& set = flac_set();
  for (auto _ : state) {
    auto loaded = fretverra::compare::load(set, RATE, true);
    if (!loaded) state.SkipWithError(loaded.error().c_str());
    benchmark::DoNotOptimize(loaded);
  }
}

void BM_MatchThreeFiveMinuteClips(benchmark::State& state) {
  // Matching scales the clips in place; matching them again costs the same.
  auto clips = music(3, 5 * 60 * 48000, RATE);
  for (auto _ : state) {
    fretverra::compare::match_levels(clips, RATE);
    benchmark::DoNotOptimize(clips.data());
  }
}

void BM_AWeightedFiveMinutes(benchmark::State& state) {
  const auto clips = music(1, 5 * 60 * 48000, RATE);
  for (auto _ : state) benchmark::DoNotOptimize(fretverra::clips::a_weighted_db(clips[0], RATE));
}
BENCHMARK(BM_AWeightedFiveMinutes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_MatchThreeFiveMinuteClips)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadThreeFiveMinuteFlacs)->Unit(benchmark::kMillisecond)->Iterations(3);

// The FLAC files go when the program ends.
struct RemoveFiles {
  ~RemoveFiles() {
    std::error_code ec;
    fs::remove_all(fs::temp_directory_path() / ("verra-bench-compare-" + std::to_string(::getpid())), ec);
  }
} remove_files;

}  // namespace
