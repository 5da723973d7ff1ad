// The product picture's decoding: the kinds of PNG taken, the memory limit and the shrinking.
#include "app/gui/picture.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstring>

#include "app/product.h"

namespace fretverra::live::gui {
namespace {

// A PNG of the size and format, pixel (x, y) with every channel x % 256 (alpha 255).
std::vector<std::uint8_t> png_of(int w, int h, png_uint_32 format) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(w);
  image.height = static_cast<png_uint_32>(h);
  image.format = format;
  const int n = static_cast<int>(PNG_IMAGE_PIXEL_CHANNELS(format));
  const int bytes = (format & PNG_FORMAT_FLAG_LINEAR) ? 2 : 1;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * n * bytes, 255);
  if (bytes == 1) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < n; ++c) {
          const bool alpha = (format & PNG_FORMAT_FLAG_ALPHA) && c == n - 1;
          pixels[(static_cast<std::size_t>(y) * w + x) * n + c] = alpha ? 255 : static_cast<std::uint8_t>(x % 256);
        }
  }
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(Picture, TakesEightBitRgbAndRgbaOnly) {
  struct Case {
    png_uint_32 format;
    bool taken;
  } cases[] = {{PNG_FORMAT_RGB, true}, {PNG_FORMAT_RGBA, true}, {PNG_FORMAT_GRAY, false},
               {PNG_FORMAT_GA, false}, {PNG_FORMAT_LINEAR_RGB, false}};
  for (const auto& c : cases) {
    const auto p = decode_picture(png_of(8, 4, c.format), 4096);
    EXPECT_EQ(p.has_value(), c.taken) << c.format;
    if (p) {
      EXPECT_EQ(p->width, 8);
      EXPECT_EQ(p->rgba[3], 255);  // RGB gains an opaque alpha
      EXPECT_EQ(p->rgba[4 * 5], 5);
    }
  }
  EXPECT_FALSE(decode_picture({}, 4096));
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(decode_picture(junk, 4096));
  // The product's own picture decodes.
  EXPECT_TRUE(decode_picture(product::current().picture_png, 4096));
}

TEST(Picture, ShrunkByTheSmallestWholeFactorThatFits) {
  const auto p = decode_picture(png_of(2080, 3, PNG_FORMAT_RGB), 2048);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 1040);
  EXPECT_EQ(p->height, 1);
  // Each new pixel the mean of its 2 × 2 block, cut: (10 + 11) / 2 = 10.
  EXPECT_EQ(p->rgba[4 * 5], 10);
  // A limit under 256 counts as 256.
  const auto q = decode_picture(png_of(600, 3, PNG_FORMAT_RGB), 16);
  ASSERT_TRUE(q);
  EXPECT_EQ(q->width, 200);
}

// The check sum of a PNG chunk (CRC-32, bit by bit).
png_uint_32 crc_of(const std::uint8_t* p, std::size_t n) {
  png_uint_32 c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

TEST(Picture, RefusedPastTheMemoryLimitBeforeDecoding) {
  // 4100 × 4100 RGBA would take over 64 MiB: the header alone refuses it.
  auto big = png_of(4100, 1, PNG_FORMAT_RGBA);
  // The height in the header (bytes 20..23) becomes 4100; the data is never read.
  big[20] = 0;
  big[21] = 0;
  big[22] = 0x10;
  big[23] = 0x04;
  // The header's check sum (bytes 29..32) must match for the reader to go on.
  const png_uint_32 crc = crc_of(big.data() + 12, 17);
  big[29] = static_cast<std::uint8_t>(crc >> 24);
  big[30] = static_cast<std::uint8_t>(crc >> 16);
  big[31] = static_cast<std::uint8_t>(crc >> 8);
  big[32] = static_cast<std::uint8_t>(crc);
  EXPECT_FALSE(decode_picture(big, 4096));
}

}  // namespace
}  // namespace fretverra::live::gui
