// What the GUI asks of the window around it: window commands and texture uploads. The window
// program fills it over GLFW and OpenGL; tests fill it with fakes.
#pragma once

#include <imgui.h>

#include <chrono>
#include <optional>
#include <string>

namespace fretverra::live::gui {

// Textures for the toolkit's painter.
class Textures {
 public:
  virtual ~Textures() = default;
  // Makes a texture of 8-bit RGBA pixels (not premultiplied), linear filtering and clamped
  // edges; its handle for drawing.
  virtual ImTextureID upload(const unsigned char* rgba, int width, int height) = 0;
  // Lets a texture go.
  virtual void release(ImTextureID texture) = 0;
  // The largest side of a texture the renderer takes, in pixels.
  virtual int largest_side() const { return 4096; }

  // The program icon's texture, once made (see `icon`).
  std::optional<ImTextureID> icon;
  // The font atlas's texture.
  std::optional<ImTextureID> fonts;
};

// The window.
class Shell {
 public:
  virtual ~Shell() = default;
  virtual void maximise() = 0;
  virtual void set_title(const std::string& title) = 0;
  // Keeps the window open although it was asked to close in this frame.
  virtual void cancel_close() = 0;
  // Closes the window at the end of the frame.
  virtual void close() = 0;
  // The next frame comes after this long at the latest (input brings it sooner).
  virtual void next_frame_after(std::chrono::milliseconds wait) = 0;
  virtual Textures& textures() = 0;
};

// Puts the atlas's pixels into a texture of `textures` (replacing the last one) and hands it to
// the atlas.
void upload_fonts(Textures& textures);
// The program icon as a texture, made once per set of textures from the product's picture
// (a 1 × 1 transparent one when the picture does not decode).
ImTextureID icon(Textures& textures);

}  // namespace fretverra::live::gui
