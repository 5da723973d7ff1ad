// The video's encoding: NV12 conversion of one tall picture, the encoder (x264 and AAC into an
// MP4) fed one second of pictures and sound at a time, and the index move of a large file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/video/draw/picture.h"
#include "app/video/make/encode.h"
#include "app/video/mf/writer.h"
#include "app/video/mp4/index_first.h"

namespace {

namespace fs = std::filesystem;
using namespace fretverra::video;

// Paints a dark background and 40 rounded boxes about 40 by 90 pixels with radius 6, placed from
// `seed` and the box index, so each seed gives a different but repeatable picture; for seed 1 and
// k = 0 the box sits at x = 97, y = 13, coloured {60, 150, 230}, and by k = 39 the colour has
// moved to {216, 111, 230}.
draw::Picture busy_picture(uint32_t w, uint32_t h, uint32_t seed) {
  draw::Picture p = draw::Picture::make(w, h, {20, 24, 30});
  for (uint32_t k = 0; k < 40; ++k) {
    const double x = double((seed * 97 + k * 131) % w);
    // Taking the row modulo h - 100 keeps each 90-row box at least 10 rows clear of the bottom, so
    // `h` must be above 100.
    const double y = double((seed * 13 + k * 71) % (h - 100));
    // The right edge is clamped to the last column, because x can be as large as w - 1.
    p.rounded(x, y, std::min(x + 40.0, double(w - 1)), y + 90.0, 6.0,
              {uint8_t(60 + k * 4), uint8_t(150 - k), 230});
  }
  return p;
}

// Converts one 1080 by 1920 picture to NV12 on each iteration, filling the same output vector
// every time; one picture counts as one item.
void Nv12TallPicture(benchmark::State& state) {
  const draw::Picture p = busy_picture(1080, 1920, 1);
  std::vector<uint8_t> out;
  for (auto _ : state) {
    make::to_nv12(p, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Nv12TallPicture);

// Seconds of video encoded (30 tall pictures and 48,000 stereo frames each); the counter
// "realtime" is video seconds per second of encoding.
void EncodeTallSecond(benchmark::State& state) {
  // The process id in the name keeps runs that happen at the same time from sharing one output
  // file.
  const fs::path path = fs::temp_directory_path() / ("bench_encode_" + std::to_string(::getpid()));
  std::vector<std::vector<uint8_t>> frames;
  // The 30 pictures, seeds 0 to 29, are converted before timing starts, so the loop times the
  // encoder alone.
  for (uint32_t k = 0; k < 30; ++k) {
    frames.emplace_back();
    make::to_nv12(busy_picture(1080, 1920, k), frames.back());
  }
  std::vector<uint8_t> sound(3200 * 2);
  for (std::size_t i = 0; i < sound.size(); ++i) sound[i] = uint8_t(i * 37);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  auto writer = mf::ffmpeg().open(fd, 1080, 1920, false);
  // If the writer cannot be opened, the benchmark is skipped and the descriptor is still closed.
  if (!writer) {
    state.SkipWithError(writer.error().c_str());
    ::close(fd);
    return;
  }
  // `j` counts pictures over all iterations, so both streams keep rising timestamps on one clock
  // of 10,000,000 ticks a second: j = 1 gives 333,333 for pictures and 16,000,000,000 / 48,000 =
  // 333,333 for sound, and j = 30 gives 10,000,000 for both.
  int64_t j = 0;
  for (auto _ : state) {
    // Thirty pictures, each followed by one block of sound, make up one second of video for each
    // iteration.
    for (int k = 0; k < 30; ++k, ++j) {
      (void)(*writer)->sample(mf::Stream::Pictures, frames[std::size_t(k)], j * 10'000'000 / 30,
                              333'333);
      (void)(*writer)->sample(mf::Stream::Sound, sound, j * 16'000'000'000LL / 48'000, 333'333);
    }
  }
  (void)(*writer)->finish();
  // Each iteration is one video second, so iterations taken as a rate give video seconds per
  // second of wall time.
  state.counters["realtime"] = benchmark::Counter(double(state.iterations()),
                                                  benchmark::Counter::kIsRate);
  ::close(fd);
  fs::remove(path);
}
// Times are wall time, so work done outside the benchmark thread is counted too.
BENCHMARK(EncodeTallSecond)->Unit(benchmark::kMillisecond)->UseRealTime();

// The index move of a file with 200 MB of media: streamed, so its memory stays small.
void IndexFirst200MB(benchmark::State& state) {
  const fs::path dir = fs::temp_directory_path() / ("bench_mp4_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream f(dir / "in.mp4", std::ios::binary);
    const uint8_t ftyp[] = {0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
    f.write(reinterpret_cast<const char*>(ftyp), sizeof ftyp);
    const uint32_t media = 200'000'000;
    const uint8_t head[] = {uint8_t(media >> 24), uint8_t(media >> 16), uint8_t(media >> 8),
                            uint8_t(media), 'm', 'd', 'a', 't'};
    f.write(reinterpret_cast<const char*>(head), sizeof head);
    std::vector<char> chunk(1 << 20, 'x');
    for (uint32_t left = media - 8; left > 0;) {
      const uint32_t n = std::min<uint32_t>(left, uint32_t(chunk.size()));
      f.write(chunk.data(), n);
      left -= n;
    }
    const uint8_t moov[] = {0, 0, 0, 8, 'm', 'o', 'o', 'v'};
    f.write(reinterpret_cast<const char*>(moov), sizeof moov);
  }
  for (auto _ : state) {
    fs::remove(dir / "out.mp4");
    (void)mp4::index_first(dir / "in.mp4", dir / "out.mp4");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 200'000'024);
  fs::remove_all(dir);
}
BENCHMARK(IndexFirst200MB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace
