/*
 * Records the device's stereo float output into a WAV file on its own thread. start writes a
 * header that counts zero frames, then builds the Tap and starts run. The output feed fills the
 * ring, and run moves whole frames from the ring into the file, rewriting the header's sizes about
 * once a second. The destructor sets stop_ and joins. run ends only when no whole frame is left,
 * then writes the last header and closes the file.
 */
#include "app/player/tap.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "app/audio/audio_file.h"
#include "base/convert.h"
#include "base/threads.h"

namespace fretverra::player {

namespace {

// WAV sample data is little-endian, so the floats can go to the file byte for byte only on a
// little-endian target.
static_assert(std::endian::native == std::endian::little, "the tap writes samples as they lie");

constexpr std::size_t FILE_BUFFER = 8192;
constexpr std::size_t CHUNK = 4096;  // samples moved from the ring at a time
constexpr auto REFRESH = std::chrono::seconds(1);
// How long an idle thread waits before it looks at the ring again; setting stop_ cuts the wait
// short.
constexpr auto POLL = std::chrono::milliseconds(20);

std::string system_error_text(int code) {
  return std::error_code(code, std::generic_category()).message();
}

}  // namespace

// Counts down from a bound near the 32-bit size limit until wav_header accepts the length, so the
// result follows whatever header size the writer uses.
uint64_t Tap::max_frames() {
  // wav_header refuses exactly the lengths whose sizes would pass 4 GiB.
  constexpr uint64_t FRAME = 8;
  uint64_t n = (0xFFFFFFFFull - 60) / FRAME;
  while (!wav_header(2, 48000, Format::F32, n)) --n;
  return n;
}

verra::Result<std::unique_ptr<Tap>> Tap::start(const std::filesystem::path& path, double rate,
                                               uint64_t limit_frames) {
  // "wb" truncates a file already at the path.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return verra::err(system_error_text(errno));
  // setvbuf has to come before any other operation on the stream, so it directly follows fopen.
  std::setvbuf(file, nullptr, _IOFBF, FILE_BUFFER);
  const auto r = verra::sat_cast<uint32_t>(rate);
  // A header counting zero frames keeps the file valid even if nothing more is ever written.
  verra::Result<std::string> header = wav_header(2, r, Format::F32, 0);
  if (!header) {
    std::fclose(file);
    return verra::err(header.error());
  }
  if (std::fwrite(header->data(), 1, header->size(), file) != header->size() ||
      std::fflush(file) != 0) {
    // errno is saved before fclose, which may change it.
    const int code = errno;
    std::fclose(file);
    return verra::err(system_error_text(code));
  }
  // The constructor is private, hence new. The limit is never above what a WAV file can hold.
  std::unique_ptr<Tap> tap(new Tap(path, file, r, std::min(limit_frames, max_frames())));
  // The thread gets a raw pointer; the destructor's join keeps the Tap alive for as long as run
  // uses it.
  tap->thread_ = std::thread([t = tap.get()] { t->run(); });
  return tap;
}

// The ring holds four seconds of stereo samples; at 48000 Hz that is 2 * 192000 = 384000 samples.
Tap::Tap(std::filesystem::path path, std::FILE* file, uint32_t rate, uint64_t limit_frames)
    : path_(std::move(path)),
      file_(file),
      rate_(rate),
      limit_frames_(limit_frames),
      ring_(std::make_shared<SampleRing>(2 * static_cast<std::size_t>(std::trunc(4.0 * rate)))) {}

Tap::~Tap() {
  {
    // Setting stop_ under the lock means run cannot check it and then miss the notify before it
    // starts waiting.
    std::lock_guard<std::mutex> lock(stop_lock_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

// Rewrites the header for frames_ and returns to the write position. Any failure leaves the old
// header in place. The flush first puts the counted samples on disk before the header claims them.
void Tap::write_header() {
  verra::Result<std::string> header = wav_header(2, rate_, Format::F32, frames_);
  if (!header) return;
  if (std::fflush(file_) != 0) return;
  const long at = std::ftell(file_);
  if (at < 0 || std::fseek(file_, 0, SEEK_SET) != 0) return;
  (void)std::fwrite(header->data(), 1, header->size(), file_);
  (void)std::fflush(file_);
  (void)std::fseek(file_, at, SEEK_SET);
}

void Tap::run() {
  verra::name_thread("wav tap");
  std::vector<float> chunk(CHUNK);
  auto refreshed = std::chrono::steady_clock::now();
  for (;;) {
    // Whole frames only: a frame's second sample may not have been published yet.
    const std::size_t waiting = ring_->readable() & ~std::size_t{1};
    if (waiting > 0) {
      const std::size_t n = std::min(waiting, CHUNK);
      for (std::size_t i = 0; i < n; ++i) chunk[i] = ring_->peek(i);
      // The room goes back to the producer before the file write.
      ring_->release(n);
      std::size_t keep = n;
      // With limit_frames_ = 100, frames_ = 98 and n = 8, keep is 4 samples, two frames. Later
      // chunks are still released but dropped, so the producer is never blocked.
      if (!full_ && frames_ + n / 2 > limit_frames_) {
        keep = 2 * (limit_frames_ - frames_);
        full_ = true;
        std::fprintf(stderr,
                     "the tap %s: the file holds the most a WAV file can (4 GiB); "
                     "what follows is not written\n",
                     path_.c_str());
      } else if (full_) {
        keep = 0;
      }
      if (keep > 0) {
        (void)std::fwrite(chunk.data(), sizeof(float), keep, file_);
        frames_ += keep / 2;
      }
    } else {
      std::unique_lock<std::mutex> lock(stop_lock_);
      // stop_ is checked only when no whole frame is waiting, so everything queued before the stop
      // is written first.
      if (stop_) break;
      stop_cv_.wait_for(lock, POLL, [this] { return stop_; });
      // Once stopped, the loop drains what is left before it ends.
    }
    // This runs after idle polls too, so the header is refreshed even while nothing arrives.
    const auto now = std::chrono::steady_clock::now();
    if (now - refreshed >= REFRESH) {
      write_header();
      refreshed = now;
    }
  }
  write_header();
  (void)std::fclose(file_);
  file_ = nullptr;
}

std::unique_ptr<Tap> tap_for(OutputMode mode, double rate) {
  // The mode is checked first, so the environment is read only for Shared and Exclusive. An empty
  // value counts as unset.
  if (mode != OutputMode::Shared && mode != OutputMode::Exclusive) return nullptr;
  const char* path = std::getenv("FRETVERRA_TAP_WAV");
  if (!path || !*path) return nullptr;
  verra::Result<std::unique_ptr<Tap>> tap = Tap::start(path, rate);
  if (!tap) {
    std::fprintf(stderr, "the tap %s: %s\n", path, tap.error().c_str());
    return nullptr;
  }
  return std::move(*tap);
}

}  // namespace fretverra::player
