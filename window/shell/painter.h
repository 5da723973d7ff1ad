// Draws the toolkit's frame with OpenGL 3, with as little pixel work as a software renderer
// needs: the picture is cleared to the main panel's colour instead of filled twice, and large
// opaque flat areas are drawn without blending or texture sampling (the same pixels, a cheaper
// fill; the renderer can then also drop what they cover), and filled convex shapes are cut into
// local triangles instead of the toolkit's fans (the same pixels, fewer partly covered blocks).
#pragma once

#include <cstdint>
#include <vector>

#include "app/gui/shell.h"
#include "window/shell/fans.h"

struct ImDrawData;

namespace fretverra::window {

// The GUI's pictures as textures of the current OpenGL context.
class GlTextures final : public live::gui::Textures {
 public:
  ImTextureID upload(const unsigned char* rgba, int width, int height) override;
  void release(ImTextureID texture) override;
};

class Painter {
 public:
  // Builds the programs and buffers in the current OpenGL context; `ok()` says whether they
  // could be built.
  Painter();
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  bool ok() const { return ok_; }
  // Clears the fb_width × fb_height framebuffer to the opaque colour `clear` (0xAABBGGRR, as
  // the toolkit packs colours) and draws the frame over it.
  void paint(const ImDrawData& data, int fb_width, int fb_height, std::uint32_t clear);

 private:
  // One stretch of a command's indices drawn with one program.
  struct Run {
    unsigned first = 0, count = 0;
    bool flat = false;  // opaque and untextured: no blending, no sampling
  };
  void runs_of(const ImDrawData& data, int list, unsigned first, unsigned count,
               unsigned vtx_offset);

  bool ok_ = false;
  unsigned textured_ = 0, flat_ = 0;  // programs
  int textured_proj_ = -1, flat_proj_ = -1, sampler_ = -1;
  unsigned vao_ = 0, vbo_ = 0, ebo_ = 0;
  std::vector<Run> runs_;
  std::vector<ImDrawIdx> indices_;  // the list's indices as drawn
  FanCutter fans_;
};

}  // namespace fretverra::window
