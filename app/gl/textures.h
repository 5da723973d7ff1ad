// The GUI's pictures as textures of the current OpenGL context, for the shells that draw the GUI
// with OpenGL (the window program's and the plug-in editor's).
#pragma once

#include <imgui.h>

#include "app/gui/shell.h"

namespace fretverra::gl {

// Makes a texture of the current context from 8-bit RGBA pixels, rows packed without padding,
// with linear filtering and clamped edges; its handle for drawing. Leaves it bound.
ImTextureID upload_texture(const unsigned char* rgba, int width, int height);
// Deletes a texture that `upload_texture` made in the current context.
void release_texture(ImTextureID texture);

// The GUI's textures as those two calls make and delete them.
class Textures final : public live::gui::Textures {
 public:
  ImTextureID upload(const unsigned char* rgba, int width, int height) override {
    return upload_texture(rgba, width, height);
  }
  void release(ImTextureID texture) override { release_texture(texture); }
};

}  // namespace fretverra::gl
