#include "app/gui/fonts.h"

#include <imgui.h>
#include <imgui_freetype.h>

#include "dejavu_sans_mono_ttf.h"
#include "dejavu_sans_ttf.h"
#include "open_sans_regular_ttf.h"
#include "open_sans_semibold_ttf.h"

namespace fretverra::live::gui {
namespace {

// Zero-ended pairs of first and last character.
constexpr ImWchar RANGES[] = {
    0x0020, 0x00FF,  // Latin and Latin-1
    0x0100, 0x017F,  // Latin Extended-A
    0x2000, 0x206F,  // punctuation: dashes, quotation marks, the ellipsis, bullets
    0x20AC, 0x20AC,  // the euro sign
    0x2190, 0x21FF,  // arrows
    0x2200, 0x22FF,  // mathematical operators (the minus sign)
    0x2500, 0x25FF,  // box drawing, blocks and geometric shapes
    0x2600, 0x26FF,  // miscellaneous symbols
    0x2700, 0x27BF,  // dingbats (the check mark)
    0,
};

void add(ImFontAtlas& atlas, const unsigned char* data, std::size_t size, float pixels, bool merge) {
  ImFontConfig c;
  c.FontDataOwnedByAtlas = false;  // the bytes live in the program
  c.MergeMode = merge;
  c.OversampleH = 1;
  c.OversampleV = 1;
  atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(data), static_cast<int>(size), pixels, &c,
                             RANGES);
}

}  // namespace

std::span<const unsigned short> glyph_ranges() { return {RANGES, std::size(RANGES)}; }

void set_up_fonts(ImFontAtlas& atlas, float ratio) {
  atlas.Clear();
  atlas.FontBuilderIO = ImGuiFreeType::GetBuilderForFreeType();
  atlas.FontBuilderFlags = ImGuiFreeTypeBuilderFlags_LightHinting;
  const float px = BAKED_SIZE * ratio;
  // Proportional: the words face, DejaVu Sans for the symbols it lacks, the mono face last.
  add(atlas, open_sans_regular_ttf, sizeof open_sans_regular_ttf, px, false);
  add(atlas, dejavu_sans_ttf, sizeof dejavu_sans_ttf, px, true);
  add(atlas, dejavu_sans_mono_ttf, sizeof dejavu_sans_mono_ttf, px, true);
  // "strong": the semibold face, then the whole proportional family.
  add(atlas, open_sans_semibold_ttf, sizeof open_sans_semibold_ttf, px, false);
  add(atlas, open_sans_regular_ttf, sizeof open_sans_regular_ttf, px, true);
  add(atlas, dejavu_sans_ttf, sizeof dejavu_sans_ttf, px, true);
  add(atlas, dejavu_sans_mono_ttf, sizeof dejavu_sans_mono_ttf, px, true);
  // Monospace: the mono face, then DejaVu Sans for what it lacks.
  add(atlas, dejavu_sans_mono_ttf, sizeof dejavu_sans_mono_ttf, px, false);
  add(atlas, dejavu_sans_ttf, sizeof dejavu_sans_ttf, px, true);
  atlas.Build();
  // Sizes stay in points: the toolkit's own text at BAKED_SIZE points whatever the density.
  for (ImFont* f : atlas.Fonts) f->Scale = 1.0f / ratio;
}

ImFont* face(Family family) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  const int i = static_cast<int>(family);
  if (i < atlas->Fonts.Size) return atlas->Fonts[i];
  return ImGui::GetFont();
}

}  // namespace fretverra::live::gui
