// Draws the toolkit's frame with OpenGL 3, with as little pixel work as a software renderer
// needs: the picture is cleared to the main panel's colour instead of filled twice, and large
// opaque flat areas are drawn without blending or texture sampling (the same pixels, a cheaper
// fill; the renderer can then also drop what they cover), and filled convex shapes are cut into
// local triangles instead of the toolkit's fans (the same pixels, fewer partly covered blocks).
// The picture is kept between frames in a framebuffer of the painter's own and only what changed
// since the last frame is drawn again: the triangles of the two frames are matched in drawing
// order, and the rectangles around those that are not in both are cleared and drawn again from
// every triangle that reaches into them, in the frame's order. Every pixel outside them is
// covered by the same triangles in the same order as before, so it keeps its colour. The
// picture is then copied to the window: only those rectangles once the window has shown that it
// keeps its pixels from frame to frame (the whole window compared once at each size, and where
// the last frames changed before each copy), else whole.
#pragma once

#include <cstdint>
#include <optional>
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
  // Counts the uploads and releases of every instance in this process: a painter that sees it
  // change draws its next frame whole.
  static std::uint64_t changes();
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
  // Makes the picture that of the frame over the opaque colour `clear` (0xAABBGGRR, as the
  // toolkit packs colours) at fb_width × fb_height pixels, drawing again only what changed since
  // the last frame, and copies it to the window's framebuffer.
  void paint(const ImDrawData& data, int fb_width, int fb_height, std::uint32_t clear);

  // Draws every frame whole instead (for measuring and comparing).
  bool whole_frames = false;
  // Keeps no picture: every frame is drawn whole straight into the window's framebuffer (for
  // measuring and comparing).
  bool keep_picture = true;
  // What the last `paint` drew: the whole frame, or this many rectangles of this many pixels.
  struct Drawn {
    bool whole = false;
    int rectangles = 0;
    long long pixels = 0;
    bool copied_whole = false;  // the whole picture copied to the window, else what was drawn
  };
  Drawn drawn() const { return drawn_; }
  // The picture as 8-bit RGBA rows from the top, for tests; empty before the first frame.
  std::vector<unsigned char> picture() const;

  // A rectangle of pixels as drawn (in the kept picture from the top left, or from the bottom left
  // where the renderer cannot put the origin at the top; in the window's from the bottom left),
  // the ends excluded.
  struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };

 private:
  // One stretch of a command's indices drawn with one program.
  struct Run {
    unsigned first = 0, count = 0;
    bool flat = false;  // opaque and untextured: no blending, no sampling
  };
  // A run with what it is drawn with, and where its triangles start in `tris_`.
  struct Piece {
    int list = 0;
    unsigned first = 0, count = 0, vtx_offset = 0;
    bool flat = false;
    int scissor[4] = {0, 0, 0, 0};  // x, y, width, height
    unsigned texture = 0;
    std::size_t tri = 0;
  };
  // One triangle as drawn: its corners, program, scissor and texture. Equal bytes, equal pixels.
  struct Tri {
    ImDrawVert v[3];
    std::uint32_t flat;
    std::int32_t scissor[4];
    std::uint64_t texture;
  };
  // What the whole picture depends on besides the triangles.
  struct Frame {
    int width = 0, height = 0;
    float display[4] = {0, 0, 0, 0}, scale[2] = {0, 0};
    std::uint32_t clear = 0;
    std::uint64_t texture_changes = 0;
    bool operator==(const Frame&) const = default;
  };

  void runs_of(const ImDrawData& data, int list, unsigned first, unsigned count,
               unsigned vtx_offset);
  // Cuts and splits the frame into `lists_`, `pieces_`, `tris_` and `boxes_`; false when it holds
  // something the painter cannot follow (a callback).
  bool gather(const ImDrawData& data, int fb_height);
  // The rectangles to draw again, or false when the whole frame is to be drawn.
  bool damage(int fb_width, int fb_height);
  bool target(int fb_width, int fb_height);
  void drop_target();  // lets the kept picture go
  // Forgets what the window was shown and compared at: its pixels are unknown from here.
  void forget_window();
  // Whether the window's framebuffer still holds the last picture copied to it (so that only
  // what is drawn again needs copying), checked against the kept picture before it changes.
  bool window_holds_last(int fb_width, int fb_height);
  // Whether the window's framebuffer and the kept picture have the same colours in `box`.
  bool window_matches(const Box& box);
  // Copies the picture, or with `part` only the rectangles drawn again, to the window, and notes
  // what this frame changed (everything when drawn `whole`).
  void present(int fb_width, int fb_height, bool whole, bool part);
  void draw_whole(std::uint32_t clear);
  void draw_damage(std::uint32_t clear);
  void use(bool flat);

  bool ok_ = false;
  unsigned textured_ = 0, flat_ = 0;  // programs
  int textured_proj_ = -1, flat_proj_ = -1, sampler_ = -1;
  unsigned vao_ = 0, vbo_ = 0, ebo_ = 0;
  unsigned fbo_ = 0, colour_ = 0;  // the kept picture
  int target_width_ = 0, target_height_ = 0;
  bool target_failed_ = false;  // the framebuffer could not be made at that size
  bool flat_state_ = false;
  bool clip_control_ = false;  // the origin can be put at the top left
  bool flip_ = false;          // drawing into the kept picture from the top left
  std::vector<Run> runs_;
  FanCutter fans_;

  std::vector<std::vector<ImDrawIdx>> lists_;  // each list's indices as drawn
  std::vector<const ImDrawList*> sources_;
  std::vector<Piece> pieces_;
  std::vector<Tri> tris_, last_tris_;
  std::vector<Box> boxes_, last_boxes_;  // each triangle's reach, within its scissor
  std::vector<char> kept_, last_kept_;   // matched between the two frames
  std::vector<int> trace_;
  std::vector<Box> damage_;
  std::vector<ImDrawIdx> compact_;
  struct Draw {
    const Piece* piece;
    Box box;
    unsigned first, count;
  };
  std::vector<Draw> draws_;
  Frame frame_;
  bool have_last_ = false;
  // The window's side: the size of the last picture copied to it; the rectangles each of the
  // last few frames drew again (none for a frame drawn whole); the size at which the window was
  // last compared whole with the picture, and whether it has kept its pixels since; frames copied
  // in part since the last whole copy; scratch rows for comparing.
  int shown_width_ = 0, shown_height_ = 0;
  std::vector<std::optional<std::vector<Box>>> changed_;
  int checked_width_ = 0, checked_height_ = 0;
  bool window_keeps_ = false;
  int since_mismatch_ = 0;  // frames since the window last differed from the picture
  int parts_shown_ = 0;
  std::vector<unsigned char> window_rows_, kept_rows_;
  Drawn drawn_;
};

}  // namespace fretverra::window
