// Filled convex shapes redrawn with local triangles. The toolkit fills a convex shape (a
// rounded box, a round lamp) as a fan from its first corner: every triangle is a long sliver
// from that corner across the shape, and a software renderer shades each partly covered block
// of pixels once per sliver that touches it. Cut instead around the shape's longest chord, the
// same corners give two large triangles and small ones along the rim: the same polygon, the
// same number of triangles and, for a shape of one colour and one texture point, the same
// pixels, with far fewer partly covered blocks.
#pragma once

#include <imgui.h>

#include <vector>

namespace fretverra::window {

class FanCutter {
 public:
  // Rewrites, in place, the fans among the `count` indices from `first` (whole triangles,
  // indices into `vertices` counted from `vertex_offset`) whose corners all carry one colour and
  // one texture point and form a strictly convex polygon, also after the renderer snaps them to
  // its sub-pixel grid (`pixels_per_point` pixels to a point). Every other triangle is left as it
  // is. Returns how many fans were rewritten.
  int cut(const ImDrawVert* vertices, ImDrawIdx* indices, unsigned first, unsigned count,
          unsigned vertex_offset, float pixels_per_point);

 private:
  // Whether the polygon in `corners_` is strictly convex with a margin, turning once around.
  bool convex(const ImDrawVert* vertices, unsigned vertex_offset, float pixels_per_point) const;
  // Writes the polygon's triangles, cut around its longest chord, from `out`.
  void triangulate(const ImDrawVert* vertices, unsigned vertex_offset, ImDrawIdx* out);

  std::vector<ImDrawIdx> corners_;
  struct Span {
    unsigned a, b;  // polygon positions; the corners strictly between them are still to cut
  };
  std::vector<Span> stack_;
};

}  // namespace fretverra::window
