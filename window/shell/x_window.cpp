// The X window of a GLFW window, and the watch on the X server's errors about it. Apart from the
// shell: the X headers' macros (Status, None) would clash with our names.
#include <atomic>
#include <cstdint>

#include <X11/Xlib.h>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>

namespace fretverra::window {

namespace {

// The watched window and its GLX drawable, and whether the server has said they are gone.
std::atomic<unsigned long> watched_window{0};
std::atomic<unsigned long> watched_drawable{0};
std::atomic<bool> gone{false};
// The handler that was in place before ours (Xlib's own ends the process).
XErrorHandler earlier = nullptr;

int on_x_error(Display* display, XErrorEvent* e) {
  const unsigned long id = e->resourceid;
  // Once the window is gone, every request that still names it or its drawable fails while the
  // program closes; none of that is a reason to end the process.
  if (gone.load() || (id != 0 && (id == watched_window.load() || id == watched_drawable.load()))) {
    gone.store(true);
    return 0;
  }
  return earlier ? earlier(display, e) : 0;
}

}  // namespace

std::uint64_t x_window(GLFWwindow* window) {
  if (!window) return 0;
  return static_cast<std::uint64_t>(glfwGetX11Window(window));
}

void watch_x_window(GLFWwindow* window) {
  watched_window.store(glfwGetX11Window(window));
  watched_drawable.store(glfwGetGLXWindow(window));
  gone.store(false);
  const XErrorHandler before = XSetErrorHandler(on_x_error);
  if (before != on_x_error) earlier = before;
}

bool x_window_gone() { return gone.load(); }

}  // namespace fretverra::window
