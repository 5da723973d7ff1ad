/*
 * Embeds the editor in the host's X11 window through one shared X connection (Link), which counts
 * its users, owns the CLIPBOARD selection and maps X window ids to Window records. The host's run
 * loop calls onFDIsSet and onTimer; pump reads every pending event, and dispatch either answers
 * selection traffic or turns the event into In entries on the window's queue. On each due tick,
 * draw takes one frame's worth of input, makes the window's GLX and toolkit contexts current, runs
 * gui_pass over the application under the kept lock and paints; afterwards it asks the host for a
 * resize or reports a changed sound. attached builds the X window, the GL context and the GUI in
 * that order, and destroy undoes them in reverse before releasing the connection.
 */
#include "plugin/editor.h"

#include <backends/imgui_impl_opengl3.h>
#include <dlfcn.h>
#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>

#include "app/desktop/services.h"
#include "app/gl/textures.h"
#include "app/gui/gui.h"
#include "app/gui/shell.h"
#include "base/utf8.h"
#include "plugin/hosted_desktop.h"

// The X headers come last: their macros (Status, None, Bool) would clash with names above.
#include <GL/gl.h>
#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#undef Status

namespace fretverra_vst::view {

namespace v = vst;
namespace gui = fretverra::live::gui;

// -- sizes and pacing --------------------------------------------------------------------------

float design_height(KeptCell& kept) {
  // With no application yet, the hosted height is the answer, the same as in Host output mode.
  std::lock_guard<std::mutex> lock(kept.lock);
  if (!kept.kept || !kept.kept->hosted.app) return gui::DESIGN_HEIGHT_HOSTED;
  return kept.kept->hosted.app->mode == fretverra::player::OutputMode::Host
             ? gui::DESIGN_HEIGHT_HOSTED
             : gui::DESIGN_HEIGHT;
}

// Scales the design height by width over DESIGN_WIDTH and rounds. NaN gives 0, and results beyond
// the int32 range are clamped to its ends instead of overflowing in the cast.
v::int32 height_for(v::int32 width, float design) {
  const float h = static_cast<float>(width) * design / DESIGN_WIDTH;
  if (std::isnan(h)) return 0;
  const float r = std::round(h);  // halves away from zero
  if (r >= 2147483647.0f) return INT32_MAX;
  if (r <= -2147483648.0f) return INT32_MIN;
  return static_cast<v::int32>(r);
}

// The width is clamped to 640..6400 in 64-bit arithmetic, so a huge or inverted rect cannot
// overflow. The height then follows from the clamped width, so the host only chooses a width. For
// example, left 0 and right 100 give a width of 640, so right becomes 640.
v::ViewRect constrain(v::ViewRect rect, float design) {
  const std::int64_t width =
      std::clamp<std::int64_t>(std::int64_t{rect.right} - rect.left, 640, 6400);
  rect.right =
      static_cast<v::int32>(std::clamp<std::int64_t>(rect.left + width, INT32_MIN, INT32_MAX));
  const std::int64_t bottom =
      std::int64_t{rect.top} + height_for(static_cast<v::int32>(width), design);
  rect.bottom = static_cast<v::int32>(std::clamp<std::int64_t>(bottom, INT32_MIN, INT32_MAX));
  return rect;
}

// A negative or over-long wait from the GUI is bounded to 0..1000 ms, so the view redraws at least
// once a second.
std::chrono::milliseconds due_after(std::chrono::milliseconds asked) {
  return std::clamp(asked, std::chrono::milliseconds(0), std::chrono::milliseconds(1000));
}

// Code points above U+10FFFF and surrogates are rejected as invalid. C0 controls, DEL and C1
// controls are left to the key path. For example, U+0008 is dropped and U+00E9 is kept.
bool typed(char32_t c) {
  if (c >= 0x110000 || (c >= 0xD800 && c <= 0xDFFF)) return false;
  return c >= 0x20 && !(c >= 0x7F && c <= 0x9F);
}

// Appends the module's load address in hex, so copies of the module loaded at different addresses
// get different class names. The suffix is "0" when dladdr fails.
std::string class_name() {
  Dl_info info{};
  char address[32] = "0";
  if (dladdr(reinterpret_cast<void*>(&class_name), &info) != 0 && info.dli_fbase) {
    std::snprintf(address, sizeof address, "%lx",
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(info.dli_fbase)));
  }
  return std::string("LowVerraView") + address;
}

namespace {

// -- the X connection ---------------------------------------------------------------------------

// The editors' own connection to the X server, open while an editor window exists; it also
// holds the CLIPBOARD selection that the editor's copy makes.
struct Link {
  // Null while no editor is open; open_link opens it on demand and shut_link closes it.
  Display* display = nullptr;
  // Counts open_link calls not yet matched by release_link; the last release shuts the link.
  int users = 0;
  ::Window owner = 0;  // an unmapped window that owns the selection
  // The text offered to other programs while owning is true.
  std::string clip;
  bool owning = false;
  // Interned once per connection, in open_link.
  Atom clipboard = 0, utf8 = 0, targets = 0, embed_info = 0, text_plain = 0;
  XIM im = nullptr;
  // Lets dispatch route an event to the editor whose X window it names; destroy removes the entry.
  std::map<::Window, Window*> windows;
};

// One Link for the whole module, made on first use and shared by every view.
Link& link() {
  static Link l;
  return l;
}

// X errors of the editor's own requests are caught while `catching` is set, not fatal.
bool catching = false;
int caught = 0;
// Installed by Catch in place of the current handler. A failed editor request is therefore
// recorded here, instead of reaching Xlib's default handler, which ends the process.
int on_error(Display*, XErrorEvent* e) {
  if (catching) caught = e->error_code;
  return 0;
}

// Opens the connection on the first call and counts every call as a user, so each successful
// open_link needs one release_link. The owner window is a 1×1 child of the root that is never
// mapped. XOpenIM may fail, which leaves im null and key text to XLookupString.
Display* open_link() {
  Link& l = link();
  if (!l.display) {
    l.display = XOpenDisplay(nullptr);
    if (!l.display) return nullptr;
    l.clipboard = XInternAtom(l.display, "CLIPBOARD", False);
    l.utf8 = XInternAtom(l.display, "UTF8_STRING", False);
    l.targets = XInternAtom(l.display, "TARGETS", False);
    l.embed_info = XInternAtom(l.display, "_XEMBED_INFO", False);
    l.text_plain = XInternAtom(l.display, "text/plain;charset=utf-8", False);
    l.owner = XCreateSimpleWindow(l.display, DefaultRootWindow(l.display), 0, 0, 1, 1, 0, 0, 0);
    l.im = XOpenIM(l.display, nullptr, nullptr, nullptr);
  }
  ++l.users;
  return l.display;
}

// Closes everything at once, whatever the user count, and clears windows so no event is routed to
// a stale record.
void shut_link() {
  Link& l = link();
  if (!l.display) return;
  if (l.im) XCloseIM(l.im);
  l.im = nullptr;
  if (l.owner) XDestroyWindow(l.display, l.owner);
  l.owner = 0;
  XCloseDisplay(l.display);
  l.display = nullptr;
  l.users = 0;
  l.clip.clear();
  l.owning = false;
  l.windows.clear();
}

// Guarded so the count never goes below zero; a release with no users does nothing.
void release_link() {
  Link& l = link();
  if (l.users > 0 && --l.users == 0) shut_link();
}

// Answers another program's request for the CLIPBOARD selection.
void answer_selection(const XSelectionRequestEvent& r) {
  Link& l = link();
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = r.display;
  reply.requestor = r.requestor;
  reply.selection = r.selection;
  reply.target = r.target;
  reply.time = r.time;
  // A reply with property 0 tells the requestor the conversion was refused; it stays so unless a
  // target below is served.
  reply.property = 0;
  // Old-style clients send property None; the target atom then names the property instead.
  const Atom property = r.property != 0 ? r.property : r.target;
  if (l.owning && r.selection == l.clipboard) {
    // TARGETS is answered with the four targets served, as 32-bit atoms.
    if (r.target == l.targets) {
      const Atom offered[] = {l.targets, l.utf8, XA_STRING, l.text_plain};
      XChangeProperty(l.display, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(offered), 4);
      reply.property = property;
    } else if (r.target == l.utf8 || r.target == XA_STRING || r.target == l.text_plain) {
      // The kept bytes are sent as 8-bit data tagged with the requested target type.
      XChangeProperty(l.display, r.requestor, property, r.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(l.clip.data()),
                      static_cast<int>(l.clip.size()));
      reply.property = property;
    }
  }
  // A reply is sent in every case, so a refused requestor still gets an answer.
  XSendEvent(l.display, r.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
  XFlush(l.display);
}

// -- current contexts -----------------------------------------------------------------------------

// The GLX display, drawables and context current on this thread before the editor's own were
// made current; put back when dropped.
class GlCurrent {
 public:
  // Saves the thread's current GLX state before switching, so drawing inside the host's own GL
  // work leaves that state as it was found.
  GlCurrent(Display* d, GLXDrawable drawable, GLXContext context)
      : display_(glXGetCurrentDisplay()),
        draw_(glXGetCurrentDrawable()),
        read_(glXGetCurrentReadDrawable()),
        context_(glXGetCurrentContext()),
        own_(d) {
    glXMakeContextCurrent(d, drawable, drawable, context);
  }
  // When no context was current before, the editor's own display is used to make no context
  // current, instead of leaving the editor's context current.
  ~GlCurrent() {
    if (context_ && display_) {
      glXMakeContextCurrent(display_, draw_, read_, context_);
    } else {
      glXMakeContextCurrent(own_, 0, 0, nullptr);
    }
  }
  GlCurrent(const GlCurrent&) = delete;
  GlCurrent& operator=(const GlCurrent&) = delete;

 private:
  Display* display_;
  GLXDrawable draw_, read_;
  GLXContext context_;
  Display* own_;
};

// Saves and restores the ImGui context in the same way, since each window has its own context.
class ToolkitCurrent {
 public:
  explicit ToolkitCurrent(ImGuiContext* c) : before_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(c);
  }
  ~ToolkitCurrent() { ImGui::SetCurrentContext(before_); }
  ToolkitCurrent(const ToolkitCurrent&) = delete;
  ToolkitCurrent& operator=(const ToolkitCurrent&) = delete;

 private:
  ImGuiContext* before_;
};

// The editor's window commands: the host owns the window, so only the pace is kept.
class EditorShell final : public gui::Shell {
 public:
  void maximise() override {}
  void set_title(const std::string&) override {}
  void cancel_close() override {}
  void close() override {}
  // The GUI's requested delay is only stored; draw reads it through wait() to set the next due
  // time.
  void next_frame_after(std::chrono::milliseconds wait) override { wait_ = wait; }
  gui::Textures& textures() override { return textures_; }
  std::chrono::milliseconds wait() const { return wait_; }

 private:
  // The GUI's pictures as textures of the editor's OpenGL context.
  fretverra::gl::Textures textures_;
  // The pace until the GUI asks for another; it matches the 200 ms idle pace that draw uses after
  // a failed frame.
  std::chrono::milliseconds wait_{200};
};

// The application lent to the window's GUI for one pass and always handed back.
class Lend {
 public:
  // Moves the application from the kept record into the GUI's slot. The destructor moves it back
  // even when the pass throws, so the kept record owns it again before the lock is released.
  Lend(std::unique_ptr<fretverra::live::App>& to, std::unique_ptr<fretverra::live::App>& from)
      : to_(to), from_(from) {
    to_ = std::move(from_);
  }
  ~Lend() { from_ = std::move(to_); }
  Lend(const Lend&) = delete;
  Lend& operator=(const Lend&) = delete;

 private:
  std::unique_ptr<fretverra::live::App>& to_;
  std::unique_ptr<fretverra::live::App>& from_;
};

}  // namespace

// Destroyed in destroy while the window's GL and toolkit contexts are current, since the GUI and
// the renderer free GL objects.
struct Window::Parts {
  EditorShell shell;
  std::unique_ptr<gui::Gui> gui;
  // Records whether ImGui_ImplOpenGL3_Init succeeded, so Shutdown runs only after a successful
  // Init.
  bool renderer = false;
};

Window::Window() = default;
Window::~Window() = default;

namespace {

// -- input --------------------------------------------------------------------------------------

std::uint8_t mods_of(unsigned int state) {
  // Mod1 is read as Alt.
  return gui::modifier_bits((state & ShiftMask) != 0, (state & ControlMask) != 0,
                            (state & Mod1Mask) != 0);
}

// The key table: which keys reach the GUI as keys.
bool key_of(KeySym sym, unsigned int state, In& e) {
  using gui::Named;
  // Keys not listed here return false and reach the GUI only as text, if at all.
  const bool alt = (state & Mod1Mask) != 0;
  const bool control = (state & ControlMask) != 0;
  if (alt) {
    // With Alt held only PageUp and PageDown go on, with the alt flag.
    if (sym == XK_Prior || sym == XK_KP_Prior) {
      e.key = Named::PageUp, e.toolkit_key = ImGuiKey_PageUp, e.alt = true;
      return true;
    }
    if (sym == XK_Next || sym == XK_KP_Next) {
      e.key = Named::PageDown, e.toolkit_key = ImGuiKey_PageDown, e.alt = true;
      return true;
    }
    return false;
  }
  switch (sym) {
    case XK_BackSpace: e.key = Named::Backspace, e.toolkit_key = ImGuiKey_Backspace; return true;
    case XK_Tab: e.key = Named::Tab, e.toolkit_key = ImGuiKey_Tab; return true;
    case XK_Return:
    case XK_KP_Enter: e.key = Named::Enter, e.toolkit_key = ImGuiKey_Enter; return true;
    case XK_Escape: e.key = Named::Escape, e.toolkit_key = ImGuiKey_Escape; return true;
    // Space reaches the GUI as Named::Other; its character comes separately as text.
    case XK_space: e.key = Named::Other, e.toolkit_key = ImGuiKey_Space; return true;
    case XK_Prior: e.key = Named::PageUp, e.toolkit_key = ImGuiKey_PageUp; return true;
    case XK_Next: e.key = Named::PageDown, e.toolkit_key = ImGuiKey_PageDown; return true;
    case XK_End: e.key = Named::End, e.toolkit_key = ImGuiKey_End; return true;
    case XK_Home: e.key = Named::Home, e.toolkit_key = ImGuiKey_Home; return true;
    case XK_Left: e.key = Named::Left, e.toolkit_key = ImGuiKey_LeftArrow; return true;
    case XK_Up: e.key = Named::Up, e.toolkit_key = ImGuiKey_UpArrow; return true;
    case XK_Right: e.key = Named::Right, e.toolkit_key = ImGuiKey_RightArrow; return true;
    case XK_Down: e.key = Named::Down, e.toolkit_key = ImGuiKey_DownArrow; return true;
    case XK_Delete: e.key = Named::Delete, e.toolkit_key = ImGuiKey_Delete; return true;
    case XK_F1: e.key = Named::F1; return true;
    case XK_F2: e.key = Named::F2; return true;
    // R counts as a key only with Control held; a plain r is left to the text path.
    case XK_r:
    case XK_R:
      if (!control) return false;
      e.key = Named::R;
      return true;
    default: return false;
  }
}

// The characters of a key press: the input method's UTF-8 text, else the key's own symbol.
std::string text_of(XKeyEvent& key, XIC ic, KeySym& sym) {
  // With an input method, Xutf8LookupString gives UTF-8 text; an overflow or no-text status yields
  // an empty string.
  char buffer[64];
  int n = 0;
  sym = 0;
  if (ic) {
    int status = 0;
    n = Xutf8LookupString(ic, &key, buffer, sizeof buffer - 1, &sym, &status);
    if (status == XBufferOverflow || status == XLookupNone) n = 0;
    // When only characters came back, the lookup leaves sym unset, so it is taken from level 0 of
    // the keyboard map.
    if (status == XLookupChars) sym = XLookupKeysym(&key, 0);
  } else {
    n = XLookupString(&key, buffer, sizeof buffer - 1, &sym, nullptr);
    // Without an input method the symbol names the character.
    std::string out;
    char32_t c = 0;
    // Latin-1 keysyms equal their code point, and keysyms from 0x1000000 up carry a Unicode code
    // point offset by 0x1000000. For example, keysym 0x10020AC gives U+20AC.
    if (sym >= 0x20 && sym <= 0xFF) c = static_cast<char32_t>(sym);
    else if (sym >= 0x1000000 && sym <= 0x110FFFF) c = static_cast<char32_t>(sym - 0x1000000);
    else if (n == 1) c = static_cast<unsigned char>(buffer[0]);
    // With Control held, the byte XLookupString produced wins. Ctrl+C thus gives 0x03, which
    // typed() later drops.
    if (key.state & ControlMask && n == 1) c = static_cast<unsigned char>(buffer[0]);
    if (c != 0) verra::append_utf8(out, c);
    return out;
  }
  return std::string(buffer, static_cast<std::size_t>(std::max(n, 0)));
}

// The editor's requests whose X errors are caught rather than fatal to the host.
class Catch {
 public:
  // Installs on_error and clears caught. The destructor syncs first, so errors of requests still
  // in flight are caught before the old handler comes back.
  explicit Catch(Display* d) : d_(d), before_(XSetErrorHandler(on_error)) {
    catching = true;
    caught = 0;
  }
  ~Catch() {
    XSync(d_, False);
    catching = false;
    XSetErrorHandler(before_);
  }
  Catch(const Catch&) = delete;
  Catch& operator=(const Catch&) = delete;
  // Whether a request so far failed.
  bool failed() {
    // XSync waits for the server's answers, so caught covers every request sent since this Catch
    // began.
    XSync(d_, False);
    return caught != 0;
  }

 private:
  Display* d_;
  XErrorHandler before_;
};

// While w.record is set, each event is also copied to recorded.
void queue(Window& w, In e) {
  if (w.record) w.recorded.push_back(e);
  w.queue.push_back(std::move(e));
}

void draw(Window& w);

// One event of the connection, for the window it names or for the selection.
void dispatch(XEvent& ev) {
  Link& l = link();
  // Selection events name the unmapped owner window, not an editor, so they are handled before the
  // window lookup.
  if (ev.type == SelectionRequest) {
    answer_selection(ev.xselectionrequest);
    return;
  }
  if (ev.type == SelectionClear) {
    if (ev.xselectionclear.selection == l.clipboard) {
      // Another program took the clipboard, so the kept text is dropped.
      l.owning = false;
      l.clip.clear();
    }
    return;
  }
  if (ev.type == MappingNotify) {
    // Keeps Xlib's keysym lookups in step with a changed keyboard map.
    XRefreshKeyboardMapping(&ev.xmapping);
    return;
  }
  const auto found = l.windows.find(ev.xany.window);
  // Events for windows that are no longer registered are dropped.
  if (found == l.windows.end()) return;
  Window& w = *found->second;
  switch (ev.type) {
    case Expose:
      // Only the last Expose of a series draws, so a burst of exposures paints once.
      if (ev.xexpose.count == 0) draw(w);
      break;
    case ConfigureNotify:
      // Sizes are kept at 1 or more, and setting due to now makes the next tick redraw at the new
      // size.
      w.width = std::max(1, ev.xconfigure.width);
      w.height = std::max(1, ev.xconfigure.height);
      w.due = Clock::now();
      break;
    case MotionNotify: {
      In e;
      e.kind = In::Kind::Moved;
      e.x = static_cast<float>(ev.xmotion.x);
      e.y = static_cast<float>(ev.xmotion.y);
      queue(w, std::move(e));
      break;
    }
    case ButtonPress:
    case ButtonRelease: {
      const bool press = ev.type == ButtonPress;
      const unsigned int b = ev.xbutton.button;
      In e;
      // Buttons 4 to 7 are the wheel: 4 and 5 give +1 and −1 lines vertically, and 6 and 7 do the
      // same horizontally. Their releases are ignored.
      if (b >= 4 && b <= 7) {
        if (!press) break;
        e.kind = In::Kind::Wheel;
        e.lines = b == 4 ? 1.0f : b == 5 ? -1.0f : 0.0f;
        e.across = b == 6 ? 1.0f : b == 7 ? -1.0f : 0.0f;
        queue(w, std::move(e));
        break;
      }
      if (b < 1 || b > 3) break;
      // A click takes the keyboard; X's implicit grab keeps the pointer meanwhile.
      if (press) {
        // The focus request runs under Catch because X fails it when the window is not viewable,
        // which the default handler would treat as fatal.
        Catch guard(l.display);
        XSetInputFocus(l.display, w.xid, RevertToParent, CurrentTime);
      }
      e.kind = In::Kind::Button;
      // X's 1 (left), 2 (middle) and 3 (right) become the toolkit's 0, 2 and 1.
      e.button = b == 1 ? 0 : b == 3 ? 1 : 2;
      e.pressed = press;
      e.x = static_cast<float>(ev.xbutton.x);
      e.y = static_cast<float>(ev.xbutton.y);
      queue(w, std::move(e));
      break;
    }
    case LeaveNotify:
      // A leave while a button is held is ignored, so a drag keeps the pointer counted as inside.
      if (ev.xcrossing.mode == NotifyNormal &&
          (ev.xcrossing.state & (Button1Mask | Button2Mask | Button3Mask)) == 0) {
        In e;
        e.kind = In::Kind::Left;
        queue(w, std::move(e));
      }
      break;
    case KeyPress:
    case KeyRelease: {
      const bool press = ev.type == KeyPress;
      XKeyEvent& k = ev.xkey;
      // Level 0 is used, so Shift does not change the symbol the key table sees.
      const KeySym sym = XLookupKeysym(&k, 0);
      In e;
      if (key_of(sym, k.state, e)) {
        e.kind = In::Kind::Key;
        e.pressed = press;
        e.mods = mods_of(k.state);
        queue(w, std::move(e));
      }
      // Key releases and Alt chords produce no text.
      if (!press || (k.state & Mod1Mask) != 0) break;
      KeySym looked = 0;
      const std::string text = text_of(k, static_cast<XIC>(w.ic), looked);
      // Text that is not valid UTF-8 is dropped whole.
      if (!verra::valid_utf8(text)) break;
      for (char32_t c : verra::utf8_chars(text)) {
        if (!typed(c)) continue;
        In t;
        t.kind = In::Kind::Text;
        verra::append_utf8(t.text, c);
        queue(w, std::move(t));
      }
      break;
    }
    default: break;
  }
}

// Reads every event the connection has and hands each on.
void pump() {
  Link& l = link();
  while (l.display && XPending(l.display) > 0) {
    XEvent ev;
    XNextEvent(l.display, &ev);
    // Events the input method consumes, such as those of a composition, are not dispatched.
    if (XFilterEvent(&ev, 0)) continue;  // the input method's own
    try {
      dispatch(ev);
    } catch (...) {  // NOLINT(bugprone-empty-catch): a failing event is dropped
    }
  }
}

// The events of one frame: the queue up to a second change of one pointer button, or up to a
// button's change after the pointer moved; those wait for the next frame, so that the toolkit,
// which reads the pointer's state once a frame, sees a click, and a drag before its release.
std::vector<In> take(Window& w) {
  std::vector<In> out;
  bool changed[3] = {false, false, false};
  bool moved = false;
  while (!w.queue.empty()) {
    In& e = w.queue.front();
    if (e.kind == In::Kind::Moved) moved = true;
    if (e.kind == In::Kind::Button) {
      // The breaking event stays queued. For example, a queue of press then release sends the
      // press now, and the release waits as a second change of button 0. A queue of move then
      // press sends the move now, and the press waits.
      if (changed[e.button] || moved) break;
      changed[e.button] = true;
    }
    out.push_back(std::move(e));
    w.queue.pop_front();
  }
  return out;
}

// The frame's events into the toolkit's input and the GUI's own event list.
void apply(Window& w, const std::vector<In>& taken, ImGuiIO& io, gui::Frame& frame) {
  using gui::Event;
  for (const In& e : taken) {
    switch (e.kind) {
      // The pointer position is kept in the window across frames, since a frame may bring no
      // motion.
      case In::Kind::Moved: w.pointer_x = e.x, w.pointer_y = e.y, w.pointer_in = true; break;
      case In::Kind::Button: {
        w.pointer_x = e.x, w.pointer_y = e.y, w.pointer_in = true;
        w.buttons[e.button] = e.pressed;
        Event g;
        g.type = Event::Type::Button;
        g.press = e.pressed;
        // Button events carry the modifiers sampled by XQueryPointer for the frame, not those at
        // the time of the press.
        g.mods = frame.mods;
        frame.events.push_back(std::move(g));
        break;
      }
      case In::Kind::Wheel: {
        // Wheel steps add up within the frame.
        io.MouseWheel += e.lines;
        io.MouseWheelH += e.across;
        Event g;
        g.type = Event::Type::Wheel;
        g.unit = Event::Unit::Lines;
        g.dx = e.across;
        g.dy = e.lines;
        frame.events.push_back(std::move(g));
        break;
      }
      case In::Kind::Left: w.pointer_in = false; break;
      case In::Kind::Key: {
        // KeyMap is the identity set up in attached, so the ImGuiKey value itself indexes
        // KeysDown.
        if (e.toolkit_key >= 0) io.KeysDown[io.KeyMap[e.toolkit_key]] = e.pressed;
        Event g;
        g.type = Event::Type::Key;
        g.named = e.key;
        g.press = e.pressed;
        g.mods = static_cast<std::uint8_t>(e.mods | (e.alt ? gui::ALT : 0));
        frame.events.push_back(std::move(g));
        break;
      }
      case In::Kind::Text: {
        io.AddInputCharactersUTF8(e.text.c_str());
        Event g;
        g.type = Event::Type::Text;
        g.text = e.text;
        frame.events.push_back(std::move(g));
        break;
      }
    }
  }
  // Button and pointer state are written after all the events, so the toolkit sees the frame's
  // final state.
  for (int b = 0; b < 3; ++b) io.MouseDown[b] = w.buttons[b];
  // A position of −FLT_MAX tells the toolkit the pointer is outside the window.
  io.MousePos = w.pointer_in ? ImVec2(w.pointer_x, w.pointer_y) : ImVec2(-FLT_MAX, -FLT_MAX);
  io.KeyShift = (frame.mods & gui::SHIFT) != 0;
  io.KeyCtrl = (frame.mods & gui::CTRL) != 0;
  io.KeyAlt = (frame.mods & gui::ALT) != 0;
}

}  // namespace

// Holds the kept lock for the whole pass. Returns an empty Pass, with drawn false, when there is
// no application.
Pass gui_pass(KeptCell& kept, gui::Gui& g, gui::Shell& shell, gui::Frame& frame, int width,
              int height, double seconds, const std::function<void(ImGuiIO&)>& input) {
  Pass out;
  std::lock_guard<std::mutex> lock(kept.lock);
  if (!kept.kept || !kept.kept->hosted.app) return out;
  Kept& k = *kept.kept;
  {
    // The application is lent only within this block, so it is back in k.hosted before
    // sound_changed reads it.
    Lend lend(g.app, k.hosted.app);
    const auto fw = static_cast<float>(width), fh = static_cast<float>(height);
    g.zoom(fw, fh, shell.textures());
    ImGuiIO& io = ImGui::GetIO();
    // The input callback runs after zoom and before display and NewFrame, so the toolkit's input
    // is in place for this frame.
    if (input) input(io);
    g.display(fw, fh, fw, fh);
    // The frame time is bounded to 0.1 ms..1 s, so a long pause between frames does not become one
    // huge step.
    io.DeltaTime = static_cast<float>(std::clamp(seconds, 1e-4, 1.0));
    ImGui::NewFrame();
    try {
      g.update(shell, frame);
    } catch (...) {
      // Ending the frame keeps the toolkit from being left mid-frame for the next pass; the error
      // then goes on to the caller.
      ImGui::EndFrame();
      throw;
    }
    ImGui::Render();
    out.drawn = true;
    out.level = g.app->sliders;
  }
  out.changed = sound_changed(k);
  return out;
}

namespace {

// One frame: the input, a GUI pass over the application under its lock, the paint, and then
// the resize request and the change report.
void draw(Window& w) {
  Link& l = link();
  if (!l.display || !w.parts) return;
  ++w.frames;
  const Clock::time_point now = Clock::now();
  ::Window root = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  // The pointer's modifier state is sampled once for the whole frame.
  XQueryPointer(l.display, w.xid, &root, &child, &rx, &ry, &wx, &wy, &mask);
  gui::Frame frame;
  frame.mods = mods_of(mask);
  const std::vector<In> taken = take(w);
  // A frame that fails is tried again at the idle pace, not at every tick.
  w.due = now + std::chrono::milliseconds(200);
  bool changed = false;
  bool drawn = false;
  std::optional<std::uint8_t> level;
  {
    // Both contexts are restored when this block ends, before the resize and the change report
    // reach the host.
    GlCurrent current(l.display, w.glx_window, static_cast<GLXContext>(w.glx));
    ToolkitCurrent toolkit(w.toolkit);
    const double dt = std::chrono::duration<double>(now - w.last).count();
    const Pass pass = gui_pass(*w.kept, *w.parts->gui, w.parts->shell, frame, w.width, w.height, dt,
                               [&](ImGuiIO& io) {
                                 ImGui_ImplOpenGL3_NewFrame();
                                 apply(w, taken, io, frame);
                               });
    drawn = pass.drawn;
    changed = pass.changed;
    level = pass.level;
    // Scissor is turned off, so the clear covers the whole window.
    glDisable(GL_SCISSOR_TEST);
    glViewport(0, 0, w.width, w.height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // When the pass did not draw, for example with no application, the window is left cleared to
    // black.
    if (drawn) ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glDisable(GL_SCISSOR_TEST);
    glXSwapBuffers(l.display, w.glx_window);
  }
  w.last = now;
  // A drawn frame takes its next due time from the GUI's own wait; otherwise the 200 ms idle pace
  // applies.
  w.due = now + (drawn ? due_after(w.parts->shell.wait()) : std::chrono::milliseconds(200));
  if (level) {
    // A change in the application's slider level asks for a resize, which tick carries out. The
    // first level seen (w.level 0) is only recorded.
    if (*level != w.level && w.level != 0) w.resize_asked = true;
    w.level = *level;
  }
  // Reported after the GL contexts are put back and outside the kept lock.
  if (changed) report_change(*w.host);
}

// A config of RGBA8, double-buffered, without depth and stencil; one on a visual of the root's
// depth first.
std::optional<GLXFBConfig> choose_config(Display* d) {
  const int wanted[] = {GLX_X_RENDERABLE,
                        True,
                        GLX_DRAWABLE_TYPE,
                        GLX_WINDOW_BIT,
                        GLX_RENDER_TYPE,
                        GLX_RGBA_BIT,
                        GLX_RED_SIZE,
                        8,
                        GLX_GREEN_SIZE,
                        8,
                        GLX_BLUE_SIZE,
                        8,
                        GLX_ALPHA_SIZE,
                        8,
                        GLX_DOUBLEBUFFER,
                        True,
                        0};
  int n = 0;
  GLXFBConfig* configs = glXChooseFBConfig(d, DefaultScreen(d), wanted, &n);
  if (!configs) return std::nullopt;
  std::optional<GLXFBConfig> best, plain;
  // The first config whose visual has the root's depth wins; otherwise the first suitable config
  // of any depth is kept.
  for (int i = 0; i < n && !best; ++i) {
    int depth = 0, stencil = 0, red = 0, alpha = 0;
    glXGetFBConfigAttrib(d, configs[i], GLX_DEPTH_SIZE, &depth);
    glXGetFBConfigAttrib(d, configs[i], GLX_STENCIL_SIZE, &stencil);
    glXGetFBConfigAttrib(d, configs[i], GLX_RED_SIZE, &red);
    glXGetFBConfigAttrib(d, configs[i], GLX_ALPHA_SIZE, &alpha);
    // glXChooseFBConfig treats sizes as minimums. Configs with depth or stencil buffers, or with
    // red or alpha not exactly 8, are therefore skipped here.
    if (depth != 0 || stencil != 0 || red != 8 || alpha != 8) continue;
    XVisualInfo* vi = glXGetVisualFromFBConfig(d, configs[i]);
    if (!vi) continue;
    if (vi->depth == DefaultDepth(d, DefaultScreen(d))) best = configs[i];
    else if (!plain) plain = configs[i];
    XFree(vi);
  }
  // When no config meets the exact sizes, the first one GLX returned is used.
  if (!best && !plain && n > 0) plain = configs[0];
  XFree(configs);
  return best ? best : plain;
}

// Undoes attached in reverse, all under Catch. The GUI's textures and renderer go first, with the
// GL and toolkit contexts current; then the toolkit context, input context, GLX window, GL
// context, X window and colormap. Each step checks its own field, so a half-built window from a
// failed attached can be passed here.
void destroy(Window& w) {
  Link& l = link();
  // Erased first, so no further event is routed to this record.
  l.windows.erase(w.xid);
  if (l.display) {
    Catch guard(l.display);
    if (w.glx) {
      GlCurrent current(l.display, w.glx_window, static_cast<GLXContext>(w.glx));
      if (w.toolkit) {
        ToolkitCurrent toolkit(w.toolkit);
        if (w.parts) {
          gui::Textures& t = w.parts->shell.textures();
          if (t.fonts) t.release(*t.fonts);
          if (t.icon) t.release(*t.icon);
          w.parts->gui.reset();
          if (w.parts->renderer) ImGui_ImplOpenGL3_Shutdown();
        }
      }
    }
    if (w.toolkit) ImGui::DestroyContext(w.toolkit);
    w.toolkit = nullptr;
    if (w.ic) XDestroyIC(static_cast<XIC>(w.ic));
    if (w.glx_window) glXDestroyWindow(l.display, w.glx_window);
    if (w.glx) glXDestroyContext(l.display, static_cast<GLXContext>(w.glx));
    if (w.xid) XDestroyWindow(l.display, w.xid);
    if (w.colormap) XFreeColormap(l.display, w.colormap);
  }
  w.ic = nullptr;
  w.glx = nullptr;
  w.glx_window = w.xid = w.colormap = 0;
  w.parts.reset();
  // Matches the open_link of attached, which every Window passed here made.
  release_link();
}

// The desktop of the hosted application.
class EditorDesktop final : public fretverra::desktop::Desktop {
 public:
  verra::Status copy(const std::string& text) override {
    Link& l = link();
    if (!l.display) return verra::err("the clipboard is there only while the editor is open");
    l.clip = text;
    l.owning = true;
    // Ownership is taken by the unmapped owner window. It is read back because XSetSelectionOwner
    // can fail without an error, and on failure the text is dropped.
    XSetSelectionOwner(l.display, l.clipboard, l.owner, CurrentTime);
    if (XGetSelectionOwner(l.display, l.clipboard) != l.owner) {
      l.owning = false;
      l.clip.clear();
      return verra::err("the clipboard could not be taken");
    }
    XFlush(l.display);
    return {};
  }
  verra::Status open(const std::string& target) override { return services_.open(target); }
  verra::Status show_in_folder(const std::string& path) override {
    return services_.show_in_folder(path);
  }

 private:
  fretverra::desktop::Services services_;
};

}  // namespace

// Each call gives a new desktop, and all of them share the one Link.
std::shared_ptr<fretverra::desktop::Desktop> hosted_desktop() {
  return std::make_shared<EditorDesktop>();
}

bool connection_open() { return link().display != nullptr; }
// Closes the connection regardless of its open count.
void close_connection() { shut_link(); }

// -- the view -----------------------------------------------------------------------------------

View::View(std::shared_ptr<KeptCell> kept, std::shared_ptr<HostCell> host)
    : kept_(std::move(kept)), host_(std::move(host)) {
  // width_ starts from its default, and the height follows from the current design height.
  height_ = height_for(width_, design_height(*kept_));
}

View::~View() = default;

v::tresult View::queryInterface(const v::TUID iid, void** obj) {
  if (!obj) return v::kInvalidArgument;
  // FUnknown is answered with the IPlugView pointer. Every interface found gains a reference,
  // which the caller releases.
  if (v::FUnknown_iid.is(iid) || v::IPlugView_iid.is(iid)) {
    *obj = static_cast<v::IPlugView*>(this);
  } else if (v::ITimerHandler_iid.is(iid)) {
    *obj = static_cast<v::ITimerHandler*>(this);
  } else if (v::IEventHandler_iid.is(iid)) {
    *obj = static_cast<v::IEventHandler*>(this);
  } else {
    *obj = nullptr;
    return v::kNoInterface;
  }
  addRef();
  return v::kResultOk;
}

v::uint32 View::addRef() { return ++refs_; }

// The last release unregisters from the run loop, destroys the window and drops the frame before
// deleting the view. Exceptions are swallowed there so none reach the host.
v::uint32 View::release() {
  const v::uint32 left = --refs_;
  if (left == 0) {
    try {
      disconnect();
      destroy_window();
      if (frame_) frame_->release();
      frame_ = nullptr;
    } catch (...) {  // NOLINT(bugprone-empty-catch): nothing reaches the host
    }
    delete this;
  }
  return left;
}

v::tresult View::isPlatformTypeSupported(v::FIDString type) {
  return type && std::strcmp(type, v::kPlatformTypeX11EmbedWindowID) == 0 ? v::kResultTrue
                                                                          : v::kResultFalse;
}

v::tresult View::attached(void* parent, v::FIDString type) try {
  // A second attach while a window exists is refused.
  if (!type || std::strcmp(type, v::kPlatformTypeX11EmbedWindowID) != 0 || window_) {
    return v::kResultFalse;
  }
  Display* d = open_link();
  if (!d) return v::kResultFalse;
  const float design = design_height(*kept_);
  auto w = std::make_unique<Window>();
  w->view = this;
  w->kept = kept_;
  w->host = host_;
  w->width = std::max(1, width_);
  w->height = std::max(1, height_);
  w->start = w->due = w->last = Clock::now();
  bool ok = false;
  {
    // Errors of the creation requests are caught, and guard.failed syncs and reports them.
    Catch guard(d);
    const std::optional<GLXFBConfig> config = choose_config(d);
    XVisualInfo* vi = config ? glXGetVisualFromFBConfig(d, *config) : nullptr;
    if (vi) {
      const ::Window root = RootWindow(d, vi->screen);
      w->colormap = XCreateColormap(d, root, vi->visual, AllocNone);
      XSetWindowAttributes a{};
      a.colormap = w->colormap;
      a.border_pixel = 0;
      a.background_pixmap = 0;
      a.event_mask = ExposureMask | StructureNotifyMask | PointerMotionMask | ButtonPressMask |
                     ButtonReleaseMask | LeaveWindowMask | KeyPressMask | KeyReleaseMask;
      // The host's parent pointer carries the X window id to embed in.
      w->xid = XCreateWindow(d, static_cast<::Window>(reinterpret_cast<std::uintptr_t>(parent)), 0,
                             0, static_cast<unsigned>(w->width), static_cast<unsigned>(w->height),
                             0, vi->depth, InputOutput, vi->visual,
                             CWColormap | CWBorderPixel | CWBackPixmap | CWEventMask, &a);
      XFree(vi);
    }
    if (w->xid && !guard.failed()) {
      const std::string cls = class_name();
      std::string name = "LowVerra";
      XClassHint hint{name.data(), const_cast<char*>(cls.c_str())};
      XSetClassHint(d, w->xid, &hint);
      XStoreName(d, w->xid, "LowVerra");
      const long info[2] = {0, 1};  // XEmbed version 0, mapped
      XChangeProperty(d, w->xid, link().embed_info, link().embed_info, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(info), 2);
      // A direct-rendering context that shares no objects with other contexts.
      w->glx = glXCreateNewContext(d, *config, GLX_RGBA_TYPE, nullptr, True);
      if (w->glx) w->glx_window = glXCreateWindow(d, *config, w->xid, nullptr);
      ok = w->glx && w->glx_window && !guard.failed();
    }
  }
  if (ok) {
    GlCurrent current(d, w->glx_window, static_cast<GLXContext>(w->glx));
    // CreateContext makes the new context current only when none is. The previous context is
    // therefore put back at once, and ToolkitCurrent then switches with a restore at the end.
    ImGuiContext* before = ImGui::GetCurrentContext();
    w->toolkit = ImGui::CreateContext();
    ImGui::SetCurrentContext(before);
    ToolkitCurrent toolkit(w->toolkit);
    ImGuiIO& io = ImGui::GetIO();
    // An identity key map, so apply can use ImGuiKey values directly as KeysDown indices.
    for (int i = 0; i < ImGuiKey_COUNT; ++i) io.KeyMap[i] = i;
    w->parts = std::make_unique<Window::Parts>();
    // GLSL 1.30 shaders, the version of OpenGL 3.0.
    w->parts->renderer = ImGui_ImplOpenGL3_Init("#version 130");
    ok = w->parts->renderer;
    if (ok) {
      // The back end's own font texture is not used: the GUI uploads its atlas itself.
      ImGui_ImplOpenGL3_CreateDeviceObjects();
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      // The toolkit's options and the instrument's fonts, baked for the window's size at the
      // application's design height (the GUI, made without the application, takes the window
      // program's; the height given makes up for it). The GUI only borrows the application for
      // each pass, so it never runs the application's end steps.
      w->parts->gui =
          gui::Gui::create(nullptr, w->parts->shell.textures(), static_cast<float>(w->width),
                           static_cast<float>(w->height) * gui::DESIGN_HEIGHT / design);
    }
  }
  // Also reached when no config or visual was found, in which case xid is 0.
  if (!ok) {
    destroy(*w);
    return v::kResultFalse;
  }
  Link& l = link();
  if (l.im) {
    // Without an input method, w->ic stays null and text_of falls back to XLookupString.
    w->ic = XCreateIC(l.im, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow,
                      w->xid, XNFocusWindow, w->xid, nullptr);
  }
  XMapWindow(d, w->xid);
  XFlush(d);
  // Registered only after mapping; from here on dispatch routes events to this window.
  l.windows[w->xid] = w.get();
  window_ = std::move(w);
  // Run-loop registration needs both the window and the frame, and setFrame may come before or
  // after attached.
  connect();
  return v::kResultOk;
} catch (...) {
  return v::kResultFalse;
}

v::tresult View::removed() try {
  disconnect();
  destroy_window();
  return v::kResultOk;
} catch (...) {
  return v::kResultOk;
}

void View::destroy_window() {
  if (!window_) return;
  // window_ is emptied before destroy runs, so ticks during teardown see no window.
  std::unique_ptr<Window> w = std::move(window_);
  destroy(*w);
}

// The X window reads its own input, so the host's key and wheel events are declined and left to
// the host.
v::tresult View::onWheel(float) { return v::kResultFalse; }
v::tresult View::onKeyDown(v::char16, v::int16, v::int16) { return v::kResultFalse; }
v::tresult View::onKeyUp(v::char16, v::int16, v::int16) { return v::kResultFalse; }

v::tresult View::getSize(v::ViewRect* size) {
  if (!size) return v::kInvalidArgument;
  *size = v::ViewRect{0, 0, width_, height_};
  return v::kResultOk;
}

v::tresult View::onSize(v::ViewRect* size) try {
  if (!size) return v::kInvalidArgument;
  // The size is taken as given, at least 1 by 1, computed in 64 bits so an inverted or huge rect
  // cannot overflow. The window redraws on the next tick.
  width_ = static_cast<v::int32>(std::max<std::int64_t>(1, std::int64_t{size->right} - size->left));
  height_ =
      static_cast<v::int32>(std::max<std::int64_t>(1, std::int64_t{size->bottom} - size->top));
  Link& l = link();
  if (window_ && l.display) {
    Catch guard(l.display);
    XResizeWindow(l.display, window_->xid, static_cast<unsigned>(width_),
                  static_cast<unsigned>(height_));
    window_->width = width_;
    window_->height = height_;
    window_->due = Clock::now();
  }
  return v::kResultOk;
} catch (...) {
  return v::kResultOk;
}

v::tresult View::onFocus(v::TBool) { return v::kResultOk; }

v::tresult View::setFrame(v::IPlugFrame* frame) try {
  disconnect();
  // The new frame gains its reference before the old one is released, so setting the same frame
  // again does not free it.
  if (frame) frame->addRef();
  if (frame_) frame_->release();
  frame_ = frame;
  connect();
  return v::kResultOk;
} catch (...) {
  return v::kResultOk;
}

v::tresult View::canResize() { return v::kResultTrue; }

v::tresult View::checkSizeConstraint(v::ViewRect* rect) try {
  if (!rect) return v::kInvalidArgument;
  *rect = constrain(*rect, design_height(*kept_));
  return v::kResultOk;
} catch (...) {
  return v::kResultOk;
}

void View::onTimer() try {
  tick();
} catch (...) {  // NOLINT(bugprone-empty-catch): nothing reaches the host
}

void View::onFDIsSet(v::FileDescriptor) try {
  pump();
} catch (...) {  // NOLINT(bugprone-empty-catch): nothing reaches the host
}

// Reads the pending events, makes any asked resize request first, then draws when input is waiting
// or the due time has come.
void View::tick() {
  pump();
  if (!window_) return;
  if (window_->resize_asked) {
    window_->resize_asked = false;
    resize_request();
  }
  // window_ is checked again after the host call made in resize_request.
  if (window_ && (!window_->queue.empty() || Clock::now() >= window_->due)) draw(*window_);
}

void View::draw_now() {
  if (window_) draw(*window_);
}

unsigned long View::x_window() const { return window_ ? window_->xid : 0; }

void View::fit_level(KeptCell& kept, int level) {
  std::lock_guard<std::mutex> lock(kept.lock);
  if (!kept.kept || !kept.kept->hosted.app) return;
  // Clamped to 1..3, and stored only while an application exists.
  kept.kept->hosted.fit = static_cast<std::uint8_t>(std::clamp(level, 1, 3));
}

void View::resize_request() {
  // The fit is set to the wanted level before asking the host. It goes back to the previous level
  // when the host refuses or there is no frame.
  int wanted = 0, previous = 0;
  {
    std::lock_guard<std::mutex> lock(kept_->lock);
    if (!kept_->kept || !kept_->kept->hosted.app) return;
    wanted = kept_->kept->hosted.app->sliders;
    previous = kept_->kept->hosted.fit;
  }
  // Keeps the current width; the height comes from the hosted design height.
  v::ViewRect rect{0, 0, width_, height_for(width_, gui::DESIGN_HEIGHT_HOSTED)};
  fit_level(*kept_, wanted);
  if (frame_) {
    // A reference is held across the host call, so the frame stays alive even if setFrame replaces
    // it meanwhile.
    v::IPlugFrame* f = frame_;
    f->addRef();
    const v::tresult answer = f->resizeView(this, &rect);
    f->release();
    if (answer == v::kResultOk) return;
  }
  fit_level(*kept_, previous);
}

void View::connect() {
  Link& l = link();
  // Needs the frame, the window and an open display, and does nothing when already connected.
  // Registers the connection's file descriptor and a 15 ms timer.
  if (!frame_ || !window_ || loop_ || !l.display) return;
  void* found = nullptr;
  if (frame_->queryInterface(v::IRunLoop_iid.data(), &found) != v::kResultOk || !found) return;
  // The reference from queryInterface is kept in loop_ and released in disconnect.
  loop_ = static_cast<v::IRunLoop*>(found);
  loop_->registerEventHandler(this, ConnectionNumber(l.display));
  loop_->registerTimer(this, 15);
}

void View::disconnect() {
  if (!loop_) return;
  v::IRunLoop* loop = loop_;
  // loop_ is cleared before the host calls, so a nested disconnect finds nothing to undo.
  loop_ = nullptr;
  loop->unregisterEventHandler(this);
  loop->unregisterTimer(this);
  loop->release();
}

v::IPlugView* make(std::shared_ptr<KeptCell> kept, std::shared_ptr<HostCell> host) {
  return new View(std::move(kept), std::move(host));
}

}  // namespace fretverra_vst::view
