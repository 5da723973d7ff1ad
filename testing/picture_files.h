// Test pictures made on the spot (tests and benchmarks): JPEG and PNG files with an optional EXIF
// block, and files that hold nothing but a header claiming a size.
#pragma once

#include <jpeglib.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace fretverra::video::testing {

using Bytes = std::vector<uint8_t>;
using Pixel = std::function<std::array<uint8_t, 4>(uint32_t x, uint32_t y)>;

// A TIFF block whose first directory holds only the orientation tag (type 3, SHORT, unless told).
inline Bytes exif_tiff(uint16_t orientation, bool little = true, uint16_t type = 3,
                       uint32_t count = 1) {
  Bytes t;
  // Writes v's low 16 bits in the chosen byte order; u32 below writes two such halves, the low
  // half first when little-endian, so each value follows the mark.
  const auto u16 = [&](uint32_t v) {
    if (little) {
      t.push_back(v & 0xFF), t.push_back(v >> 8 & 0xFF);
    } else {
      t.push_back(v >> 8 & 0xFF), t.push_back(v & 0xFF);
    }
  };
  const auto u32 = [&](uint32_t v) {
    if (little) {
      u16(v & 0xFFFF), u16(v >> 16);
    } else {
      u16(v >> 16), u16(v & 0xFFFF);
    }
  };
  // The byte-order mark is "II" or "MM". Then come 42 and offset 8 to the first directory, which
  // begins right after this 8-byte header.
  t.push_back(little ? 'I' : 'M');
  t.push_back(little ? 'I' : 'M');
  u16(42);
  u32(8);
  // One entry follows: tag 274, the type, the count, then a 4-byte value field.
  u16(1);
  u16(274);
  u16(type);
  u32(count);
  // The value field is always 4 bytes. A type 3 or 8 value sits in its first two bytes and a type
  // 1 value in its first byte, each padded with zeros; any other type fills all four. For example,
  // orientation 6 as little-endian SHORT gives 06 00 00 00.
  if (type == 3 || type == 8) {
    u16(orientation);
    u16(0);
  } else if (type == 1) {
    t.push_back(static_cast<uint8_t>(orientation));
    t.push_back(0), t.push_back(0), t.push_back(0);
  } else {
    u32(orientation);
  }
  // A next-directory offset of 0 ends the chain after this one directory.
  u32(0);
  return t;
}

// An APP1 payload starts with "Exif" and two zero bytes before the TIFF block; write_jpeg takes
// this form.
inline Bytes exif_app1(const Bytes& tiff) {
  Bytes a = {'E', 'x', 'i', 'f', 0, 0};
  a.insert(a.end(), tiff.begin(), tiff.end());
  return a;
}

inline void write_jpeg(const std::filesystem::path& path, uint32_t w, uint32_t h, const Pixel& px,
                       const Bytes& app1 = {}, int quality = 95) {
  FILE* f = std::fopen(path.c_str(), "wb");
  jpeg_compress_struct c{};
  jpeg_error_mgr e{};
  c.err = jpeg_std_error(&e);
  jpeg_create_compress(&c);
  jpeg_stdio_dest(&c, f);
  c.image_width = w;
  c.image_height = h;
  // Only the pixel's first three bytes are copied below, so the fourth, alpha, is dropped.
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  // The marker can only be written after jpeg_start_compress has put out the start-of-image header
  // and before the first scanline, so this order is required.
  if (!app1.empty()) jpeg_write_marker(&c, JPEG_APP0 + 1, app1.data(), app1.size());
  // One row buffer of w RGB triples is refilled for every scanline.
  std::vector<uint8_t> row(std::size_t(w) * 3);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const auto p = px(x, y);
      std::memcpy(&row[std::size_t(x) * 3], p.data(), 3);
    }
    JSAMPROW r[1] = {row.data()};
    jpeg_write_scanlines(&c, r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::fclose(f);
}

inline void write_png(const std::filesystem::path& path, uint32_t w, uint32_t h, const Pixel& px,
                      const Bytes& exif = {}, bool interlaced = false) {
  FILE* f = std::fopen(path.c_str(), "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  // The image is 8-bit RGBA, so all four bytes the callback returns are kept.
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA,
               interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // The eXIf chunk carries the TIFF bytes themselves, without the Exif prefix that exif_app1 adds
  // for JPEG.
  if (!exif.empty())
    png_set_eXIf_1(png, info, static_cast<png_uint_32>(exif.size()),
                   const_cast<png_bytep>(exif.data()));
  png_write_info(png, info);
  // The whole image is buffered because png_write_image takes every row at once and runs the Adam7
  // passes over them itself when interlaced.
  std::vector<uint8_t> image(std::size_t(w) * h * 4);
  std::vector<png_bytep> rows(h);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      const auto p = px(x, y);
      std::memcpy(&image[(std::size_t(y) * w + x) * 4], p.data(), 4);
    }
    rows[y] = &image[std::size_t(y) * w * 4];
  }
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
}

inline void put_bytes(const std::filesystem::path& path, const Bytes& b) {
  // The temporary stream is flushed and closed at the end of the statement.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
}

inline Bytes get_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // This reads the whole file; it returns empty when the file cannot be opened.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A JPEG of 8 × 8 pixels whose frame header is rewritten to claim w × h: readable up to its
// header, with far too little data for the size it claims.
inline void write_jpeg_header_only(const std::filesystem::path& path, uint16_t w, uint16_t h) {
  write_jpeg(path, 8, 8, [](uint32_t, uint32_t) { return std::array<uint8_t, 4>{9, 9, 9, 255}; });
  Bytes b = get_bytes(path);
  // The scan starts past the start-of-image marker. The bound i + 9 < size keeps the last written
  // index, i + 8, inside the buffer. C0 is the baseline frame marker and C2 the progressive one.
  for (std::size_t i = 2; i + 9 < b.size(); ++i) {
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      // After the marker's two bytes come length (2) and precision (1), then height and width,
      // both big-endian, at i+5 and i+7.
      b[i + 5] = h >> 8, b[i + 6] = h & 0xFF, b[i + 7] = w >> 8, b[i + 8] = w & 0xFF;
      break;
    }
  }
  b.resize(b.size() - 2);  // and no end marker
  put_bytes(path, b);
}

// A PNG signature, a header chunk claiming w × h, and empty data and end chunks.
inline void write_png_header_only(const std::filesystem::path& path, uint32_t w, uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // Width, then height, each 4 bytes big-endian.
  for (uint32_t v : {w, h}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
  }
  // Bit depth 8, colour type 6 (RGBA), then compression, filter and interlace all 0.
  for (uint8_t v : {8, 6, 0, 0, 0}) b.push_back(v);
  // Appends the CRC-32 of the bytes from `from` to the end, that is the chunk type and data; the
  // length field is excluded, as PNG requires.
  const auto end_chunk = [&](std::size_t from) {
    uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = from; i < b.size(); ++i) {
      crc ^= b[i];
      // This is bitwise reflected CRC-32. 0u - (crc & 1) is all ones only when the low bit is set,
      // so the polynomial is XORed in just then.
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    crc ^= 0xFFFFFFFF;
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(crc >> s));
  };
  // Offset 12 is where "IHDR" starts, after the 8-byte signature and 4-byte length.
  end_chunk(12);
  for (const char* tag : {"IDAT", "IEND"}) {
    // Zero length, so each CRC covers only the 4-byte tag.
    b.insert(b.end(), {0, 0, 0, 0});
    const std::size_t from = b.size();
    b.insert(b.end(), tag, tag + 4);
    end_chunk(from);
  }
  put_bytes(path, b);
}

}  // namespace fretverra::video::testing
