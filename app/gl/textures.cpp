/*
 * Makes and deletes OpenGL textures of the current context for the GUI, passing each texture's
 * OpenGL name through the toolkit's pointer-sized handle.
 */
#include "app/gl/textures.h"

#include <GL/gl.h>

#include <cstdint>

namespace fretverra::gl {

ImTextureID upload_texture(const unsigned char* rgba, int width, int height) {
  GLuint t = 0;
  glGenTextures(1, &t);
  glBindTexture(GL_TEXTURE_2D, t);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // Rows are read packed, so widths whose rows are not multiples of 4 bytes load without skew.
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  // The toolkit's texture handle is a pointer-sized word that carries the OpenGL name.
  // NOLINTNEXTLINE(performance-no-int-to-ptr)
  return reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(t));
}

void release_texture(ImTextureID texture) {
  // Undoes the cast in `upload_texture` to recover the OpenGL name.
  const auto t = static_cast<GLuint>(reinterpret_cast<std::intptr_t>(texture));
  glDeleteTextures(1, &t);
}

}  // namespace fretverra::gl
