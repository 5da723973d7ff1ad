/*
 * Decodes JPEG and PNG files for imaging::Imaging through libjpeg and libpng. Files::open wraps
 * the descriptor in a FILE, builds the decoder for the format and reads its header (size and EXIF
 * orientation) at once, so a decoder is handed out only with its header read. decode then reports
 * the output size once through size and hands over each row in order through row as 4-byte pixels.
 * Library errors long-jump back to the setjmp in read_header or decode, which turn them into false
 * or a message.
 */
#include "app/video/imaging_files.h"

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <png.h>

#include "app/video/backdrop/exif.h"

namespace fretverra::video {

namespace {

// Bounds handed to the decoders themselves, above the limits the callers check from the
// header, so that a refusal there is ours and worded for the user.
constexpr long JPEG_MEMORY = 1L << 30;
constexpr uint32_t PNG_SIDE = 1000000;
constexpr png_alloc_size_t PNG_CHUNK = 8u << 20;

// On success the FILE owns the descriptor; on failure it is closed here, so the descriptor is not
// left open on either path.
FILE* file_of(int fd) {
  FILE* f = ::fdopen(fd, "rb");
  if (f == nullptr) ::close(fd);
  return f;
}

// ---------------------------------------------------------------- JPEG

struct JpegError {
  // Kept first so that the error manager's address, which libjpeg hands over as c->err, is also
  // the address of the whole JpegError.
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Takes the place of libjpeg's error exit, which must not return: it jumps to the setjmp last made
// on this decoder's buffer.
[[noreturn]] void jpeg_fail(j_common_ptr c) {
  std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1);
}
void jpeg_quiet(j_common_ptr) {}

class JpegDecoder : public imaging::Decoder {
 public:
  explicit JpegDecoder(FILE* f) : file_(f) {
    info_.err = jpeg_std_error(&error_.mgr);
    error_.mgr.error_exit = jpeg_fail;
    error_.mgr.output_message = jpeg_quiet;
    jpeg_create_decompress(&info_);
  }
  ~JpegDecoder() override {
    jpeg_destroy_decompress(&info_);
    std::fclose(file_);
  }

  bool read_header() {
    if (setjmp(error_.jump)) return false;
    info_.mem->max_memory_to_use = JPEG_MEMORY;
    jpeg_stdio_src(&info_, file_);
    // APP1 markers are kept, up to 0xFFFF bytes each, so the orientation can be read after the
    // header; the first APP1 that yields one wins, and without one the header keeps its default.
    jpeg_save_markers(&info_, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&info_, TRUE);
    header_.width = info_.image_width;
    header_.height = info_.image_height;
    for (jpeg_saved_marker_ptr m = info_.marker_list; m != nullptr; m = m->next) {
      if (m->marker != JPEG_APP0 + 1) continue;
      if (auto o = backdrop::app1_orientation({m->data, m->data_length})) {
        header_.orientation = *o;
        break;
      }
    }
    return true;
  }

  imaging::Header header() const override { return header_; }

  verra::Result<void> decode(uint32_t min_width, uint32_t min_height,
                             const std::function<void(uint32_t, uint32_t)>& size,
                             const std::function<void(uint32_t, const uint8_t*)>& row) override {
    // Whatever changes between setjmp and a jump back lives in the object, not on the stack.
    if (setjmp(error_.jump)) return verra::err("the JPEG data is damaged");
    info_.out_color_space = JCS_EXT_RGBA;
    // The smallest reduction of n/8 that keeps at least the size asked for.
    for (unsigned n = 1; n <= 8; ++n) {
      // Rounding up matches libjpeg's scaled output size. Example: 4000 × 3000 asked for at least
      // 1000 × 750 fails at n = 1 (500 × 375) and stops at n = 2 (1000 × 750). When even 8/8 falls
      // short, no n matches and the scale stays as jpeg_read_header left it.
      if ((uint64_t(header_.width) * n + 7) / 8 >= min_width &&
          (uint64_t(header_.height) * n + 7) / 8 >= min_height) {
        info_.scale_num = n;
        info_.scale_denom = 8;
        break;
      }
    }
    jpeg_start_decompress(&info_);
    size(info_.output_width, info_.output_height);
    line_.resize(std::size_t(info_.output_width) * 4);
    while (info_.output_scanline < info_.output_height) {
      const uint32_t y = info_.output_scanline;
      JSAMPROW rows[1] = {line_.data()};
      if (jpeg_read_scanlines(&info_, rows, 1) != 1) return verra::err("the JPEG data ends early");
      row(y, line_.data());
    }
    // Ends the decompression without reading what follows the last scanline.
    jpeg_abort_decompress(&info_);
    return {};
  }

 private:
  FILE* file_;
  jpeg_decompress_struct info_{};
  JpegError error_{};
  imaging::Header header_;
  std::vector<uint8_t> line_;
};

// ---------------------------------------------------------------- PNG

[[noreturn]] void png_fail(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void png_quiet(png_structp, png_const_charp) {}

class PngDecoder : public imaging::Decoder {
 public:
  explicit PngDecoder(FILE* f) : file_(f) {
    // If either create call fails the pointer stays null, and read_header reports failure instead
    // of using it.
    png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (png_) info_ = png_create_info_struct(png_);
  }
  ~PngDecoder() override {
    if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    std::fclose(file_);
  }

  bool read_header() {
    if (!png_ || !info_) return false;
    if (setjmp(png_jmpbuf(png_))) return false;
    // Sides above PNG_SIDE and single chunks above PNG_CHUNK are refused inside libpng, ending in
    // png_fail.
    png_set_user_limits(png_, PNG_SIDE, PNG_SIDE);
    png_set_chunk_malloc_max(png_, PNG_CHUNK);
    png_init_io(png_, file_);
    png_read_info(png_, info_);
    header_.width = png_get_image_width(png_, info_);
    header_.height = png_get_image_height(png_, info_);
    png_uint_32 n = 0;
    png_bytep exif = nullptr;
    // The eXIf chunk is read as TIFF data, while the JPEG path passes the whole APP1 segment.
    if (png_get_eXIf_1(png_, info_, &n, &exif) != 0 && exif != nullptr) {
      if (auto o = backdrop::tiff_orientation({exif, n})) header_.orientation = *o;
    }
    return true;
  }

  imaging::Header header() const override { return header_; }

  // The minimum size is not used: PNG rows always come at full size.
  verra::Result<void> decode(uint32_t, uint32_t,
                             const std::function<void(uint32_t, uint32_t)>& size,
                             const std::function<void(uint32_t, const uint8_t*)>& row) override {
    // Whatever changes between setjmp and a jump back lives in the object, not on the stack.
    if (setjmp(png_jmpbuf(png_))) return verra::err("the PNG data is damaged");
    const int type = png_get_color_type(png_, info_);
    // These steps bring every PNG layout to 8-bit RGBA: palettes and small grey depths expanded,
    // 16-bit channels cut to 8, grey copied into RGB, and an opaque alpha byte added only when
    // there is neither an alpha channel nor a tRNS chunk, since expansion turns tRNS into alpha.
    png_set_expand(png_);
    png_set_strip_16(png_);
    if ((type & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png_);
    if ((type & PNG_COLOR_MASK_ALPHA) == 0 && !png_get_valid(png_, info_, PNG_INFO_tRNS)) {
      png_set_filler(png_, 0xFF, PNG_FILLER_AFTER);
    }
    const int passes = png_set_interlace_handling(png_);
    png_read_update_info(png_, info_);
    const uint32_t w = header_.width, h = header_.height;
    if (png_get_rowbytes(png_, info_) != std::size_t(w) * 4)
      return verra::err("unexpected PNG layout");
    size(w, h);
    const std::size_t stride = std::size_t(w) * 4;
    // An interlaced picture needs every pass before any row is whole.
    pixels_.resize(passes > 1 ? stride * h : stride);
    for (int pass = 0; pass < passes; ++pass) {
      for (uint32_t y = 0; y < h; ++y) {
        uint8_t* line = passes > 1 ? &pixels_[stride * y] : pixels_.data();
        png_read_row(png_, line, nullptr);
        // Only the last pass leaves rows complete, so only those are premultiplied and handed on.
        if (pass + 1 == passes) {
          premultiply(line, w);
          row(y, line);
        }
      }
    }
    return {};
  }

 private:
  // Scales each colour by alpha with rounding and leaves opaque pixels alone. Example: 200 at
  // alpha 128 gives (25,600 + 127) / 255 = 100.
  static void premultiply(uint8_t* p, uint32_t w) {
    for (uint32_t x = 0; x < w; ++x, p += 4) {
      const unsigned a = p[3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((p[c] * a + 127) / 255);
    }
  }

  FILE* file_;
  png_structp png_ = nullptr;
  png_infop info_ = nullptr;
  imaging::Header header_;
  std::vector<uint8_t> pixels_;
};

class Files : public imaging::Imaging {
 public:
  verra::Result<std::unique_ptr<imaging::Decoder>> open(int fd,
                                                        imaging::Format format) const override {
    FILE* f = file_of(fd);
    if (f == nullptr) return verra::err("the file could not be read");
    // Every format other than Png goes to the JPEG decoder; a decoder whose header fails is
    // destroyed, which closes its file.
    if (format == imaging::Format::Png) {
      auto d = std::make_unique<PngDecoder>(f);
      if (!d->read_header()) return verra::err("not a PNG picture");
      return std::unique_ptr<imaging::Decoder>(std::move(d));
    }
    auto d = std::make_unique<JpegDecoder>(f);
    if (!d->read_header()) return verra::err("not a JPEG picture");
    return std::unique_ptr<imaging::Decoder>(std::move(d));
  }
};

}  // namespace

const imaging::Imaging& system_imaging() {
  // A function-local static is built once, on the first call, even when several threads call at
  // the same time.
  static const Files files;
  return files;
}

}  // namespace fretverra::video
