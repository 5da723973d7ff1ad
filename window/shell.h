// The window program's shell: a GLFW window with an OpenGL 3 context around the GUI, its input
// recorded in order each frame, the desktop services with the window's clipboard.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/core/app.h"
#include "app/core/desktop.h"
#include "app/desktop/services.h"
#include "base/result.h"

struct GLFWwindow;

namespace fretverra::window {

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

// Opens the window around the application (1600 × 992 points, the product's name and icon) and
// runs it until it closes.
verra::Status run(std::unique_ptr<live::App> app, const std::shared_ptr<WindowDesktop>& desktop);

}  // namespace fretverra::window
