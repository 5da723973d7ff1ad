#include "window/shell/fans.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace fretverra::window {
namespace {

// How far, in pixels, each corner must stand out of the chord between its neighbours. The
// renderer snaps corners to 1/256 of a pixel after rounding in single precision; a margin well
// above that keeps the snapped polygon strictly convex, so that both cuts cover the same pixels.
constexpr double MARGIN_PIXELS = 1.0 / 64.0;

double cross(double ax, double ay, double bx, double by) { return ax * by - ay * bx; }

bool same(const ImDrawVert& a, const ImDrawVert& b) {
  return a.col == b.col && a.uv.x == b.uv.x && a.uv.y == b.uv.y;
}

}  // namespace

int FanCutter::cut(const ImDrawVert* vertices, ImDrawIdx* indices, unsigned first, unsigned count,
                   unsigned vertex_offset, float pixels_per_point) {
  int rewritten = 0;
  const unsigned end = first + count;
  unsigned i = first;
  while (i + 3 <= end) {
    // The run of triangles (c, p1, p2), (c, p2, p3), ... from here whose corners all carry the
    // first one's colour and texture point.
    const ImDrawIdx c = indices[i];
    const ImDrawVert& v0 = vertices[vertex_offset + c];
    const auto like = [&](unsigned at) { return same(vertices[vertex_offset + indices[at]], v0); };
    unsigned m = 1;
    if (like(i + 1) && like(i + 2)) {
      while (i + 3 * (m + 1) <= end && indices[i + 3 * m] == c &&
             indices[i + 3 * m + 1] == indices[i + 3 * m - 1] && like(i + 3 * m + 2))
        ++m;
    }
    if (m >= 3) {
      corners_.clear();
      corners_.push_back(c);
      corners_.push_back(indices[i + 1]);
      for (unsigned t = 0; t < m; ++t) corners_.push_back(indices[i + 3 * t + 2]);
      if (convex(vertices, vertex_offset, pixels_per_point)) {
        triangulate(vertices, vertex_offset, indices + i);
        ++rewritten;
      }
    }
    i += 3 * m;
  }
  return rewritten;
}

bool FanCutter::convex(const ImDrawVert* vertices, unsigned vertex_offset,
                       float pixels_per_point) const {
  const std::size_t n = corners_.size();
  const auto at = [&](std::size_t k) { return vertices[vertex_offset + corners_[k % n]].pos; };
  double twice_area = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const ImVec2 p = at(k), q = at(k + 1);
    twice_area += cross(p.x, p.y, q.x, q.y);
  }
  if (!(twice_area != 0.0)) return false;
  const double turn = twice_area > 0.0 ? 1.0 : -1.0;
  const double margin = MARGIN_PIXELS / static_cast<double>(pixels_per_point);
  int rounds = 0;  // how often the edges' direction turns past the +x direction
  for (std::size_t k = 0; k < n; ++k) {
    const ImVec2 a = at(k + n - 1), b = at(k), c = at(k + 1);
    const double e1x = b.x - a.x, e1y = b.y - a.y, e2x = c.x - b.x, e2y = c.y - b.y;
    const double bend = turn * cross(e1x, e1y, e2x, e2y);
    // The distance of b from the chord ac is bend / |ac|; against the longer edge as well, so a
    // sharp corner's snapping cannot flip its bend either.
    const double ax = c.x - a.x, ay = c.y - a.y;
    const double reach =
        std::max({ax * ax + ay * ay, e1x * e1x + e1y * e1y, e2x * e2x + e2y * e2y});
    if (!(bend > 0.0 && bend * bend > margin * margin * reach)) return false;
    if (turn * e1y < 0.0 && turn * e2y >= 0.0) ++rounds;
  }
  // Once around: a star's corners also all bend one way, but it turns twice or more.
  return rounds == 1;
}

void FanCutter::triangulate(const ImDrawVert* vertices, unsigned vertex_offset, ImDrawIdx* out) {
  const unsigned n = static_cast<unsigned>(corners_.size());
  const auto at = [&](unsigned k) { return vertices[vertex_offset + corners_[k % n]].pos; };
  const auto far_from = [&](unsigned from) {
    const ImVec2 p = at(from);
    unsigned best = from;
    double best_d = -1.0;
    for (unsigned k = 0; k < n; ++k) {
      const ImVec2 q = at(k);
      const double d = (static_cast<double>(q.x) - p.x) * (static_cast<double>(q.x) - p.x) +
                       (static_cast<double>(q.y) - p.y) * (static_cast<double>(q.y) - p.y);
      if (d > best_d) best_d = d, best = k;
    }
    return best;
  };
  // The ends of the longest chord (nearly): the corner farthest from the first one, and the
  // corner farthest from that.
  const unsigned e1 = far_from(0), e2 = far_from(e1);
  const unsigned a = e1 < e2 ? e1 : e2, b = e1 < e2 ? e2 : e1;
  stack_.clear();
  stack_.push_back(Span{a, b});
  stack_.push_back(Span{b, a + n});
  // Each span becomes the triangle to its corner farthest from its chord, and the two smaller
  // spans beside it; corners stay in the polygon's order, so every triangle keeps its turn.
  while (!stack_.empty()) {
    const Span s = stack_.back();
    stack_.pop_back();
    if (s.b - s.a < 2) continue;
    const ImVec2 pa = at(s.a), pb = at(s.b);
    unsigned m = s.a + 1;
    double best = -1.0;
    for (unsigned k = s.a + 1; k < s.b; ++k) {
      const ImVec2 q = at(k);
      const double d =
          std::fabs(cross(static_cast<double>(pb.x) - pa.x, static_cast<double>(pb.y) - pa.y,
                          static_cast<double>(q.x) - pa.x, static_cast<double>(q.y) - pa.y));
      if (d > best) best = d, m = k;
    }
    *out++ = corners_[s.a % n];
    *out++ = corners_[m % n];
    *out++ = corners_[s.b % n];
    stack_.push_back(Span{s.a, m});
    stack_.push_back(Span{m, s.b});
  }
}

}  // namespace fretverra::window
