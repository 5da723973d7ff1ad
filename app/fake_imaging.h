// A fake imaging layer for tests: a "picture" is a small text file "fake <width> <height>
// <orientation>", and its pixels come from a function of (x, y) in stored orientation.
#pragma once

#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/imaging.h"

namespace fretverra::imaging {

// Every decoder that `open` makes shares this one pixel function, so all fake pictures of one
// instance have the same content and differ only in header size and orientation.
class FakeImaging : public Imaging {
 public:
  using Pixel = std::function<std::array<uint8_t, 4>(uint32_t x, uint32_t y)>;
  explicit FakeImaging(Pixel pixel) : pixel_(std::move(pixel)) {}

  // Takes ownership of `fd` and closes it on every path, then parses the text, so "fake 4 2 6"
  // opens as width 4, height 2, orientation 6; an empty read or fewer than three numbers is an
  // error.
  verra::Result<std::unique_ptr<Decoder>> open(int fd, Format) const override {
    // One byte of the 64 is never read into, so the buffer stays zero-terminated for `sscanf`.
    std::string text(64, '\0');
    const ssize_t n = ::read(fd, text.data(), text.size() - 1);
    ::close(fd);
    Header h;
    unsigned w = 0, hh = 0, o = 0;
    if (n <= 0 || std::sscanf(text.c_str(), "fake %u %u %u", &w, &hh, &o) != 3) {
      return verra::err("not a fake picture");
    }
    h.width = w;
    h.height = hh;
    h.orientation = static_cast<uint16_t>(o);
    return std::unique_ptr<Decoder>(new Fake(h, pixel_));
  }

 private:
  class Fake : public Decoder {
   public:
    Fake(Header h, Pixel pixel) : h_(h), pixel_(std::move(pixel)) {}
    Header header() const override { return h_; }
    // Ignores the two requested sizes, reports the full header size, then emits rows y = 0 to
    // height−1 from one reused buffer, so `row` must take what it needs before returning.
    verra::Result<void> decode(uint32_t, uint32_t,
                               const std::function<void(uint32_t, uint32_t)>& size,
                               const std::function<void(uint32_t, const uint8_t*)>& row) override {
      size(h_.width, h_.height);
      std::vector<uint8_t> line(std::size_t(h_.width) * 4);
      for (uint32_t y = 0; y < h_.height; ++y) {
        for (uint32_t x = 0; x < h_.width; ++x) {
          const auto p = pixel_(x, y);
          for (int c = 0; c < 4; ++c) line[std::size_t(x) * 4 + c] = p[c];
        }
        row(y, line.data());
      }
      return {};
    }

   private:
    Header h_;
    Pixel pixel_;
  };
  Pixel pixel_;
};

}  // namespace fretverra::imaging
