// The X window of a GLFW window, and the watch on the X server's errors about it. Apart from the
// shell: the X headers' macros (Status, None) would clash with our names.
#include <array>
#include <atomic>
#include <cstddef>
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

// Errors that came while the window was being made, before its names were known: the desktop
// may destroy a window as soon as it is mapped, and the requests that still set it up then
// fail. They are judged once the names are known. Xlib calls the handler on the thread that
// reads the connection, which is the window's.
struct Early {
  Display* display;
  XErrorEvent event;
};
std::array<Early, 16> early{};
std::size_t early_count = 0;
bool making = false;

int on_x_error(Display* display, XErrorEvent* e) {
  const unsigned long id = e->resourceid;
  // Once the window is gone, every request that still names it or its drawable fails while the
  // program closes; none of that is a reason to end the process.
  if (gone.load() || (id != 0 && (id == watched_window.load() || id == watched_drawable.load()))) {
    gone.store(true);
    return 0;
  }
  if (making && early_count < early.size()) {
    early[early_count++] = Early{display, *e};
    return 0;
  }
  return earlier ? earlier(display, e) : 0;
}

void take_handler() {
  const XErrorHandler before = XSetErrorHandler(on_x_error);
  if (before != on_x_error) earlier = before;
}

// The errors kept while the window was made: those about it mean it is gone; the others go to
// the handler in place before, as they would have at once.
void judge_early() {
  making = false;
  const std::size_t n = early_count;
  early_count = 0;
  for (std::size_t i = 0; i < n; ++i) on_x_error(early[i].display, &early[i].event);
}

}  // namespace

std::uint64_t x_window(GLFWwindow* window) {
  if (!window) return 0;
  return static_cast<std::uint64_t>(glfwGetX11Window(window));
}

void watch_x_making() {
  watched_window.store(0);
  watched_drawable.store(0);
  gone.store(false);
  early_count = 0;
  making = true;
  take_handler();
}

void watch_x_window(GLFWwindow* window) {
  watched_window.store(glfwGetX11Window(window));
  watched_drawable.store(glfwGetGLXWindow(window));
  take_handler();
  judge_early();
}

void unwatch_x_making() { judge_early(); }

void show_x_window(GLFWwindow* window) {
  Display* display = glfwGetX11Display();
  XMapWindow(display, glfwGetX11Window(window));
  XFlush(display);
}

bool x_window_gone() { return gone.load(); }

}  // namespace fretverra::window
