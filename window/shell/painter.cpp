#include "window/shell/painter.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace fretverra::window {
namespace {

// A flat stretch smaller than this many pixels is drawn with the textured program instead: a
// change of program costs more than the fill it saves.
constexpr float MIN_FLAT_PIXELS = 4096.0f;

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

}  // namespace

ImTextureID GlTextures::upload(const unsigned char* rgba, int width, int height) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // The toolkit's texture handle is a pointer-sized word that carries the OpenGL name.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(t));
}

void GlTextures::release(ImTextureID texture) {
  const GLuint t = texture_name(texture);
  glDeleteTextures(1, &t);
}

Painter::Painter() {
  textured_ = link(VERTEX, TEXTURED);
  flat_ = link(FLAT_VERTEX, FLAT);
  if (!textured_ || !flat_) return;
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
  const ImDrawIdx* idx = indices_.data();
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

void Painter::paint(const ImDrawData& data, int fb_width, int fb_height, std::uint32_t clear) {
  glViewport(0, 0, fb_width, fb_height);
  glDisable(GL_SCISSOR_TEST);
  glClearColor(static_cast<float>(clear >> IM_COL32_R_SHIFT & 0xFF) / 255.0f,
               static_cast<float>(clear >> IM_COL32_G_SHIFT & 0xFF) / 255.0f,
               static_cast<float>(clear >> IM_COL32_B_SHIFT & 0xFF) / 255.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!ok_ || fb_width <= 0 || fb_height <= 0) return;

  glEnable(GL_BLEND);
  glBlendEquation(GL_FUNC_ADD);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glDisable(GL_CULL_FACE);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_STENCIL_TEST);
  glEnable(GL_SCISSOR_TEST);
  glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);

  // Points to clip space: the display's top left at (-1, 1).
  const float l = data.DisplayPos.x, r = data.DisplayPos.x + data.DisplaySize.x;
  const float t = data.DisplayPos.y, b = data.DisplayPos.y + data.DisplaySize.y;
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
  bool flat_state = false;

  const ImTextureID fonts = ImGui::GetIO().Fonts->TexID;
  const ImVec2 off = data.DisplayPos, scale = data.FramebufferScale;
  constexpr GLenum INDEX = sizeof(ImDrawIdx) == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_INT;
  for (int n = 0; n < data.CmdListsCount; ++n) {
    const ImDrawList& list = *data.CmdLists[n];
    // The list's indices, with its filled convex shapes cut into local triangles.
    indices_.assign(list.IdxBuffer.Data, list.IdxBuffer.Data + list.IdxBuffer.Size);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (!cmd.UserCallback)
        fans_.cut(list.VtxBuffer.Data, indices_.data(), cmd.IdxOffset, cmd.ElemCount, cmd.VtxOffset,
                  std::fmin(scale.x, scale.y));
    }
    glBufferData(
        GL_ARRAY_BUFFER,
        static_cast<GLsizeiptr>(list.VtxBuffer.Size) * static_cast<GLsizeiptr>(sizeof(ImDrawVert)),
        list.VtxBuffer.Data, GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                 static_cast<GLsizeiptr>(indices_.size() * sizeof(ImDrawIdx)), indices_.data(),
                 GL_STREAM_DRAW);
    for (const ImDrawCmd& cmd : list.CmdBuffer) {
      if (cmd.UserCallback) {
        // The GUI adds no callbacks of its own; the toolkit's reset marker needs nothing here.
        if (cmd.UserCallback != ImDrawCallback_ResetRenderState) cmd.UserCallback(&list, &cmd);
        continue;
      }
      const float x0 = (cmd.ClipRect.x - off.x) * scale.x, y0 = (cmd.ClipRect.y - off.y) * scale.y;
      const float x1 = (cmd.ClipRect.z - off.x) * scale.x, y1 = (cmd.ClipRect.w - off.y) * scale.y;
      if (x1 <= x0 || y1 <= y0) continue;
      glScissor(static_cast<GLint>(x0), static_cast<GLint>(static_cast<float>(fb_height) - y1),
                static_cast<GLsizei>(x1 - x0), static_cast<GLsizei>(y1 - y0));
      glBindTexture(GL_TEXTURE_2D, texture_name(cmd.TextureId));
      if (cmd.TextureId == fonts) {
        runs_of(data, n, cmd.IdxOffset, cmd.ElemCount, cmd.VtxOffset);
      } else {
        runs_.clear();
        runs_.push_back(Run{cmd.IdxOffset, cmd.ElemCount, false});
      }
      for (const Run& run : runs_) {
        if (run.flat != flat_state) {
          flat_state = run.flat;
          glUseProgram(flat_state ? flat_ : textured_);
          if (flat_state) glDisable(GL_BLEND);
          else glEnable(GL_BLEND);
        }
        glDrawElementsBaseVertex(GL_TRIANGLES, static_cast<GLsizei>(run.count), INDEX,
                                 buffer_offset(std::size_t{run.first} * sizeof(ImDrawIdx)),
                                 static_cast<GLint>(cmd.VtxOffset));
      }
    }
  }
  glBindVertexArray(0);
  glUseProgram(0);
  glDisable(GL_SCISSOR_TEST);
}

}  // namespace fretverra::window
