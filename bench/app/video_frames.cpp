// The video maker's costs: one frame of a 3-minute song of about 2,000 notes at the default
// tall size, a painter made with a blurred 24-megapixel JPEG, and that photo's note colour.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "app/video/draw/painter.h"
#include "app/video/hand/picture_colour.h"
#include "base/random.h"
#include "testing/picture_files.h"

namespace {

using namespace fretverra::video;

// Builds 2,000 notes at steps of 180 / 2000 = 0.09 s, each 0.1 to 1.099 s long, with keys 21 to
// 108, channels 0 to 15 and velocities 1 to 127. Seed 11 makes every call build the same song.
song::Song three_minutes() {
  verra::SplitMix64 rng(11);
  song::Song s;
  for (int i = 0; i < 2000; ++i) {
    const double start = 180.0 * i / 2000;
    const double length = 0.1 + static_cast<double>(rng.next_u64() % 1000) / 1000.0;
    s.notes.push_back({start, start + length, static_cast<uint8_t>(21 + rng.next_u64() % 88),
                       static_cast<uint8_t>(rng.next_u64() % 16),
                       static_cast<uint8_t>(1 + rng.next_u64() % 127)});
  }
  s.seconds = 181.0;
  s.part_channels = true;
  return s;
}

// The painter and the frame are built once, so each iteration times only `scene` at the next
// thirtieth of a second.
void BM_FrameTall(benchmark::State& state) {
  draw::Look look;
  look.title = "A song of three minutes";
  look.second_line = "Played on the bench";
  look.credit = "Made with FretVerra";
  const draw::Painter p = draw::Painter::make(three_minutes(), look).value();
  draw::Picture frame = draw::Picture::make(p.layout.width, p.layout.height, {0, 0, 0});
  double t = 0.0;
  for (auto _ : state) {
    p.scene(t, frame);
    benchmark::DoNotOptimize(frame.data.data());
    t += 1.0 / 30.0;
    // Past 181 s the time goes back to zero, so a long run keeps drawing moments inside the song.
    if (t > 181.0) t = 0.0;
  }
  // Iterations divided by 30 are seconds of video, so as a rate this is video seconds per second
  // of painting; for example, 60 frames a second gives 2.
  state.counters["real_time_x"] = benchmark::Counter(static_cast<double>(state.iterations()) / 30.0,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FrameTall)->Unit(benchmark::kMillisecond);

// A 6000 × 4000 photo of smooth colour, written once.
const std::filesystem::path& big_photo() {
  // The static lambda writes the photo on the first call only and registers its removal when the
  // process exits.
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() /
             ("verra-bench-photo-" + std::to_string(::getpid()) + ".jpg");
    fretverra::video::testing::write_jpeg(
        p, 6000, 4000,
        [](uint32_t x, uint32_t y) {
          // Each channel stays within a byte: 5999 / 24 = 249, 3999 / 16 = 249 and (5999 + 3999) /
          // 40 = 249.
          return std::array<uint8_t, 4>{static_cast<uint8_t>(x / 24), static_cast<uint8_t>(y / 16),
                                        static_cast<uint8_t>((x + y) / 40), 255};
        },
        {}, 90);
    std::atexit([] { std::filesystem::remove(big_photo()); });
    return p;
  }();
  return path;
}

// The painter is rebuilt from the photo on each iteration; argument 0 gives the tall layout and 1
// the landscape layout.
void BM_PainterBlurredPhoto(benchmark::State& state) {
  draw::Look look;
  look.picture = big_photo();
  look.picture_look = draw::PictureLook::Blurred;
  look.landscape = state.range(0) != 0;
  for (auto _ : state) {
    auto p = draw::Painter::make(three_minutes(), look);
    if (!p.ok()) state.SkipWithError(p.error().c_str());
    benchmark::DoNotOptimize(p);
  }
  // The process's peak resident memory so far: a 24-megapixel photo decoded whole would take
  // about 96 MB as RGBA on its own.
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // On Linux, ru_maxrss is given in kilobytes, so dividing by 1024 gives megabytes.
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_PainterBlurredPhoto)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PictureColour(benchmark::State& state) {
  for (auto _ : state) {
    // The photo is read from disk again on each iteration, so file decoding is part of the time.
    auto c = hand::picture_colour(big_photo());
    if (!c.ok()) state.SkipWithError(c.error().c_str());
    benchmark::DoNotOptimize(c);
  }
}
BENCHMARK(BM_PictureColour)->Unit(benchmark::kMillisecond);

}  // namespace
