#include "window/shell/painter.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "app/gl/textures.h"

namespace fretverra::window {
namespace {

// A flat stretch smaller than this many pixels is drawn with the textured program instead: a
// change of program costs more than the fill it saves.
constexpr float MIN_FLAT_PIXELS = 4096.0f;

// At most this many edits between two frames' triangles are looked for; a frame further from
// the last is drawn whole.
constexpr int MAX_EDITS = 384;
// How many frames back the window's buffers are compared with the picture.
constexpr std::size_t SHOWN_FRAMES = 3;

// Read-backs with tightly packed rows into memory, the caller's packing put back afterwards.
class PackedRows {
 public:
  PackedRows() {
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment_);
    glGetIntegerv(GL_PACK_ROW_LENGTH, &row_length_);
    glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &buffer_);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  }
  ~PackedRows() {
    glPixelStorei(GL_PACK_ALIGNMENT, alignment_);
    glPixelStorei(GL_PACK_ROW_LENGTH, row_length_);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(buffer_));
  }
  PackedRows(const PackedRows&) = delete;
  PackedRows& operator=(const PackedRows&) = delete;

 private:
  GLint alignment_ = 4, row_length_ = 0, buffer_ = 0;
};
// At most this many rectangles are drawn again: each costs a draw per piece that reaches it.
constexpr std::size_t MAX_BOXES = 6;
// Two rectangles are drawn as one when that adds no more than this many pixels.
constexpr long long MERGE_SLACK = 64 * 64;

std::atomic<std::uint64_t> texture_changes{0};

constexpr const char* VERTEX = R"(#version 130
uniform mat4 proj;
in vec2 position;
in vec2 uv;
in vec4 colour;
out vec2 frag_uv;
out vec4 frag_colour;
void main() {
  frag_uv = uv;
  frag_colour = colour;
  gl_Position = proj * vec4(position, 0.0, 1.0);
}
)";

constexpr const char* TEXTURED = R"(#version 130
uniform sampler2D picture;
in vec2 frag_uv;
in vec4 frag_colour;
out vec4 out_colour;
void main() { out_colour = frag_colour * texture(picture, frag_uv); }
)";

constexpr const char* FLAT_VERTEX = R"(#version 130
uniform mat4 proj;
in vec2 position;
in vec4 colour;
out vec4 frag_colour;
void main() {
  frag_colour = colour;
  gl_Position = proj * vec4(position, 0.0, 1.0);
}
)";

constexpr const char* FLAT = R"(#version 130
in vec4 frag_colour;
out vec4 out_colour;
void main() { out_colour = frag_colour; }
)";

enum Attribute : GLuint { POSITION = 0, UV = 1, COLOUR = 2 };

GLuint compile(GLenum kind, const char* text) {
  const GLuint s = glCreateShader(kind);
  glShaderSource(s, 1, &text, nullptr);
  glCompileShader(s);
  GLint done = GL_FALSE;
  glGetShaderiv(s, GL_COMPILE_STATUS, &done);
  if (done != GL_TRUE) {
    glDeleteShader(s);
    return 0;
  }
  return s;
}

GLuint link(const char* vertex_text, const char* fragment_text) {
  const GLuint v = compile(GL_VERTEX_SHADER, vertex_text);
  const GLuint f = compile(GL_FRAGMENT_SHADER, fragment_text);
  if (!v || !f) {
    if (v) glDeleteShader(v);
    if (f) glDeleteShader(f);
    return 0;
  }
  const GLuint p = glCreateProgram();
  glAttachShader(p, v);
  glAttachShader(p, f);
  glBindAttribLocation(p, POSITION, "position");
  glBindAttribLocation(p, UV, "uv");
  glBindAttribLocation(p, COLOUR, "colour");
  glBindFragDataLocation(p, 0, "out_colour");
  glLinkProgram(p);
  glDetachShader(p, v);
  glDetachShader(p, f);
  glDeleteShader(v);
  glDeleteShader(f);
  GLint done = GL_FALSE;
  glGetProgramiv(p, GL_LINK_STATUS, &done);
  if (done != GL_TRUE) {
    glDeleteProgram(p);
    return 0;
  }
  return p;
}

float twice_area(const ImDrawVert& a, const ImDrawVert& b, const ImDrawVert& c) {
  return std::fabs((b.pos.x - a.pos.x) * (c.pos.y - a.pos.y) -
                   (c.pos.x - a.pos.x) * (b.pos.y - a.pos.y));
}

// OpenGL takes offsets into the bound buffer as pointers.
const void* buffer_offset(std::size_t bytes) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<const void*>(bytes);
}

// The GL name carried in a toolkit texture handle.
GLuint texture_name(ImTextureID id) {
  return static_cast<GLuint>(reinterpret_cast<std::intptr_t>(id));
}

using Box = Painter::Box;

long long area(const Box& b) {
  return static_cast<long long>(b.x1 - b.x0) * static_cast<long long>(b.y1 - b.y0);
}
bool empty(const Box& b) { return b.x1 <= b.x0 || b.y1 <= b.y0; }
Box meet(const Box& a, const Box& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
Box join(const Box& a, const Box& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
bool overlap(const Box& a, const Box& b) { return !empty(meet(a, b)); }
// The pixels of a scissor (x, y, width, height).
Box scissor_box(const int (&s)[4]) { return {s[0], s[1], s[0] + s[2], s[1] + s[3]}; }

// Adds `b` to the disjoint rectangles `boxes`, joined with every one it overlaps or lies close
// to, so that they stay disjoint: each pixel is then drawn once.
void add_box(std::vector<Box>& boxes, Box b) {
  for (bool joined = true; joined;) {
    joined = false;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      const Box& o = boxes[i];
      const Box u = join(o, b);
      if (overlap(o, b) || area(u) - area(o) - area(b) <= MERGE_SLACK) {
        b = u;
        boxes[i] = boxes.back();
        boxes.pop_back();
        joined = true;
        break;
      }
    }
  }
  boxes.push_back(b);
}

// Joins the two rectangles that cost the fewest extra pixels, again and again, until at most
// `most` are left (they stay disjoint: add_box joins whatever the union then overlaps).
void join_down(std::vector<Box>& boxes, std::size_t most) {
  while (boxes.size() > most) {
    std::size_t bi = 0, bj = 1;
    long long best = -1;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      for (std::size_t j = i + 1; j < boxes.size(); ++j) {
        const long long extra = area(join(boxes[i], boxes[j])) - area(boxes[i]) - area(boxes[j]);
        if (best < 0 || extra < best) best = extra, bi = i, bj = j;
      }
    }
    const Box u = join(boxes[bi], boxes[bj]);
    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bj));
    boxes.erase(boxes.begin() + static_cast<std::ptrdiff_t>(bi));
    add_box(boxes, u);
  }
}

// Marks in `a_kept` and `b_kept` a common subsequence of a[first..a_end) and b[first..b_end)
// under `same`, walking both in step: at a difference, the nearest shift within a reach that
// lines the two up again for a few elements in a row (elements left out of a, put into b, or
// replaced), else one element replaced. Quick where many scattered elements change (meters,
// lit keys, digits), but not always the longest; false when the walk costs more comparisons
// than a few per element.
template <class Same>
bool common_in_step(int first, int a_end, int b_end, Same same, std::vector<char>& a_kept,
                    std::vector<char>& b_kept) {
  constexpr int REACH = 64, RUN = 4;
  long long budget = 16LL * (a_end + b_end - 2 * first) + 4096;
  // Equal for RUN elements from (i, j), or up to both ends.
  const auto lined_up = [&](int i, int j) {
    for (int r = 0; r < RUN; ++r) {
      if (i + r >= a_end || j + r >= b_end) return i + r >= a_end && j + r >= b_end;
      --budget;
      if (!same(i + r, j + r)) return false;
    }
    return true;
  };
  int i = first, j = first;
  // After a look that found nothing, the next elements are taken as replaced without looking: a
  // long stretch of changes costs a look every REACH elements.
  int quiet = 0;
  while (i < a_end && j < b_end) {
    if (budget < 0) return false;
    --budget;
    if (same(i, j)) {
      a_kept[i] = b_kept[j] = 1;
      ++i, ++j;
      quiet = 0;
      continue;
    }
    if (quiet > 0) {
      --quiet;
      ++i, ++j;
      continue;
    }
    int di = 1, dj = 1;
    quiet = REACH;
    for (int d = 1; d <= REACH; ++d) {
      if (i + d < a_end && lined_up(i + d, j)) {
        di = d, dj = 0, quiet = 0;
        break;
      }
      if (j + d < b_end && lined_up(i, j + d)) {
        di = 0, dj = d, quiet = 0;
        break;
      }
      if (i + d < a_end && j + d < b_end && lined_up(i + d, j + d)) {
        di = dj = d, quiet = 0;
        break;
      }
    }
    i += di, j += dj;
  }
  return budget >= 0;
}

// Marks in `a_kept` and `b_kept` a common subsequence of a[0..n) and b[0..m) under `same`: the
// longest (Myers' difference algorithm after the common ends are stripped) when the two differ
// in at most `max_edits` elements, else the one walked in step (common_in_step); false when
// neither could be found cheaply.
template <class Same>
bool common(int n, int m, Same same, int max_edits, std::vector<char>& a_kept,
            std::vector<char>& b_kept, std::vector<int>& trace) {
  a_kept.assign(static_cast<std::size_t>(n), 0);
  b_kept.assign(static_cast<std::size_t>(m), 0);
  int pre = 0;
  while (pre < n && pre < m && same(pre, pre)) a_kept[pre] = b_kept[pre] = 1, ++pre;
  int post = 0;
  while (post < n - pre && post < m - pre && same(n - 1 - post, m - 1 - post)) {
    a_kept[n - 1 - post] = b_kept[m - 1 - post] = 1;
    ++post;
  }
  const int an = n - pre - post, bn = m - pre - post;
  const int most = std::min(max_edits, an + bn);
  const int off = most + 1, width = 2 * most + 3;
  std::vector<int> v(static_cast<std::size_t>(width), 0);
  trace.clear();
  int found = -1;
  for (int d = 0; d <= most && found < 0; ++d) {
    trace.insert(trace.end(), v.begin(), v.end());
    for (int k = -d; k <= d; k += 2) {
      int x = (k == -d || (k != d && v[off + k - 1] < v[off + k + 1])) ? v[off + k + 1]
                                                                       : v[off + k - 1] + 1;
      int y = x - k;
      while (x < an && y < bn && same(pre + x, pre + y)) ++x, ++y;
      v[off + k] = x;
      if (x >= an && y >= bn) {
        found = d;
        break;
      }
    }
  }
  if (found < 0) return common_in_step(pre, n - post, m - post, same, a_kept, b_kept);
  int x = an, y = bn;
  for (int d = found; d > 0; --d) {
    const int* vp = trace.data() + static_cast<std::ptrdiff_t>(d) * width;
    const int k = x - y;
    const bool down = k == -d || (k != d && vp[off + k - 1] < vp[off + k + 1]);
    const int pk = down ? k + 1 : k - 1;
    const int px = vp[off + pk], py = px - pk;
    const int sx = down ? px : px + 1, sy = down ? py + 1 : py;
    while (x > sx && y > sy) --x, --y, a_kept[pre + x] = b_kept[pre + y] = 1;
    x = px;
    y = py;
  }
  while (x > 0 && y > 0) --x, --y, a_kept[pre + x] = b_kept[pre + y] = 1;
  return true;
}

}  // namespace

std::uint64_t GlTextures::changes() { return texture_changes.load(); }

ImTextureID GlTextures::upload(const unsigned char* rgba, int width, int height) {
  ++texture_changes;
  return gl::upload_texture(rgba, width, height);
}

void GlTextures::release(ImTextureID texture) {
  ++texture_changes;
  gl::release_texture(texture);
}

Painter::Painter() {
  textured_ = link(VERTEX, TEXTURED);
  flat_ = link(FLAT_VERTEX, FLAT);
  if (!textured_ || !flat_) return;
  GLint major = 0, minor = 0, extensions = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  clip_control_ = major > 4 || (major == 4 && minor >= 5);
  glGetIntegerv(GL_NUM_EXTENSIONS, &extensions);
  for (GLint i = 0; i < extensions && !clip_control_; ++i) {
    const auto* name = reinterpret_cast<const char*>(glGetStringi(GL_EXTENSIONS, i));
    clip_control_ = name && std::strcmp(name, "GL_ARB_clip_control") == 0;
  }
  textured_proj_ = glGetUniformLocation(textured_, "proj");
  sampler_ = glGetUniformLocation(textured_, "picture");
  flat_proj_ = glGetUniformLocation(flat_, "proj");
  glGenVertexArrays(1, &vao_);
  glGenBuffers(1, &vbo_);
  glGenBuffers(1, &ebo_);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  glEnableVertexAttribArray(POSITION);
  glEnableVertexAttribArray(UV);
  glEnableVertexAttribArray(COLOUR);
  // The vertex array keeps these pointers into whatever the buffer holds at draw time.
  glVertexAttribPointer(POSITION, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                        buffer_offset(offsetof(ImDrawVert, pos)));
  glVertexAttribPointer(UV, 2, GL_FLOAT, GL_FALSE, sizeof(ImDrawVert),
                        buffer_offset(offsetof(ImDrawVert, uv)));
  glVertexAttribPointer(COLOUR, 4, GL_UNSIGNED_BYTE, GL_TRUE, sizeof(ImDrawVert),
                        buffer_offset(offsetof(ImDrawVert, col)));
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ebo_);
  glBindVertexArray(0);
  ImGuiIO& io = ImGui::GetIO();
  io.BackendRendererName = "lowverra_painter";
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  ok_ = true;
}

Painter::~Painter() {
  drop_target();
  if (ebo_) glDeleteBuffers(1, &ebo_);
  if (vbo_) glDeleteBuffers(1, &vbo_);
  if (vao_) glDeleteVertexArrays(1, &vao_);
  if (flat_) glDeleteProgram(flat_);
  if (textured_) glDeleteProgram(textured_);
}

// Splits a command's triangles into stretches, in order: opaque triangles of the font atlas's
// white texel (flat colour) form flat stretches when they are large enough to pay for the
// change of program; everything else is drawn as the toolkit asks.
void Painter::runs_of(const ImDrawData& data, int list, unsigned first, unsigned count,
                      unsigned vtx_offset) {
  runs_.clear();
  const ImDrawList& l = *data.CmdLists[list];
  const ImDrawIdx* idx = lists_[static_cast<std::size_t>(list)].data();
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  const float scale = data.FramebufferScale.x * data.FramebufferScale.y;
  Run current;
  current.first = first;
  float flat_area = 0.0f;  // twice the area in points of the current flat stretch
  const auto close = [&](unsigned end) {
    current.count = end - current.first;
    if (current.count == 0) return;
    if (current.flat && flat_area * 0.5f * scale < MIN_FLAT_PIXELS) current.flat = false;
    if (!runs_.empty() && runs_.back().flat == current.flat) runs_.back().count += current.count;
    else runs_.push_back(current);
  };
  for (unsigned i = first; i + 3 <= first + count; i += 3) {
    const ImDrawVert& a = l.VtxBuffer[static_cast<int>(vtx_offset + idx[i])];
    const ImDrawVert& b = l.VtxBuffer[static_cast<int>(vtx_offset + idx[i + 1])];
    const ImDrawVert& c = l.VtxBuffer[static_cast<int>(vtx_offset + idx[i + 2])];
    const auto plain = [&](const ImDrawVert& v) {
      return v.uv.x == white.x && v.uv.y == white.y && (v.col >> IM_COL32_A_SHIFT & 0xFF) == 0xFF;
    };
    const bool flat = plain(a) && plain(b) && plain(c);
    if (flat != current.flat) {
      close(i);
      current = Run{i, 0, flat};
      flat_area = 0.0f;
    }
    if (flat) flat_area += twice_area(a, b, c);
  }
  close(first + count);
}

bool Painter::gather(const ImDrawData& data, int fb_height) {
  static_assert(sizeof(Tri) == 3 * sizeof(ImDrawVert) + 4 + 16 + 8, "triangles compare as bytes");
  const ImTextureID fonts = ImGui::GetIO().Fonts->TexID;
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  const auto fb_h = static_cast<float>(fb_height);
  bool certain = true;
  pieces_.clear();
  tris_.clear();
  boxes_.clear();
  if (lists_.size() < static_cast<std::size_t>(data.CmdListsCount))
    lists_.resize(static_cast<std::size_t>(data.CmdListsCount));
  sources_.assign(data.CmdLists, data.CmdLists + data.CmdListsCount);
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    std::vector<ImDrawIdx>& indices = lists_[static_cast<std::size_t>(n)];
    // The list's indices, with its filled convex shapes cut into local triangles.
    indices.assign(list.IdxBuffer.Data, list.IdxBuffer.Data + list.IdxBuffer.Size);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (!cmd.UserCallback)
        fans_.cut(list.VtxBuffer.Data, indices.data(), cmd.IdxOffset, cmd.ElemCount, cmd.VtxOffset,
                  std::fmin(scale.x, scale.y));
    }
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback) {
        // The GUI adds no callbacks of its own; the toolkit's reset marker needs nothing here.
        // Any other is beyond what the painter can follow between frames, and is not run: the
        // frame is drawn whole without it.
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) certain = false;
        continue;
      }
      const float x0 = (cmd.ClipRect.x - off.x) * scale.x, y0 = (cmd.ClipRect.y - off.y) * scale.y;
      const float x1 = (cmd.ClipRect.z - off.x) * scale.x, y1 = (cmd.ClipRect.w - off.y) * scale.y;
      if (x1 <= x0 || y1 <= y0) continue;
      Piece piece;
      piece.list = n;
      piece.vtx_offset = cmd.VtxOffset;
      piece.scissor[0] = static_cast<GLint>(x0);
      piece.scissor[1] = static_cast<GLint>(fb_h - y1);
      piece.scissor[2] = static_cast<GLsizei>(x1 - x0);
      piece.scissor[3] = static_cast<GLsizei>(y1 - y0);
      if (flip_) piece.scissor[1] = fb_height - piece.scissor[1] - piece.scissor[3];
      piece.texture = texture_name(cmd.TextureId);
      const Box clip = scissor_box(piece.scissor);
      if (cmd.TextureId == fonts) {
        runs_of(data, n, cmd.IdxOffset, cmd.ElemCount, cmd.VtxOffset);
      } else {
        runs_.clear();
        runs_.push_back(Run{cmd.IdxOffset, cmd.ElemCount, false});
      }
      for (const Run& run : runs_) {
        piece.first = run.first;
        piece.count = run.count;
        piece.flat = run.flat;
        piece.tri = tris_.size();
        pieces_.push_back(piece);
        for (unsigned i = run.first; i + 3 <= run.first + run.count; i += 3) {
          Tri& t = tris_.emplace_back();
          float lo_x = INFINITY, lo_y = INFINITY, hi_x = -INFINITY, hi_y = -INFINITY;
          bool finite = true;
          for (int k = 0; k < 3; ++k) {
            t.v[k] = list.VtxBuffer.Data[cmd.VtxOffset + indices[i + static_cast<unsigned>(k)]];
            const float px = (t.v[k].pos.x - off.x) * scale.x;
            const float down = (t.v[k].pos.y - off.y) * scale.y;
            const float py = flip_ ? down : fb_h - down;
            finite = finite && std::isfinite(px) && std::isfinite(py);
            lo_x = std::fmin(lo_x, px), hi_x = std::fmax(hi_x, px);
            lo_y = std::fmin(lo_y, py), hi_y = std::fmax(hi_y, py);
          }
          t.flat = run.flat ? 1 : 0;
          std::memcpy(t.scissor, piece.scissor, sizeof t.scissor);
          t.texture = reinterpret_cast<std::uintptr_t>(cmd.TextureId);
          // The pixels whose centres the triangle can cover, a pixel wider on every side than
          // its corners reach; anything not finite reaches the whole scissor.
          Box reach = clip;
          if (finite && std::fabs(lo_x) < 1e8f && std::fabs(lo_y) < 1e8f &&
              std::fabs(hi_x) < 1e8f && std::fabs(hi_y) < 1e8f) {
            reach = meet(
                clip,
                Box{static_cast<int>(std::floor(lo_x)) - 1, static_cast<int>(std::floor(lo_y)) - 1,
                    static_cast<int>(std::ceil(hi_x)) + 1, static_cast<int>(std::ceil(hi_y)) + 1});
          }
          boxes_.push_back(reach);
        }
      }
    }
  }
  return certain;
}

bool Painter::damage(int fb_width, int fb_height) {
  damage_.clear();
  // Equal bytes (the struct has no padding) are what is wanted: the same input to the renderer,
  // whatever the floats mean.
  const auto same = [&](int a, int b) {
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    return std::memcmp(&last_tris_[static_cast<std::size_t>(a)],
                       &tris_[static_cast<std::size_t>(b)], sizeof(Tri)) == 0;
  };
  if (!common(static_cast<int>(last_tris_.size()), static_cast<int>(tris_.size()), same, MAX_EDITS,
              last_kept_, kept_, trace_))
    return false;
  const Box frame{0, 0, fb_width, fb_height};
  const auto mark = [&](const std::vector<Box>& boxes, const std::vector<char>& kept) {
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (kept[i]) continue;
      const Box b = meet(boxes[i], frame);
      if (empty(b)) continue;
      add_box(damage_, b);
      // Scattered changes: the list is kept short, so that adding stays cheap.
      if (damage_.size() > 4 * MAX_BOXES) join_down(damage_, MAX_BOXES);
    }
  };
  mark(last_boxes_, last_kept_);
  mark(boxes_, kept_);
  join_down(damage_, MAX_BOXES);
  long long pixels = 0;
  for (const Box& b : damage_) pixels += area(b);
  // Most of the picture changed: drawing it whole costs fewer draws.
  return pixels * 2 <= area(frame);
}

void Painter::drop_target() {
  if (colour_) glDeleteTextures(1, &colour_);
  if (fbo_) glDeleteFramebuffers(1, &fbo_);
  colour_ = fbo_ = 0;
}

// Makes the kept picture fb_width × fb_height pixels; true when it was made anew (its pixels
// are then unknown).
bool Painter::target(int fb_width, int fb_height) {
  if (!keep_picture) {
    drop_target();
    target_width_ = target_height_ = 0;
    return true;
  }
  if (target_width_ == fb_width && target_height_ == fb_height) {
    if (fbo_) return false;
    if (target_failed_) return true;  // not tried again at the same size
  }
  target_failed_ = false;
  if (!fbo_) glGenFramebuffers(1, &fbo_);
  if (!colour_) glGenTextures(1, &colour_);
  glBindTexture(GL_TEXTURE_2D, colour_);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
  // Stored as the window's pictures usually are (blue first), so that the software renderer
  // fills it as it fills the window.
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, fb_width, fb_height, 0, GL_BGRA, GL_UNSIGNED_BYTE,
               nullptr);
  glBindTexture(GL_TEXTURE_2D, 0);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour_, 0);
  const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) {
    // No picture of our own: every frame is drawn whole into the window's framebuffer.
    drop_target();
    target_failed_ = true;
  }
  target_width_ = fb_width;
  target_height_ = fb_height;
  return true;
}

void Painter::use(bool flat) {
  if (flat == flat_state_) return;
  flat_state_ = flat;
  glUseProgram(flat ? flat_ : textured_);
  if (flat) glDisable(GL_BLEND);
  else glEnable(GL_BLEND);
}

namespace {

void clear_to(std::uint32_t clear) {
  glClearColor(static_cast<float>(clear >> IM_COL32_R_SHIFT & 0xFF) / 255.0f,
               static_cast<float>(clear >> IM_COL32_G_SHIFT & 0xFF) / 255.0f,
               static_cast<float>(clear >> IM_COL32_B_SHIFT & 0xFF) / 255.0f, 1.0f);
}

void upload(const ImDrawList& list, const ImDrawIdx* indices, std::size_t count) {
  glBufferData(
      GL_ARRAY_BUFFER,
      static_cast<GLsizeiptr>(list.VtxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawVert)),
      list.VtxBuffer.Data, GL_STREAM_DRAW);
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(count * sizeof(ImDrawIdx)), indices,
               GL_STREAM_DRAW);
}

constexpr GLenum INDEX = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;

}  // namespace

void Painter::draw_whole(std::uint32_t clear) {
  glDisable(GL_SCISSOR_TEST);
  clear_to(clear);
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  int loaded = -1;
  for (const Piece& p : pieces_) {
    if (p.list != loaded) {
      loaded = p.list;
      const std::vector<ImDrawIdx>& indices = lists_[static_cast<std::size_t>(p.list)];
      upload(*sources_[static_cast<std::size_t>(p.list)], indices.data(), indices.size());
    }
    glScissor(p.scissor[0], p.scissor[1], p.scissor[2], p.scissor[3]);
    glBindTexture(GL_TEXTURE_2D, p.texture);
    use(p.flat);
    glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(p.count), INDEX,
                             buffer_offset(std::size_t{p.first} * sizeof(ImDrawIdx)),
                             static_cast<GLint>(p.vtx_offset));
  }
}

// Clears the damaged rectangles and draws into each, scissored to it, every triangle that
// reaches into it, in the frame's order. The rectangles are disjoint, so drawing piece by piece
// and rectangle by rectangle keeps each pixel's order.
void Painter::draw_damage(std::uint32_t clear) {
  glEnable(GL_SCISSOR_TEST);
  clear_to(clear);
  for (const Box& b : damage_) {
    glScissor(b.x0, b.y0, b.x1 - b.x0, b.y1 - b.y0);
    glClear(GL_COLOR_BUFFER_BIT);
  }
  std::size_t at = 0;
  while (at < pieces_.size()) {
    const int list = pieces_[at].list;
    const std::vector<ImDrawIdx>& indices = lists_[static_cast<std::size_t>(list)];
    compact_.clear();
    draws_.clear();
    for (; at < pieces_.size() && pieces_[at].list == list; ++at) {
      const Piece& p = pieces_[at];
      const Box clip = scissor_box(p.scissor);
      for (const Box& b : damage_) {
        const Box s = meet(clip, b);
        if (empty(s)) continue;
        const auto first = static_cast<unsigned>(compact_.size());
        for (unsigned t = 0; t < p.count / 3; ++t) {
          if (!overlap(boxes_[p.tri + t], b)) continue;
          const ImDrawIdx* tri = indices.data() + p.first + 3 * t;
          compact_.insert(compact_.end(), tri, tri + 3);
        }
        const auto count = static_cast<unsigned>(compact_.size()) - first;
        if (count) draws_.push_back(Draw{&p, s, first, count});
      }
    }
    if (draws_.empty()) continue;
    upload(*sources_[static_cast<std::size_t>(list)], compact_.data(), compact_.size());
    for (const Draw& d : draws_) {
      glScissor(d.box.x0, d.box.y0, d.box.x1 - d.box.x0, d.box.y1 - d.box.y0);
      glBindTexture(GL_TEXTURE_2D, d.piece->texture);
      use(d.piece->flat);
      glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(d.count), INDEX,
                               buffer_offset(std::size_t{d.first} * sizeof(ImDrawIdx)),
                               static_cast<GLint>(d.piece->vtx_offset));
    }
  }
}

void Painter::paint(const ImDrawData& data, int fb_width, int fb_height, std::uint32_t clear) {
  if (!ok_ || fb_width <= 0 || fb_height <= 0) {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, std::max(fb_width, 0), std::max(fb_height, 0));
    glDisable(GL_SCISSOR_TEST);
    clear_to(clear);
    glClear(GL_COLOR_BUFFER_BIT);
    have_last_ = false;
    forget_window();
    return;
  }
  const bool fresh = target(fb_width, fb_height);
  flip_ = fbo_ != 0 && clip_control_;
  const bool certain = gather(data, fb_height);
  Frame frame;
  frame.width = fb_width;
  frame.height = fb_height;
  frame.display[0] = data.DisplayPos.x;
  frame.display[1] = data.DisplayPos.y;
  frame.display[2] = data.DisplaySize.x;
  frame.display[3] = data.DisplaySize.y;
  frame.scale[0] = data.FramebufferScale.x;
  frame.scale[1] = data.FramebufferScale.y;
  frame.clear = clear;
  frame.texture_changes = GlTextures::changes();
  const bool whole = whole_frames || fresh || !certain || !have_last_ || !fbo_ ||
                     !(frame == frame_) || !damage(fb_width, fb_height);
  const bool part = !whole && window_holds_last(fb_width, fb_height);

  glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
  glViewport(0, 0, fb_width, fb_height);
  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  // Points to clip space: the display's top left at (-1, 1).
  const float l = data.DisplayPos.x, r = data.DisplayPos.x + data.DisplaySize.x;
  const float t = data.DisplayPos.y, b = data.DisplayPos.y + data.DisplaySize.y;
  // The kept picture is drawn with its origin at the top left, so that it lies in memory as the
  // window's own picture does (the renderer fills that from the top): the same edges, the same
  // rounding, the same pixels as when the window is drawn directly. Scissors are not turned by
  // this; `gather` turned them.
  if (flip_) glClipControl(GL_UPPER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  const float proj[16] = {
      2.0f / (r - l),
      0.0f,
      0.0f,
      0.0f,  //
      0.0f,
      2.0f / (t - b),
      0.0f,
      0.0f,  //
      0.0f,
      0.0f,
      -1.0f,
      0.0f,  //
      (r + l) / (l - r),
      (t + b) / (b - t),
      0.0f,
      1.0f,
  };
  glUseProgram(flat_);
  glUniformMatrix4fv(flat_proj_, 1, GL_FALSE, proj);
  glUseProgram(textured_);
  glUniformMatrix4fv(textured_proj_, 1, GL_FALSE, proj);
  glUniform1i(sampler_, 0);
  glActiveTexture(GL_TEXTURE0);
  glBindVertexArray(vao_);
  glBindBuffer(GL_ARRAY_BUFFER, vbo_);
  flat_state_ = false;

  drawn_ = Drawn{};
  if (whole) {
    draw_whole(clear);
    drawn_.whole = true;
    drawn_.pixels = static_cast<long long>(fb_width) * fb_height;
  } else if (!damage_.empty()) {
    draw_damage(clear);
    drawn_.rectangles = static_cast<int>(damage_.size());
    for (const Box& d : damage_) drawn_.pixels += area(d);
  }
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_SCISSOR_TEST);
  if (flip_) glClipControl(GL_LOWER_LEFT, GL_NEGATIVE_ONE_TO_ONE);
  if (fbo_) {
    present(fb_width, fb_height, whole, part);
  } else {
    forget_window();  // drawn straight in
  }
  tris_.swap(last_tris_);
  boxes_.swap(last_boxes_);
  frame_ = frame;
  have_last_ = certain && fbo_ != 0;
}

void Painter::forget_window() {
  shown_width_ = shown_height_ = checked_width_ = checked_height_ = 0;
}

bool Painter::window_matches(const Box& box) {
  const int w = box.x1 - box.x0, h = box.y1 - box.y0;
  if (w <= 0 || h <= 0) return true;
  const auto size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
  window_rows_.resize(size);
  kept_rows_.resize(size);
  const PackedRows packed;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glReadPixels(box.x0, box.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, kept_rows_.data());
  // The window's rows run from the bottom; the kept picture's from the top when flipped.
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glReadPixels(box.x0, flip_ ? target_height_ - box.y1 : box.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE,
               window_rows_.data());
  const auto row = static_cast<std::size_t>(w) * 4;
  for (int y = 0; y < h; ++y) {
    const unsigned char* k = kept_rows_.data() + static_cast<std::size_t>(y) * row;
    const unsigned char* v =
        window_rows_.data() + static_cast<std::size_t>(flip_ ? h - 1 - y : y) * row;
    for (std::size_t i = 0; i < row; i += 4)
      if (k[i] != v[i] || k[i + 1] != v[i + 1] || k[i + 2] != v[i + 2]) return false;
  }
  return true;
}

bool Painter::window_holds_last(int fb_width, int fb_height) {
  // Copied whole now and then all the same.
  constexpr int PARTS_BETWEEN_WHOLE = 256;
  if (shown_width_ != fb_width || shown_height_ != fb_height) return false;
  if (parts_shown_ >= PARTS_BETWEEN_WHOLE) return false;
  // What changed in each of the last few frames must be known: a window whose buffers take
  // turns shows an older picture, which differs from the last only there.
  if (changed_.size() < SHOWN_FRAMES) return false;
  for (const auto& boxes : changed_)
    if (!boxes) return false;
  // A window found not to keep its pixels is compared whole again only now and then.
  if (checked_width_ == fb_width && checked_height_ == fb_height && !window_keeps_) {
    if (++since_mismatch_ < PARTS_BETWEEN_WHOLE) return false;
    checked_width_ = checked_height_ = 0;
  }
  // Once at each size, the whole window against the picture: a window whose buffer comes back
  // from a swap with other pixels is not copied to in part.
  if (checked_width_ != fb_width || checked_height_ != fb_height) {
    checked_width_ = fb_width;
    checked_height_ = fb_height;
    window_keeps_ = window_matches(Box{0, 0, fb_width, fb_height});
  }
  if (window_keeps_)
    for (const auto& boxes : changed_)
      for (const Box& b : *boxes)
        if (!window_matches(b)) window_keeps_ = false;
  if (!window_keeps_) since_mismatch_ = 0;
  return window_keeps_;
}

void Painter::present(int fb_width, int fb_height, bool whole, bool part) {
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
  // The picture to the window, pixel for pixel (turned upright when drawn from the top).
  const auto copy = [&](const Box& b) {
    glBlitFramebuffer(b.x0, b.y0, b.x1, b.y1, b.x0, flip_ ? fb_height - b.y0 : b.y0, b.x1,
                      flip_ ? fb_height - b.y1 : b.y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
  };
  if (part) {
    for (const Box& b : damage_) copy(b);
    ++parts_shown_;
  } else {
    copy(Box{0, 0, fb_width, fb_height});
    parts_shown_ = 0;
  }
  drawn_.copied_whole = !part;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (shown_width_ != fb_width || shown_height_ != fb_height) changed_.clear();
  shown_width_ = fb_width;
  shown_height_ = fb_height;
  if (changed_.size() == SHOWN_FRAMES) changed_.erase(changed_.begin());
  changed_.push_back(whole ? std::nullopt : std::optional<std::vector<Box>>(damage_));
}

std::vector<unsigned char> Painter::picture() const {
  std::vector<unsigned char> out;
  if (!fbo_ || target_width_ <= 0 || target_height_ <= 0) return out;
  out.resize(static_cast<std::size_t>(target_width_) * static_cast<std::size_t>(target_height_) *
             4);
  const PackedRows packed;
  glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
  glReadPixels(0, 0, target_width_, target_height_, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  if (!flip_) {
    // Drawn from the bottom: the rows turned to run from the top.
    const std::size_t row = static_cast<std::size_t>(target_width_) * 4;
    for (int y = 0; y < target_height_ / 2; ++y)
      std::swap_ranges(
          out.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y)),
          out.begin() + static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(y + 1)),
          out.begin() +
              static_cast<std::ptrdiff_t>(row * static_cast<std::size_t>(target_height_ - 1 - y)));
  }
  return out;
}

}  // namespace fretverra::window
