// The window program's shell: a GLFW window with an OpenGL 3 context around the GUI, its input
// recorded in order each frame and its frames drawn one at a time, the desktop services with
// the window's clipboard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/core/app.h"
#include "app/core/desktop.h"
#include "app/desktop/services.h"
#include "app/gui/gui.h"
#include "base/result.h"

struct GLFWwindow;

namespace fretverra::window {

class Painter;

// The desktop services of the window program; the clipboard is the open window's.
class WindowDesktop final : public desktop::Desktop {
 public:
  WindowDesktop();
  verra::Status copy(const std::string& text) override;
  verra::Status open(const std::string& target) override;
  verra::Status show_in_folder(const std::string& path) override;

  // The window that holds the clipboard; none before it opens and after it closes.
  GLFWwindow* window = nullptr;

 private:
  desktop::Services services_;
};

// The X window of a GLFW window, for attaching the choosers (0 when there is none).
std::uint64_t x_window(GLFWwindow* window);

// Takes the X server's errors about the window (and its OpenGL drawable) as a sign that the
// window is gone, as when the desktop destroys it, instead of letting Xlib end the process;
// other errors go to the handler in place before. `watch_x_making` starts the watch before the
// window is made (errors are kept until its names are known), `watch_x_window` names the
// window that was made, and `unwatch_x_making` ends a watch whose window could not be made.
void watch_x_making();
void watch_x_window(GLFWwindow* window);
void unwatch_x_making();
// Whether the X server has said that the watched window is gone.
bool x_window_gone();
// Maps the window without waiting for the server to show it (GLFW's own showing waits for a
// notice that never comes for a window the desktop has already destroyed).
void show_x_window(GLFWwindow* window);

// The program's window: GLFW and OpenGL 3 with the toolkit's context, and the GUI around the
// application drawn into it one frame at a time. One window at a time in a process.
class Window {
 public:
  // Opens a window of width × height pixels with the product's name and icon (hidden when not
  // `shown`) and builds the GUI around the application in it: the window, or why it failed.
  static verra::Result<std::unique_ptr<Window>> open(std::unique_ptr<live::App> app, int width,
                                                     int height, bool shown = true);
  // Runs the GUI's end steps with the window still open, then closes it.
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // One frame: the input recorded since the last one, the GUI's update, and the picture drawn
  // and shown when it differs from the one on the screen (always with `repaint`); whether it
  // was drawn.
  bool frame(bool repaint = false);
  // Whether the window is to close now: the GUI let it, or the desktop destroyed the window.
  bool closing() const;
  // Waits for input, at most until the GUI's next frame is due.
  void wait() const;
  GLFWwindow* handle() const;
  live::gui::Gui& gui();
  // What draws the frames (for measuring and tests).
  Painter& painter();

 private:
  struct Parts;
  explicit Window(std::unique_ptr<Parts> parts);
  std::unique_ptr<Parts> parts_;
};

// Opens the window around the application (1600 × 992 points, the product's name and icon) and
// runs it until it closes.
verra::Status run(std::unique_ptr<live::App> app, const std::shared_ptr<WindowDesktop>& desktop);

}  // namespace fretverra::window
