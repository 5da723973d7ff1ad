// The host's side of an editor for the tests: a parent window on a connection of the host's
// own, the frame with its run loop (a poll loop over timers and descriptors), a GLX context of
// the host's that must be current again after every call into the plug-in, and input by XTest.
#pragma once

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <functional>
#include <vector>

#include "plugin/tests/host_kit.h"
#include "plugin/vst3.h"

namespace fretverra_vst::testing {

using Ms = std::chrono::milliseconds;
using HostClock = std::chrono::steady_clock;

// The host's X connection: parent windows, pictures of windows, XTest input and a GLX context
// of its own made current on one of its windows.
class XHost {
 public:
  // A virtual server resets when its last client leaves and refuses connections meanwhile:
  // the connection is tried again for ten seconds (a busy machine resets slowly).
  XHost() {
    const auto until = HostClock::now() + std::chrono::seconds(10);
    while (!d && std::getenv("DISPLAY")) {
      d = XOpenDisplay(nullptr);
      if (d || HostClock::now() > until) break;
      poll(nullptr, 0, 20);
    }
  }
  ~XHost() {
    if (!d) return;
    if (context) {
      glXMakeCurrent(d, 0, nullptr);
      glXDestroyContext(d, context);
    }
    for (::Window w : made) XDestroyWindow(d, w);
    XCloseDisplay(d);
  }
  XHost(const XHost&) = delete;
  XHost& operator=(const XHost&) = delete;

  // A mapped top-level window.
  ::Window parent(int width, int height, int x = 0, int y = 0) {
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, unsigned(width),
                                           unsigned(height), 0, 0, 0x404040);
    XMapWindow(d, w);
    XSync(d, False);
    made.push_back(w);
    return w;
  }

  // Makes a GLX context of the host's own current on a window of its own.
  bool own_context() {
    int attrs[] = {GLX_RGBA, GLX_DOUBLEBUFFER, GLX_RED_SIZE, 8, 0};
    XVisualInfo* vi = glXChooseVisual(d, DefaultScreen(d), attrs);
    if (!vi) return false;
    context = glXCreateContext(d, vi, nullptr, True);
    XSetWindowAttributes a{};
    a.colormap = XCreateColormap(d, DefaultRootWindow(d), vi->visual, AllocNone);
    const ::Window w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, vi->depth,
                                     InputOutput, vi->visual, CWColormap, &a);
    XFree(vi);
    made.push_back(w);
    return context && glXMakeCurrent(d, w, context);
  }

  // The colour at (x, y) of a window's picture, as (r, g, b).
  struct Picture {
    XImage* image = nullptr;
    ~Picture() {
      if (image) XDestroyImage(image);
    }
    std::array<int, 3> at(int x, int y) const {
      const unsigned long p = XGetPixel(image, x, y);
      return {int((p >> 16) & 0xFF), int((p >> 8) & 0xFF), int(p & 0xFF)};
    }
  };
  std::unique_ptr<Picture> picture(::Window w, int width, int height) {
    auto p = std::make_unique<Picture>();
    XSync(d, False);
    p->image = XGetImage(d, w, 0, 0, unsigned(width), unsigned(height), AllPlanes, ZPixmap);
    return p;
  }

  // The pointer to (x, y) of the window. Input returns once the server has taken it: its
  // events are then on their way to the editor's connection, in order.
  void move(::Window w, int x, int y) {
    int rx = 0, ry = 0;
    ::Window child = 0;
    XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
    XTestFakeMotionEvent(d, -1, rx, ry, 0);
    XSync(d, False);
  }
  void button(unsigned b, bool down) {
    XTestFakeButtonEvent(d, b, down ? True : False, 0);
    XSync(d, False);
  }
  void key(KeySym sym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, sym), down ? True : False, 0);
    XSync(d, False);
  }
  // A key whose symbol the keyboard lacks: a free key code takes it.
  void type_symbol(KeySym sym) {
    int low = 0, high = 0;
    XDisplayKeycodes(d, &low, &high);
    int code = high;
    for (int k = high; k >= low; --k) {
      int per = 0;
      KeySym* has = XGetKeyboardMapping(d, KeyCode(k), 1, &per);
      const bool free = has && per > 0 && has[0] == 0;
      if (has) XFree(has);
      if (free) {
        code = k;
        break;
      }
    }
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(d, code, 2, syms, 1);
    XSync(d, False);
    XTestFakeKeyEvent(d, unsigned(code), True, 0);
    XTestFakeKeyEvent(d, unsigned(code), False, 0);
    XSync(d, False);
  }
  void focus(::Window w) {
    XSetInputFocus(d, w, RevertToParent, CurrentTime);
    XSync(d, False);
  }

  Display* d = nullptr;
  GLXContext context = nullptr;
  std::vector<::Window> made;
};

// The host's run loop: timers and descriptors polled on this thread.
class RunLoop final : public HostObject<v::IRunLoop> {
 public:
  v::tresult queryInterface(const v::TUID, void** obj) override {
    *obj = nullptr;
    return v::kNoInterface;
  }
  v::tresult registerEventHandler(v::IEventHandler* h, v::FileDescriptor fd) override {
    if (!h) return v::kInvalidArgument;
    handlers.push_back({h, fd});
    return v::kResultOk;
  }
  v::tresult unregisterEventHandler(v::IEventHandler* h) override {
    std::erase_if(handlers, [&](const auto& e) { return e.first == h; });
    return v::kResultOk;
  }
  v::tresult registerTimer(v::ITimerHandler* h, v::TimerInterval ms) override {
    if (!h) return v::kInvalidArgument;
    timers.push_back({h, Ms(ms), HostClock::now() + Ms(ms)});
    return v::kResultOk;
  }
  v::tresult unregisterTimer(v::ITimerHandler* h) override {
    std::erase_if(timers, [&](const Timer& t) { return t.handler == h; });
    return v::kResultOk;
  }

  // Runs the loop for a while, or until `done` (asked after every round) answers true; after
  // every call the host's GLX context must be current again. Whether `done` answered true.
  bool run(Ms span, const std::function<bool()>& done = nullptr) {
    const auto end = HostClock::now() + span;
    while (HostClock::now() < end) {
      if (done && done()) return true;
      auto next = end;
      for (const Timer& t : timers) next = std::min(next, t.due);
      std::vector<pollfd> fds;
      for (const auto& h : handlers) fds.push_back({h.second, POLLIN, 0});
      auto wait = std::chrono::duration_cast<Ms>(next - HostClock::now()).count();
      if (done) wait = std::min<long long>(wait, 10);  // what `done` waits for may be elsewhere
      poll(fds.data(), fds.size(), int(std::max<long long>(0, wait)));
      for (std::size_t i = 0; i < fds.size() && i < handlers.size(); ++i) {
        if (fds[i].revents & POLLIN) {
          handlers[i].first->onFDIsSet(handlers[i].second);
          check();
        }
      }
      const auto now = HostClock::now();
      for (std::size_t i = 0; i < timers.size(); ++i) {
        if (timers[i].due <= now) {
          timers[i].due = now + timers[i].period;
          timers[i].handler->onTimer();
          check();
        }
      }
    }
    return done && done();
  }
  void check() {
    ++calls;
    if (expected && glXGetCurrentContext() != expected) ++foreign;
  }

  struct Timer {
    v::ITimerHandler* handler;
    Ms period;
    HostClock::time_point due;
  };
  std::vector<std::pair<v::IEventHandler*, v::FileDescriptor>> handlers;
  std::vector<Timer> timers;
  GLXContext expected = nullptr;  // the host's own context, when it has one
  int calls = 0, foreign = 0;
};

// The frame: resizes the view as asked (or refuses) and offers the run loop.
class PlugFrame final : public HostObject<v::IPlugFrame> {
 public:
  v::tresult queryInterface(const v::TUID iid, void** obj) override {
    if (v::IRunLoop_iid.is(iid)) {
      loop.addRef();
      *obj = static_cast<v::IRunLoop*>(&loop);
      return v::kResultOk;
    }
    if (v::IPlugFrame_iid.is(iid) || v::FUnknown_iid.is(iid)) {
      addRef();
      *obj = static_cast<v::IPlugFrame*>(this);
      return v::kResultOk;
    }
    *obj = nullptr;
    return v::kNoInterface;
  }
  v::tresult resizeView(v::IPlugView* view, v::ViewRect* r) override {
    asks.push_back(*r);
    if (!accept) return v::kResultFalse;
    view->onSize(r);
    return v::kResultOk;
  }
  RunLoop loop;
  bool accept = true;
  std::vector<v::ViewRect> asks;
};

}  // namespace fretverra_vst::testing
