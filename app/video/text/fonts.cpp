/*
 * Loads the two built-in Manrope faces into FreeType from memory at construction, and the DejaVu
 * fallbacks only in make(). face() picks, per character, the face and glyph that will draw it.
 * advances() measures each glyph unscaled in font units, scales it to the size and rounds it to
 * whole pixels. width() and fit() sum those rounded advances, and draw() steps its pen by the same
 * values, so drawn text is exactly as wide as measured. Library owns the FreeType handle and every
 * Face made from it.
 */
#include "app/video/text/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "base/utf8.h"
#include "dejavu_sans_bold_ttf.h"
#include "dejavu_sans_ttf.h"
#include "manrope_extrabold_ttf.h"
#include "manrope_semibold_ttf.h"

namespace fretverra::video::text {

// Owns one FT_Face parsed from bytes in memory. If parsing fails, face_ stays null and ok() is
// false; the other methods expect ok().
class Face {
 public:
  Face(FT_Library lib, const unsigned char* bytes, std::size_t size) {
    if (FT_New_Memory_Face(lib, bytes, static_cast<FT_Long>(size), 0, &face_) != 0) face_ = nullptr;
  }
  ~Face() {
    if (face_) FT_Done_Face(face_);
  }
  Face(const Face&) = delete;
  Face& operator=(const Face&) = delete;
  bool ok() const { return face_ != nullptr; }
  FT_Face get() const { return face_; }
  // A face that reports 0 units per em reads as 1000, so the division in advances() never divides
  // by zero.
  double units_per_em() const { return face_->units_per_EM ? face_->units_per_EM : 1000.0; }
  // FreeType's glyph index 0 means the face has no glyph for the character.
  uint32_t glyph(char32_t c) const { return FT_Get_Char_Index(face_, c); }
  double advance(uint32_t glyph) const {
    FT_Fixed a = 0;
    // FT_LOAD_NO_SCALE gives the advance in font units; a failed lookup counts as zero width.
    if (FT_Get_Advance(face_, glyph, FT_LOAD_NO_SCALE, &a) != 0) return 0.0;
    return static_cast<double>(a);
  }

 private:
  FT_Face face_ = nullptr;
};

struct Fonts::Library {
  FT_Library lib = nullptr;
  std::optional<Face> faces[2];
  std::optional<Face> fallbacks[2];
  // The faces are released before FT_Done_FreeType, because each was created from lib.
  ~Library() {
    for (auto& f : faces) f.reset();
    for (auto& f : fallbacks) f.reset();
    if (lib) FT_Done_FreeType(lib);
  }
};

namespace {
[[noreturn]] void fault(const char* what) {
  std::fprintf(stderr, "internal error: %s\n", what);
  std::abort();
}
}  // namespace

// Both Manrope faces must parse, or the process aborts; no fallbacks are loaded here.
Fonts::Fonts() : lib_(std::make_unique<Library>()) {
  if (FT_Init_FreeType(&lib_->lib) != 0) fault("FreeType starts");
  lib_->faces[0].emplace(lib_->lib, manrope_semibold_ttf, sizeof manrope_semibold_ttf);
  lib_->faces[1].emplace(lib_->lib, manrope_extrabold_ttf, sizeof manrope_extrabold_ttf);
  if (!lib_->faces[0]->ok() || !lib_->faces[1]->ok()) fault("Manrope is built in");
}
Fonts::Fonts(Fonts&&) noexcept = default;
Fonts& Fonts::operator=(Fonts&&) noexcept = default;
Fonts::~Fonts() = default;

Fonts Fonts::without_fallbacks() { return Fonts(); }

// A fallback that fails to parse is reset, so face() treats it as absent.
Fonts Fonts::make() {
  Fonts f;
  f.lib_->fallbacks[0].emplace(f.lib_->lib, dejavu_sans_ttf, sizeof dejavu_sans_ttf);
  f.lib_->fallbacks[1].emplace(f.lib_->lib, dejavu_sans_bold_ttf, sizeof dejavu_sans_bold_ttf);
  for (auto& fb : f.lib_->fallbacks) {
    if (!fb->ok()) fb.reset();
  }
  return f;
}

// Index 0 is the regular weight and 1 the bold. White space missing from the built-in face gets
// glyph 0 there, never a fallback glyph.
std::pair<const Face*, uint32_t> Fonts::face(bool bold, char32_t c) const {
  const Face& own = *lib_->faces[bold ? 1 : 0];
  if (const uint32_t g = own.glyph(c); g != 0) return {&own, g};
  if (verra::is_white_space(c)) return {&own, 0};
  if (const auto& fb = lib_->fallbacks[bold ? 1 : 0]; fb) {
    if (const uint32_t g = fb->glyph(c); g != 0) return {&*fb, g};
  }
  return {&own, 0};
}

bool Fonts::is_builtin(const Face* face) const {
  return face == &*lib_->faces[0] || face == &*lib_->faces[1];
}

std::vector<std::pair<char32_t, float>> Fonts::advances(std::string_view text, bool bold,
                                                        float size) const {
  std::vector<std::pair<char32_t, float>> out;
  for (char32_t c : verra::utf8_chars(text)) {
    const auto [f, g] = face(bold, c);
    // For example, an advance of 600 units at size 20 in a face with 1000 units per em gives 12
    // pixels before rounding.
    const double a = f->advance(g) * static_cast<double>(size) / f->units_per_em();
    out.emplace_back(c, static_cast<float>(std::round(a)));
  }
  return out;
}

float Fonts::width(std::string_view text, bool bold, float size) const {
  float w = 0.0f;
  for (const auto& [c, a] : advances(text, bold, size)) w += a;
  return w;
}

std::pair<std::string, float> Fonts::fit(std::string_view text, bool bold, float start,
                                         float minimum, float width_limit) const {
  float size = start;
  while (size > minimum && width(text, bold, size) > width_limit) size -= 2.0f;
  if (width(text, bold, size) <= width_limit) return {std::string(text), size};
  const std::u32string chars = verra::utf8_chars(text);
  const auto adv = advances(text, bold, size);
  const float ellipsis = width("\xE2\x80\xA6", bold, size);
  std::size_t keep = 0;
  // Searches from the whole text downward for the longest prefix whose rounded advances plus the
  // ellipsis fit. If none fits, keep stays 0 and the result is the ellipsis alone.
  for (std::size_t i = chars.size(); i >= 1; --i) {
    float w = ellipsis;
    for (std::size_t k = 0; k < i; ++k) w += adv[k].second;
    if (w <= width_limit) {
      keep = i;
      break;
    }
  }
  std::size_t end = keep;
  while (end > 0 && verra::is_white_space(chars[end - 1])) --end;
  std::string out;
  for (std::size_t k = 0; k < end; ++k) verra::append_utf8(out, chars[k]);
  out += "\xE2\x80\xA6";
  return {out, size};
}

void Fonts::draw(std::span<uint8_t> bytes, std::size_t picture_width, std::string_view text,
                 bool bold, float size, double x, double y, bool centred,
                 draw::Colour colour) const {
  // The picture is 3 bytes per pixel, so its height is the byte count over 3 × width; a partial
  // last row is never drawn.
  if (picture_width == 0) return;
  const long width = static_cast<long>(picture_width);
  const long height = static_cast<long>(bytes.size() / 3 / picture_width);
  const auto adv = advances(text, bold, size);
  if (centred) {
    float sum = 0.0f;
    for (const auto& [c, a] : adv) sum += a;
    x -= static_cast<double>(sum) * 0.5;
  }
  long pen = std::lround(x);
  const long baseline = std::lround(y);
  for (const auto& [c, a] : adv) {
    const auto [f, g] = face(bold, c);
    FT_Face ft = f->get();
    // The size is in 26.6 fixed point (size × 64) at 72 dpi, so one point is one pixel. Only
    // outline glyphs that have points get rendered; a space is skipped, but the pen still advances
    // past it.
    if (FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(std::lround(size * 64.0f)), 72, 72) == 0 &&
        FT_Load_Glyph(ft, g, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) == 0 &&
        ft->glyph->format == FT_GLYPH_FORMAT_OUTLINE && ft->glyph->outline.n_points > 0 &&
        FT_Render_Glyph(ft->glyph, FT_RENDER_MODE_NORMAL) == 0) {
      const FT_Bitmap& bm = ft->glyph->bitmap;
      // bitmap_top counts upward from the baseline, so the bitmap's first row lies that far above
      // it.
      const long left = pen + ft->glyph->bitmap_left, top = baseline - ft->glyph->bitmap_top;
      for (unsigned j = 0; j < bm.rows; ++j) {
        const long py = top + static_cast<long>(j);
        if (py < 0 || py >= height) continue;
        const unsigned char* src = bm.buffer + static_cast<long>(j) * bm.pitch;
        for (unsigned i = 0; i < bm.width; ++i) {
          const long px = left + static_cast<long>(i);
          if (px < 0 || px >= width || src[i] == 0) continue;
          // Each channel moves toward the colour by the coverage. For example, coverage 128 from
          // old 0 toward 200 gives round(200 × 128/255) = 100.
          const float cover = static_cast<float>(src[i]) / 255.0f;
          uint8_t* p = &bytes[static_cast<std::size_t>(py * width + px) * 3];
          for (int k = 0; k < 3; ++k) {
            const float old = p[k];
            p[k] = static_cast<uint8_t>(
                std::round(old + (static_cast<float>(colour[k]) - old) * cover));
          }
        }
      }
    }
    // Steps by the rounded advance from advances(), so the drawn width equals width().
    pen += static_cast<long>(a);
  }
}

}  // namespace fretverra::video::text
