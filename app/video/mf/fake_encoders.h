// A fake encoder layer for tests: it records what the frame loop hands it and, when finished,
// writes a tiny MP4 with its index last, so that the rest of the job can run on it.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "app/video/mf/writer.h"

namespace fretverra::video::mf {

inline std::size_t hash_of(std::span<const uint8_t> bytes) {
  return std::hash<std::string_view>{}(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// What the fake writer saw of one call of encode.
struct Seen {
  std::vector<std::size_t> pictures;  // a hash of every picture's NV12 (when asked)
  std::vector<int64_t> picture_times;
  std::vector<std::size_t> sound_samples;  // 16-bit values per sound sample
  std::vector<int64_t> sound_times, sound_durations;
  int opened = 0;
  bool finished = false;
};

// Records everything; at the end writes a tiny MP4 with its index last into the descriptor.
class FakeWriter : public Writer {
 public:
  FakeWriter(Seen& seen, int fd, bool keep, std::function<void(uint64_t)> after)
      : seen_(seen), fd_(fd), keep_(keep), after_(std::move(after)) {}
  verra::Status sample(Stream stream, std::span<const uint8_t> bytes, int64_t time,
                       int64_t duration) override {
    if (stream == Stream::Pictures) {
      if (keep_) seen_.pictures.push_back(hash_of(bytes));
      seen_.picture_times.push_back(time);
      if (after_) after_(seen_.picture_times.size());
    } else {
      seen_.sound_samples.push_back(bytes.size() / 2);
      seen_.sound_times.push_back(time);
      seen_.sound_durations.push_back(duration);
    }
    return {};
  }
  verra::Status finish() override {
    seen_.finished = true;
    if (fd_ < 0) return {};
    // [ftyp 16][mdat 16][moov > trak > mdia > minf > stbl > stco(1 entry)]
    const uint8_t file[] = {
        0, 0, 0, 16, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0,    // ftyp
        0, 0, 0, 16, 'm', 'd', 'a', 't', 1,   2,   3,   4,   5, 6, 7, 8,    // mdat
        0, 0, 0, 60, 'm', 'o', 'o', 'v', 0,   0,   0,   52,  't', 'r', 'a', 'k',
        0, 0, 0, 44, 'm', 'd', 'i', 'a', 0,   0,   0,   36,  'm', 'i', 'n', 'f',
        0, 0, 0, 28, 's', 't', 'b', 'l', 0,   0,   0,   20,  's', 't', 'c', 'o',
        0, 0, 0, 0,  0,   0,   0,   1,   0,   0,   0,   24};
    if (::write(fd_, file, sizeof file) != static_cast<ssize_t>(sizeof file)) {
      return verra::err("the video could not be finished: short write");
    }
    return {};
  }

 private:
  Seen& seen_;
  int fd_;
  bool keep_;
  std::function<void(uint64_t)> after_;
};

class FakeEncoders : public Encoders {
 public:
  bool present() override { return present_; }
  verra::Result<std::unique_ptr<Writer>> open(int fd, uint32_t, uint32_t, bool hw) override {
    attempts.emplace_back();
    hardware.push_back(hw);
    attempts.back().opened = 1;
    if (fail_open) return verra::err("the picture's encoder: no such device");
    return std::unique_ptr<Writer>(
        std::make_unique<FakeWriter>(attempts.back(), fd, keep, after));
  }
  bool present_ = true;
  bool keep = false;
  bool fail_open = false;
  std::function<void(uint64_t)> after;
  std::deque<Seen> attempts;
  std::vector<bool> hardware;
};

}  // namespace fretverra::video::mf
