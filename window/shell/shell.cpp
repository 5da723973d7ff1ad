/*
 * Runs the GUI in a GLFW window with an OpenGL 3 context. The GLFW callbacks turn input into GUI
 * events and store them in a Recorder that they reach through the window's user pointer.
 * Window::open builds the window, the toolkit context, the Painter and the GUI in that order, and
 * on failure undoes what it has built. Window::frame hands one frame's recorded events to the GUI,
 * hashes the draw data that results, and paints and swaps only when something calls for it. run
 * repeats frame, closing and wait until the window closes.
 */
#include "window/shell/shell.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>
#include <stb_image.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "app/gui/gui.h"
#include "app/gui/widgets.h"
#include "app/product.h"
#include "base/utf8.h"
#include "window/shell/painter.h"

namespace fretverra::window {

using live::gui::Event;
using live::gui::Named;

WindowDesktop::WindowDesktop()
    : services_([this](const std::string& text) -> verra::Status {
        if (!window) return verra::err("the clipboard: the window is not open");
        glfwSetClipboardString(window, text.c_str());
        return {};
      }) {}

verra::Status WindowDesktop::copy(const std::string& text) { return services_.copy(text); }
verra::Status WindowDesktop::open(const std::string& target) { return services_.open(target); }
verra::Status WindowDesktop::show_in_folder(const std::string& path) {
  return services_.show_in_folder(path);
}

namespace {

// What the callbacks record for the frame.
struct Recorder {
  std::vector<Event> events;
  bool close_requested = false;
  bool damaged = true;  // the window's picture must be drawn again (exposed, resized)
};

// Folds bytes into a running 64-bit hash, 32 bytes a step in four lanes: a few hundred
// kilobytes of vertices a frame in some tens of microseconds. Only this process compares the
// values, so no stable or keyed hash is needed.
std::uint64_t fold(std::uint64_t h, const void* data, std::size_t n) {
  constexpr std::uint64_t K1 = 0x9E3779B97F4A7C15ULL, K2 = 0xC2B2AE3D27D4EB4FULL;
  const auto* p = static_cast<const unsigned char*>(data);
  const auto step = [](std::uint64_t lane, std::uint64_t word) {
    lane ^= word * K2;
    lane = (lane << 31 | lane >> 33) * K1;
    return lane;
  };
  // Each of the four lanes is seeded from h in its own way, so the same word mixes differently in
  // each lane and the lanes do not cancel out.
  std::uint64_t lanes[4] = {h ^ K1, h ^ K2, h + K1, h - K2};
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    std::uint64_t w[4];
    std::memcpy(w, p + i, sizeof w);
    for (int k = 0; k < 4; ++k) lanes[k] = step(lanes[k], w[k]);
  }
  // The last 0 to 31 bytes are copied into a zeroed block and take one more step. For n = 70, two
  // full steps cover 64 bytes and the tail holds 6 bytes followed by zeros. When n is a multiple
  // of 32, the lanes step once on zeros.
  std::uint64_t tail[4] = {0, 0, 0, 0};
  std::memcpy(tail, p + i, n - i);
  for (int k = 0; k < 4; ++k) lanes[k] = step(lanes[k], tail[k]);
  // Seeding with the length keeps apart inputs that the zero padding of the tail would make equal,
  // such as 3 bytes and the same 3 bytes followed by a zero byte.
  std::uint64_t out = n * K1;
  for (const std::uint64_t lane : lanes) {
    out = step(out, lane);
    out ^= out >> 29;
  }
  return out;
}

// A digest of what a frame paints, so that a frame that paints what the window already shows
// is not drawn and swapped again: an idle window then costs almost nothing.
std::uint64_t digest(const ImDrawData* d, int fw, int fh) {
  // The framebuffer size is hashed first, so a resize that leaves the draw data unchanged still
  // gives a new digest and the frame is painted.
  const int size[2] = {fw, fh};
  std::uint64_t h = fold(0, size, sizeof size);
  for (int i = 0; i < d->CmdListsCount; ++i) {
    const ImDrawList* l = d->CmdLists[i];
    h = fold(h, l->VtxBuffer.Data,
             sizeof(ImDrawVert) * static_cast<std::size_t>(l->VtxBuffer.Size));
    h = fold(h, l->IdxBuffer.Data, sizeof(ImDrawIdx) * static_cast<std::size_t>(l->IdxBuffer.Size));
    for (const ImDrawCmd& c : l->CmdBuffer) {
      // Each command adds its clip rectangle, texture and index range to the hash, because the
      // same vertices and indices drawn with other clipping or another texture give other pixels.
      struct {
        float clip[4];
        std::uintptr_t texture;
        std::uint64_t range[3];
      } cmd{{c.ClipRect.x, c.ClipRect.y, c.ClipRect.z, c.ClipRect.w},
            reinterpret_cast<std::uintptr_t>(c.TextureId),
            {c.ElemCount, c.IdxOffset, c.VtxOffset}};
      h = fold(h, &cmd, sizeof cmd);
    }
  }
  return h;
}

// Valid only after open has set the user pointer to the Parts' recorder, which it does before any
// of these callbacks is installed.
Recorder& recorder_of(GLFWwindow* w) {
  return *static_cast<Recorder*>(glfwGetWindowUserPointer(w));
}

std::uint8_t bits(int mods) {
  return live::gui::modifier_bits((mods & GLFW_MOD_SHIFT) != 0, (mods & GLFW_MOD_CONTROL) != 0,
                                  (mods & GLFW_MOD_ALT) != 0);
}

Named named(int key) {
  switch (key) {
    case GLFW_KEY_BACKSPACE: return Named::Backspace;
    case GLFW_KEY_ENTER:
    case GLFW_KEY_KP_ENTER: return Named::Enter;
    case GLFW_KEY_LEFT: return Named::Left;
    case GLFW_KEY_RIGHT: return Named::Right;
    case GLFW_KEY_UP: return Named::Up;
    case GLFW_KEY_DOWN: return Named::Down;
    case GLFW_KEY_HOME: return Named::Home;
    case GLFW_KEY_END: return Named::End;
    case GLFW_KEY_PAGE_UP: return Named::PageUp;
    case GLFW_KEY_PAGE_DOWN: return Named::PageDown;
    case GLFW_KEY_TAB: return Named::Tab;
    case GLFW_KEY_DELETE: return Named::Delete;
    case GLFW_KEY_ESCAPE: return Named::Escape;
    case GLFW_KEY_F1: return Named::F1;
    case GLFW_KEY_F2: return Named::F2;
    case GLFW_KEY_F5: return Named::F5;
    case GLFW_KEY_F6: return Named::F6;
    case GLFW_KEY_Q: return Named::Q;
    case GLFW_KEY_R: return Named::R;
    default: return Named::Other;
  }
}

// Each key goes first to the toolkit's backend, then becomes an event. Repeats count as presses,
// because only GLFW_RELEASE clears `press`. A first press of Ctrl+V also adds a Paste event with
// the clipboard text, after the key event; repeats do not paste again.
void on_key(GLFWwindow* w, int key, int scancode, int action, int mods) {
  ImGui_ImplGlfw_KeyCallback(w, key, scancode, action, mods);
  Event e;
  e.type = Event::Type::Key;
  e.named = named(key);
  e.press = action != GLFW_RELEASE;
  e.mods = bits(mods);
  recorder_of(w).events.push_back(e);
  if (key == GLFW_KEY_V && (mods & GLFW_MOD_CONTROL) && action == GLFW_PRESS) {
    if (const char* text = glfwGetClipboardString(w)) {
      Event p;
      p.type = Event::Type::Paste;
      p.text = text;
      recorder_of(w).events.push_back(std::move(p));
    }
  }
}

void on_char(GLFWwindow* w, unsigned int c) {
  ImGui_ImplGlfw_CharCallback(w, c);
  Event e;
  e.type = Event::Type::Text;
  // GLFW gives a code point, and it is stored as UTF-8 text.
  verra::append_utf8(e.text, static_cast<char32_t>(c));
  recorder_of(w).events.push_back(std::move(e));
}

void on_scroll(GLFWwindow* w, double x, double y) {
  ImGui_ImplGlfw_ScrollCallback(w, x, y);
  Event e;
  e.type = Event::Type::Wheel;
  e.unit = Event::Unit::Lines;  // GLFW's offsets are lines
  e.dx = static_cast<float>(x);
  e.dy = static_cast<float>(y);
  recorder_of(w).events.push_back(e);
}

void on_button(GLFWwindow* w, int button, int action, int mods) {
  ImGui_ImplGlfw_MouseButtonCallback(w, button, action, mods);
  Event e;
  e.type = Event::Type::Button;
  // Only GLFW_PRESS counts as a press; every other action is recorded as a release.
  e.press = action == GLFW_PRESS;
  e.mods = bits(mods);
  recorder_of(w).events.push_back(e);
}

void on_close(GLFWwindow* w) { recorder_of(w).close_requested = true; }
// Setting `damaged` makes the next frame paint and swap even when its digest equals the one on the
// screen, since the window's pixels may have been lost.
void on_refresh(GLFWwindow* w) { recorder_of(w).damaged = true; }

// The window commands of the GUI over GLFW.
class GlfwShell final : public live::gui::Shell {
 public:
  explicit GlfwShell(GLFWwindow* w) : w_(w) {}
  void maximise() override { glfwMaximizeWindow(w_); }
  void set_title(const std::string& title) override { glfwSetWindowTitle(w_, title.c_str()); }
  void cancel_close() override { glfwSetWindowShouldClose(w_, GLFW_FALSE); }
  void close() override { glfwSetWindowShouldClose(w_, GLFW_TRUE); }
  // The wait stays in effect until it is set again, and Window::wait uses it as its timeout. It
  // starts at zero.
  void next_frame_after(std::chrono::milliseconds wait) override { wait_ = wait; }
  live::gui::Textures& textures() override { return textures_; }
  std::chrono::milliseconds wait() const { return wait_; }

 private:
  GLFWwindow* w_;
  GlTextures textures_;
  std::chrono::milliseconds wait_{0};
};

void set_icon(GLFWwindow* w) {
  const auto png = product::current().icon_png;
  int width = 0, height = 0, n = 0;
  // Asking for 4 channels gives RGBA whatever the PNG holds. `n` gets the file's own channel
  // count, which is not used.
  unsigned char* rgba =
      stbi_load_from_memory(png.data(), static_cast<int>(png.size()), &width, &height, &n, 4);
  // An icon that does not decode leaves the window with the default icon, and no error is
  // reported.
  if (!rgba) return;
  GLFWimage image{width, height, rgba};
  glfwSetWindowIcon(w, 1, &image);
  // GLFW copies the image's pixels before glfwSetWindowIcon returns, so the decoded buffer can be
  // freed at once.
  stbi_image_free(rgba);
}

std::string glfw_error() {
  const char* text = nullptr;
  glfwGetError(&text);
  // glfwGetError may give no description, so a fixed text stands in for it.
  return text ? std::string(text) : std::string("no reason given");
}

}  // namespace

struct Window::Parts {
  // Parts is kept behind a unique_ptr, so the address of `recorder` that is handed to GLFW stays
  // the same when the Parts move into the Window.
  explicit Parts(GLFWwindow* window) : w(window), shell(window) {}
  GLFWwindow* w;
  Recorder recorder;
  GlfwShell shell;
  ImGuiContext* ctx = nullptr;
  std::unique_ptr<Painter> painter;
  std::unique_ptr<live::gui::Gui> gui;
  // Empty until the first paint, so the first frame is always drawn.
  std::optional<std::uint64_t> shown;  // the digest of the picture on the screen
};

verra::Result<std::unique_ptr<Window>> Window::open(std::unique_ptr<live::App> app, int width,
                                                    int height, bool shown) {
  if (!glfwInit()) return verra::err("the window system could not be reached: " + glfw_error());
  const std::string title(product::current().name);
  // Made hidden and shown once its errors are watched: the desktop may close it at any moment.
  glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
  watch_x_making();
  GLFWwindow* w = glfwCreateWindow(width, height, title.c_str(), nullptr, nullptr);
  // Resets the hints, so the hidden hint does not carry over to any later window.
  glfwDefaultWindowHints();
  if (!w) {
    // Ends the watch on X errors that began before the window was made; the errors it kept are
    // judged now.
    unwatch_x_making();
    std::string why = glfw_error();
    glfwTerminate();
    return verra::err("the window could not be opened: " + why);
  }
  // Names the window to the watch. Errors kept while it was being made are judged here, so
  // `x_window_gone` may already be true on return.
  watch_x_window(w);
  if (shown) {
    show_x_window(w);
    glfwFocusWindow(w);
  }
  auto parts = std::make_unique<Parts>(w);
  glfwSetWindowUserPointer(w, &parts->recorder);
  // The context is made current before the Painter is built, because the Painter creates its
  // programs and buffers in the current context.
  glfwMakeContextCurrent(w);
  glfwSwapInterval(0);  // the GUI paces its own frames
  set_icon(w);

  parts->ctx = ImGui::CreateContext();
  // Installs none of the backend's own callbacks. The shell's callbacks call the backend's
  // themselves; focus and cursor entry are passed straight to the backend.
  ImGui_ImplGlfw_InitForOpenGL(w, false);
  glfwSetKeyCallback(w, on_key);
  glfwSetCharCallback(w, on_char);
  glfwSetScrollCallback(w, on_scroll);
  glfwSetMouseButtonCallback(w, on_button);
  glfwSetWindowFocusCallback(w, ImGui_ImplGlfw_WindowFocusCallback);
  glfwSetCursorEnterCallback(w, ImGui_ImplGlfw_CursorEnterCallback);
  glfwSetWindowCloseCallback(w, on_close);
  glfwSetWindowRefreshCallback(w, on_refresh);
  parts->painter = std::make_unique<Painter>();
  // When the Painter cannot be built, everything built so far is torn down in reverse order and
  // GLFW is terminated.
  if (!parts->painter->ok()) {
    parts->painter.reset();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext(parts->ctx);
    glfwDestroyWindow(w);
    glfwTerminate();
    return verra::err("the window could not be opened: its OpenGL 3 programs could not be built");
  }
  parts->gui = live::gui::Gui::create(std::move(app), parts->shell.textures());
  // The painter clears the picture to the main panel's colour.
  parts->gui->paint_background = false;
  return std::unique_ptr<Window>(new Window(std::move(parts)));
}

Window::Window(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

Window::~Window() {
  // The font and icon textures are released while the context is still current, before the GUI,
  // the Painter, the toolkit context and the window are destroyed.
  live::gui::Textures& textures = parts_->shell.textures();
  if (textures.fonts) textures.release(*textures.fonts);
  if (textures.icon) textures.release(*textures.icon);
  parts_->gui.reset();  // the GUI's end steps run with the window still open
  parts_->painter.reset();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext(parts_->ctx);
  glfwDestroyWindow(parts_->w);
  glfwTerminate();
}

bool Window::frame(bool repaint) {
  Parts& p = *parts_;
  GLFWwindow* w = p.w;
  live::gui::Frame frame;
  // The swap hands the events over and leaves the recorder with the frame's empty vector, ready
  // for the next callbacks.
  frame.events.swap(p.recorder.events);
  frame.close_requested = p.recorder.close_requested;
  p.recorder.close_requested = false;
  int fw = 0, fh = 0, ww = 0, wh = 0;
  glfwGetFramebufferSize(w, &fw, &fh);
  glfwGetWindowSize(w, &ww, &wh);
  // A window the desktop destroyed has no sizes to draw at; it closes.
  if (x_window_gone()) return false;
  // Zoom and display are set before the toolkit's NewFrame, so the frame is laid out at the
  // current sizes.
  p.gui->zoom(static_cast<float>(fw), static_cast<float>(fh), p.shell.textures());
  ImGui_ImplGlfw_NewFrame();
  p.gui->display(static_cast<float>(fw), static_cast<float>(fh), static_cast<float>(ww),
                 static_cast<float>(wh));
  const ImGuiIO& io = ImGui::GetIO();
  // The modifiers are read from the toolkit's state as it stands before NewFrame.
  frame.mods = live::gui::modifier_bits(io.KeyShift, io.KeyCtrl, io.KeyAlt);
  ImGui::NewFrame();
  p.gui->update(p.shell, frame);
  ImGui::Render();
  const std::uint64_t painted = digest(ImGui::GetDrawData(), fw, fh);
  // An idle frame, with no input and an unchanged layout, gives the same digest. With no repaint
  // asked and no damage, it returns here without painting or swapping.
  if (!repaint && !p.recorder.damaged && p.shown == painted) return false;
  p.painter->paint(*ImGui::GetDrawData(), fw, fh, live::gui::colour::WINDOW);
  glfwSwapBuffers(w);
  // The shown digest and the damage flag change only once the picture has been swapped.
  p.shown = painted;
  p.recorder.damaged = false;
  return true;
}

bool Window::closing() const {
  return glfwWindowShouldClose(parts_->w) != 0 || x_window_gone();
}

void Window::wait() const {
  // Converts the GUI's wait to seconds. GLFW returns at the first event or when that time is up.
  glfwWaitEventsTimeout(std::chrono::duration<double>(parts_->shell.wait()).count());
}

GLFWwindow* Window::handle() const { return parts_->w; }

live::gui::Gui& Window::gui() { return *parts_->gui; }

Painter& Window::painter() { return *parts_->painter; }

verra::Status run(std::unique_ptr<live::App> app, const std::shared_ptr<WindowDesktop>& desktop) {
  verra::Result<std::unique_ptr<Window>> opened = Window::open(std::move(app), 1600, 992);
  // A window closed by the desktop while it was being made is a close, not a failure.
  if (!opened) return x_window_gone() ? verra::Status{} : verra::err(opened.error());
  std::unique_ptr<Window> window = std::move(*opened);
  // The desktop's clipboard uses the window only while it is open, and the handle is cleared after
  // the window is destroyed.
  if (desktop) desktop->window = window->handle();
  for (;;) {
    // Whether the frame was drawn does not matter here; the GUI's update ran either way.
    window->frame();
    if (window->closing()) break;
    window->wait();
  }
  window.reset();
  if (desktop) desktop->window = nullptr;
  return {};
}

}  // namespace fretverra::window
