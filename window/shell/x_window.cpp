// The X window of a GLFW window. Apart from the shell: the X headers' macros (Status, None)
// would clash with our names.
#include <cstdint>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace fretverra::window {

std::uint64_t x_window(GLFWwindow* window) {
  if (!window) return 0;
  return static_cast<std::uint64_t>(glfwGetX11Window(window));
}

}  // namespace fretverra::window
