/*
 * Paints, converts and encodes every picture of a song video together with its sound. encode opens
 * a writer, then for each picture index checks for a cancel, paints a whole batch in parallel when
 * the index starts one, and sends the NV12 picture followed by its slice of the sound while sound
 * remains, updating the shared progress. Writer errors end the loop with Failed; finish runs only
 * after the last picture.
 */
#include "app/video/make/encode.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "base/convert.h"

namespace fretverra::video::make {
namespace {

constexpr uint64_t FPS = 30;
constexpr uint64_t SAMPLES_PER_PICTURE = 3200;  // 1,600 stereo frames at 48 kHz
constexpr int64_t TICKS = 10'000'000;

double tail_of(bool end_card) { return end_card ? 3.5 : 2.0; }

uint32_t clamp_u32(double v) { return verra::sat_cast<uint32_t>(v); }

}  // namespace

void to_nv12(const draw::Picture& picture, std::vector<uint8_t>& out) {
  const std::size_t w = picture.width;
  const std::size_t h = picture.height;
  out.resize(w * h + w * h / 2);
  const uint8_t* rgb = picture.data.data();
  uint8_t* y = out.data();
  for (std::size_t i = 0; i < w * h; ++i) {
    const int32_t r = rgb[3 * i];
    const int32_t g = rgb[3 * i + 1];
    const int32_t b = rgb[3 * i + 2];
    // The sum is in 16-bit fixed point; 1,081,344 is 16.5 × 65,536, adding the offset 16 and the
    // rounding half before the shift.
    y[i] = static_cast<uint8_t>((11'966 * r + 40'254 * g + 4'064 * b + 1'081'344) >> 16);
  }
  uint8_t* uv = out.data() + w * h;
  for (std::size_t row = 0; row < h / 2; ++row) {
    const uint8_t* top = rgb + 2 * row * w * 3;
    const uint8_t* under = top + w * 3;
    for (std::size_t c = 0; c < w / 2; ++c) {
      const std::size_t a = 6 * c;
      const int32_t sr = top[a] + top[a + 3] + under[a] + under[a + 3];
      const int32_t sg = top[a + 1] + top[a + 4] + under[a + 1] + under[a + 4];
      const int32_t sb = top[a + 2] + top[a + 5] + under[a + 2] + under[a + 5];
      // Each sum covers four pixels, so the shift by 18 also divides by 4; 33,554,432 and 131,072
      // are 128 and one half in that scale, centring the result on 128 and rounding it.
      uv[row * w + 2 * c] =
          static_cast<uint8_t>((-6'596 * sr - 22'189 * sg + 28'784 * sb + 33'554'432 + 131'072) >> 18);
      uv[row * w + 2 * c + 1] =
          static_cast<uint8_t>((28'784 * sr - 26'145 * sg - 2'639 * sb + 33'554'432 + 131'072) >> 18);
    }
  }
}

uint64_t picture_count(double song_seconds, bool end_card) {
  // Example: a 60-second song with the end card gives (60 + 3.5) × 30 = 1905 pictures.
  return verra::round_sat<uint64_t>((song_seconds + tail_of(end_card)) * double(FPS));
}

Encoded encode(const draw::Painter& painter, std::span<const int16_t> sound, int fd,
               bool hardware, Progress& progress, mf::Encoders& encoders,
               std::optional<uint64_t> fail_after) {
  // Without an encoder nothing is opened, and the caller learns NoEncoder rather than Failed.
  if (!encoders.present()) return {Encoded::Kind::NoEncoder, {}};
  const uint32_t w = painter.layout.width;
  const uint32_t h = painter.layout.height;
  const double s = painter.song.seconds;
  const bool end_card = painter.look.end_card;
  const uint64_t n = picture_count(s, end_card);

  auto opened = encoders.open(fd, w, h, hardware);
  if (!opened) return {Encoded::Kind::Failed, opened.error()};
  mf::Writer& writer = **opened;

  // Pictures are painted a few at a time on threads of their own while the encoder works; they
  // are handed over in order, and a cancel is still seen before every picture.
  const std::size_t batch = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 1, 4);
  // One picture and one NV12 buffer per batch slot, reused from batch to batch; the batch is half
  // the hardware threads held to 1..4, so a report of 0 threads still gives 1.
  std::vector<draw::Picture> pictures;
  std::vector<std::vector<uint8_t>> nv12(batch);
  for (std::size_t i = 0; i < batch; ++i) pictures.push_back(draw::Picture::make(w, h, {0, 0, 0}));
  auto paint = [&](uint64_t j, draw::Picture& picture, std::vector<uint8_t>& out) {
    const double t = double(j) / double(FPS);
    // With the end card, past the song's end plus 0.6 s the scene stays frozen at that moment and
    // is blended toward the card over 0.6 s: at s + 0.9 the weight is 0.5.
    if (!end_card || t < s + 0.6) {
      painter.scene(t, picture);
    } else {
      painter.scene(s + 0.6, picture);
      const double wgt = std::min((t - s - 0.6) / 0.6, 1.0);
      const std::size_t len = std::min(picture.data.size(), painter.card.data.size());
      for (std::size_t k = 0; k < len; ++k) {
        const double v = picture.data[k];
        const double mixed = std::round(v + (double(painter.card.data[k]) - v) * wgt);
        picture.data[k] = static_cast<uint8_t>(std::clamp(mixed, 0.0, 255.0));
      }
    }
    to_nv12(picture, out);
  };
  const auto loop_start = std::chrono::steady_clock::now();
  const uint64_t samples = sound.size();
  std::vector<uint8_t> slice;
  for (uint64_t j = 0; j < n; ++j) {
    if (progress.cancel.load()) return {Encoded::Kind::Failed, CANCELLED};
    if (hardware && fail_after && j >= *fail_after) {
      return {Encoded::Kind::Failed, "the picture's encoder: the hardware encoder stopped"};
    }
    const std::size_t slot = static_cast<std::size_t>(j % batch);
    // A batch is painted when its first index comes up, the first picture on this thread and the
    // rest on new threads, all joined before any is sent, so the writer still gets pictures in
    // order.
    if (slot == 0) {
      const uint64_t count = std::min<uint64_t>(batch, n - j);
      std::vector<std::thread> painters;
      for (uint64_t i = 1; i < count; ++i) {
        painters.emplace_back(paint, j + i, std::ref(pictures[i]), std::ref(nv12[i]));
      }
      paint(j, pictures[0], nv12[0]);
      for (std::thread& t : painters) t.join();
    }
    const std::vector<uint8_t>& picture = nv12[slot];
    const auto jt = static_cast<int64_t>(j);
    // Times are in 100 ns units; computing each end from the index keeps rounding from adding up:
    // picture 1 starts at 333,333 and picture 2 lasts 1,000,000 − 666,666 = 333,334.
    const int64_t time = jt * TICKS / int64_t(FPS);
    const int64_t duration = (jt + 1) * TICKS / int64_t(FPS) - time;
    if (auto r = writer.sample(mf::Stream::Pictures, picture, time, duration); !r) {
      return {Encoded::Kind::Failed, r.error()};
    }
    const uint64_t a = j * SAMPLES_PER_PICTURE;
    const uint64_t b = std::min(samples, a + SAMPLES_PER_PICTURE);
    if (b > a) {
      // Each picture owns 1,600 stereo frames at 48 kHz, so the start is j × 1,600 × 10,000,000 /
      // 48,000; a shorter last slice gets a duration from its own frame count (b − a) / 2.
      const int64_t stime = jt * 16'000'000'000LL / 48'000;
      const int64_t sdur =
          (jt * 1600 + static_cast<int64_t>((b - a) / 2)) * TICKS / 48'000 - stime;
      slice.resize(static_cast<std::size_t>(b - a) * 2);
      for (uint64_t k = a; k < b; ++k) {
        const auto v = static_cast<uint16_t>(sound[k]);
        slice[2 * (k - a)] = static_cast<uint8_t>(v & 0xFF);
        slice[2 * (k - a) + 1] = static_cast<uint8_t>(v >> 8);
      }
      if (auto r = writer.sample(mf::Stream::Sound, slice, stime, sdur); !r) {
        return {Encoded::Kind::Failed, r.error()};
      }
    }
    // Pictures fill 250 to 1000 per mille: picture 150 of 300 gives (0.5 × 0.75 + 0.25) × 1000 =
    // 625.
    progress.per_mille.store(clamp_u32((double(j + 1) / double(n) * 0.75 + 0.25) * 1000.0));
    // The estimate is refreshed once every 30 pictures, from the average time per picture so far.
    if (j > 0 && j % FPS == 0) {
      const double spent =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - loop_start).count();
      progress.seconds_left.store(
          clamp_u32(std::ceil(double(n - j - 1) * (spent / double(j + 1)))));
    }
  }
  if (auto r = writer.finish(); !r) return {Encoded::Kind::Failed, r.error()};
  return {Encoded::Kind::Done, {}};
}

}  // namespace fretverra::video::make
