/*
 * Puts the font atlas and the product icon into GPU textures held by a Textures object. Fonts are
 * uploaded again on each call, and the earlier font texture is released first so the old one is
 * not kept alive. The icon is decoded from the product's PNG on the first call only and cached in
 * the Textures, so later calls return the same ID without uploading again. If decoding fails, a
 * single clear 1×1 pixel stands in, so the caller always gets a usable texture.
 */
#include <stb_image.h>

#include "app/gui/shell.h"
#include "app/product.h"

namespace fretverra::live::gui {

void upload_fonts(Textures& textures) {
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
  if (textures.fonts) textures.release(*textures.fonts);
  textures.fonts = textures.upload(pixels, w, h);
  atlas->SetTexID(*textures.fonts);
}

ImTextureID icon(Textures& textures) {
  if (textures.icon) return *textures.icon;
  const auto png = product::current().icon_png;
  int w = 0, h = 0, n = 0;
  unsigned char* rgba = stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &w, &h, &n, 4);
  if (rgba) {
    textures.icon = textures.upload(rgba, w, h);
    stbi_image_free(rgba);
  } else {
    const unsigned char clear[4] = {0, 0, 0, 0};
    textures.icon = textures.upload(clear, 1, 1);
  }
  return *textures.icon;
}

}  // namespace fretverra::live::gui
