// The editor in a host of the test's own: a parent window on an X server (a virtual one under
// xvfb-run, with Mesa's OpenGL), the frame and its run loop, pictures of the editor's window and
// input through XTest.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "app/desktop/child.h"
#include "app/gui/gui.h"
#include "app/product.h"
#include "plugin/editor.h"
#include "plugin/factory.h"
#include "plugin/plugin.h"
#include "testing/stall_watch.h"
// The X headers last: their macros would clash with the names above.
#include "plugin/tests/editor_host.h"

namespace fretverra_vst {
namespace {

using namespace fretverra_vst::testing;
using view::In;
using view::View;
using Rgb = std::array<int, 3>;
using App = fretverra::live::App;

constexpr Rgb TOP_BAR{30, 34, 44};

// One plug-in for the whole suite: building its application is the slow part.
Plugin*& kept_plugin() {
  static Plugin* p = nullptr;
  return p;
}
std::optional<std::string>& home_before() {
  static std::optional<std::string> before;
  return before;
}
Plugin* plugin() {
  Plugin*& p = kept_plugin();
  if (!p) {
    set_product();
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / "lowverra-editor-tests";
    std::filesystem::create_directories(home);
    if (const char* was = std::getenv("FRETVERRA_HOME")) home_before() = was;
    setenv("FRETVERRA_HOME", home.c_str(), 1);
    p = new Plugin();
    EXPECT_TRUE(p->ensure());
  }
  return p;
}

// The host's window id as attached takes it.
void* parent_of(::Window w) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the host's window id as attached takes it
  return reinterpret_cast<void*>(static_cast<std::uintptr_t>(w));
}

class Editor : public ::testing::Test {
 protected:
  static void TearDownTestSuite() {
    Plugin*& p = kept_plugin();
    if (!p) return;
    static_cast<vst::IComponent*>(p)->terminate();
    static_cast<vst::IComponent*>(p)->release();
    p = nullptr;
    // What the suite's edits left in its home stays out of later tests.
    std::error_code ec;
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / "lowverra-editor-tests",
                                ec);
    if (home_before()) {
      setenv("FRETVERRA_HOME", home_before()->c_str(), 1);
    } else {
      unsetenv("FRETVERRA_HOME");
    }
  }
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !x.d) GTEST_SKIP() << "no X display";
    handler = std::make_unique<Handler>(true);
    plugin()->setComponentHandler(handler.get());
  }
  void TearDown() override {
    for (View* v : views) {
      v->removed();
      v->setFrame(nullptr);
      v->release();
    }
    if (x.d) plugin()->setComponentHandler(nullptr);
  }

  // A view attached to a new parent window of the given size.
  View* open(int width = 1200, int height = 704, int left = 0) {
    auto* v = static_cast<View*>(plugin()->createView("editor"));
    if (!v) return nullptr;
    views.push_back(v);
    v->setFrame(&frame);
    v::ViewRect r{0, 0, width, height};
    v->onSize(&r);
    const ::Window parent = x.parent(width, height, left);
    EXPECT_EQ(v->attached(parent_of(parent), v::kPlatformTypeX11EmbedWindowID), v::kResultOk);
    return v;
  }
  void run(int ms) { frame.loop.run(Ms(ms)); }
  // Runs the loop until `done` answers true or a generous deadline has passed (a busy machine
  // is slow); whether it did.
  bool until(const std::function<bool()>& done) { return frame.loop.run(Ms(30000), done); }
  // Waits until the window has drawn at least `n` more frames.
  void frames(View* v, std::uint64_t n = 2) {
    const std::uint64_t want = v->window()->frames + n;
    EXPECT_TRUE(until([&] { return v->window()->frames >= want; }))
        << "the window did not draw " << n << " more frames within half a minute";
  }
  // Waits until the host has been told `n` things, then a frame more, in which any more would
  // come too.
  void reported(View* v, std::size_t n) {
    EXPECT_TRUE(until([&] { return handler->calls.size() >= n; }))
        << "the host was told " << handler->calls.size() << " things, not " << n;
    frames(v, 1);
  }
  App& app() { return *plugin()->kept->kept->hosted.app; }
  ::Window child(View* v) { return ::Window(v->x_window()); }
  void click(View* v, int px, int py) {
    x.move(child(v), px, py);
    run(40);
    x.button(1, true);
    run(40);
    x.button(1, false);
    run(60);
  }

  XHost x;
  PlugFrame frame;
  std::unique_ptr<Handler> handler;
  std::vector<View*> views;
};

int share_of(const XHost::Picture& p, int y0, int y1, int x0, int x1, Rgb c) {
  int n = 0, all = 0;
  for (int y = y0; y < y1; ++y) {
    for (int xx = x0; xx < x1; ++xx) {
      ++all;
      n += p.at(xx, y) == c;
    }
  }
  return all ? 100 * n / all : 0;
}

TEST_F(Editor, PaintsTheTopBarAtItsScale) {
  ASSERT_TRUE(x.own_context());
  frame.loop.expected = x.context;
  View* v = open(1200, 704);
  ASSERT_NE(v, nullptr);
  frames(v, 3);
  ASSERT_GT(frame.loop.calls, 0);
  EXPECT_EQ(frame.loop.foreign, 0);  // the host's context is current after every call
  EXPECT_EQ(glXGetCurrentContext(), x.context);
  // At 1200 pixels the scale is 0.75: the 34-point top bar is 25.5 pixels tall.
  auto p = x.picture(child(v), 1200, 704);
  ASSERT_NE(p->image, nullptr);
  EXPECT_GT(share_of(*p, 2, 23, 0, 1200, TOP_BAR), 40);
  EXPECT_LT(share_of(*p, 28, 34, 0, 1200, TOP_BAR), 10);
  // The same at 1600 × 938: scale 1, the bar 34 pixels tall.
  v::ViewRect r{0, 0, 1600, 938};
  v->onSize(&r);
  frames(v, 2);
  p = x.picture(child(v), 1600, 938);
  EXPECT_GT(share_of(*p, 2, 32, 0, 1600, TOP_BAR), 40);
  EXPECT_LT(share_of(*p, 37, 44, 0, 1600, TOP_BAR), 10);
  EXPECT_EQ(frame.loop.foreign, 0);
  EXPECT_EQ(glXGetCurrentContext(), x.context);  // also after onSize
  // Idle, the GUI asks for its next frame in 200 ms: about five frames a second (no more on any
  // machine; at least one where this thread was not kept from a processor for most of the
  // second).
  EXPECT_EQ(v->window()->due - v->window()->last, Ms(200));
  const std::uint64_t before = v->window()->frames;
  verra::testing::StallWatch watch;
  run(1000);
  const std::uint64_t drawn = v->window()->frames - before;
  EXPECT_LE(drawn, 7u);
  if (watch.calm(Ms(500), "a frame drawn within a second")) {
    EXPECT_GE(drawn, 1u);
  }
  // The window's class and its XEmbed record.
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(x.d, child(v), &hint), 0);
  EXPECT_EQ(std::string(hint.res_class), view::class_name());
  EXPECT_EQ(view::class_name().rfind("LowVerraView", 0), 0u);
  XFree(hint.res_name);
  XFree(hint.res_class);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom embed = XInternAtom(x.d, "_XEMBED_INFO", False);
  XGetWindowProperty(x.d, child(v), embed, 0, 2, False, embed, &type, &format, &items, &after,
                     &data);
  EXPECT_EQ(items, 2u);
  if (data) XFree(data);
  EXPECT_EQ(v->removed(), v::kResultOk);
  EXPECT_EQ(glXGetCurrentContext(), x.context);  // and after the window's end
}

TEST_F(Editor, BlackWithoutAnApplication) {
  View* v = open();
  ASSERT_NE(v, nullptr);
  frames(v, 2);
  std::optional<Kept> away;
  {
    std::lock_guard<std::mutex> lock(plugin()->kept->lock);
    away.swap(plugin()->kept->kept);
  }
  const std::uint8_t level = v->window()->level;
  handler->calls.clear();
  v->draw_now();
  auto p = x.picture(child(v), 1200, 704);
  EXPECT_EQ(share_of(*p, 0, 704, 0, 1200, Rgb{0, 0, 0}), 100);
  EXPECT_EQ(v->window()->level, level);
  EXPECT_TRUE(handler->calls.empty());
  std::lock_guard<std::mutex> lock(plugin()->kept->lock);
  away.swap(plugin()->kept->kept);
}

TEST_F(Editor, SliderSwitchAsksOneResizeAndARefusalKeepsTheFitLevel) {
  {
    std::lock_guard<std::mutex> lock(plugin()->kept->lock);
    app().set_sliders(2);
  }
  View* v = open(1200, 704);
  ASSERT_NE(v, nullptr);
  frames(v, 3);
  EXPECT_TRUE(frame.asks.empty());  // the first frame only records the setting
  // "All", the switch's last segment, near the right end of the row at 88..112 points (at the
  // scale of 0.75).
  click(v, 1170, 75);
  EXPECT_TRUE(until([&] { return !frame.asks.empty(); })) << "no resize asked";
  frames(v, 3);
  ASSERT_EQ(frame.asks.size(), 1u);
  EXPECT_EQ(frame.asks[0].right, 1200);
  EXPECT_EQ(frame.asks[0].bottom, 704);
  {
    std::lock_guard<std::mutex> lock(plugin()->kept->lock);
    EXPECT_EQ(app().sliders, 3);
    EXPECT_EQ(plugin()->kept->kept->hosted.fit, 3);
  }
  // Refused: the fit level goes back.
  frame.accept = false;
  {
    std::lock_guard<std::mutex> lock(plugin()->kept->lock);
    app().set_sliders(1);
  }
  EXPECT_TRUE(until([&] { return frame.asks.size() >= 2; })) << "no second resize asked";
  frames(v, 3);
  ASSERT_EQ(frame.asks.size(), 2u);
  std::lock_guard<std::mutex> lock(plugin()->kept->lock);
  EXPECT_EQ(plugin()->kept->kept->hosted.fit, 3);
}

TEST_F(Editor, ResizeWithoutAFrameKeepsTheFitLevel) {
  View* v = open(1200, 704);
  ASSERT_NE(v, nullptr);
  frames(v, 2);
  v->setFrame(nullptr);
  {
    std::lock_guard<std::mutex> lock(plugin()->kept->lock);
    plugin()->kept->kept->hosted.fit = 2;
    app().set_sliders(app().sliders == 3 ? 1 : 3);
  }
  v->draw_now();
  ASSERT_TRUE(v->window()->resize_asked);
  v->onTimer();
  std::lock_guard<std::mutex> lock(plugin()->kept->lock);
  EXPECT_EQ(plugin()->kept->kept->hosted.fit, 2);
}

TEST_F(Editor, KeysAndTypedText) {
  View* v = open();
  ASSERT_NE(v, nullptr);
  frames(v, 2);
  v->window()->record = true;
  x.focus(child(v));
  run(30);
  x.key(XK_Control_L, true);
  x.key(XK_r, true);
  x.key(XK_r, false);
  x.key(XK_Control_L, false);
  x.key(XK_r, true);
  x.key(XK_r, false);
  x.key(XK_Alt_L, true);
  x.key(XK_Next, true);
  x.key(XK_Next, false);
  x.key(XK_a, true);
  x.key(XK_a, false);
  x.key(XK_Alt_L, false);
  x.key(XK_F3, true);
  x.key(XK_F3, false);
  x.type_symbol(0xFF);       // ÿ through a key of its own: U+00FF
  x.type_symbol(0x1000085);  // U+0085
  x.type_symbol(XK_eacute);
  x.key(XK_Delete, true);
  x.key(XK_Delete, false);
  const std::vector<In>& got = v->window()->recorded;
  std::vector<std::string> seen;
  auto read = [&] {
    seen.clear();
    for (const In& e : got) {
      if (e.kind == In::Kind::Key && e.pressed) {
        seen.push_back("key " + std::to_string(int(e.key)) + (e.alt ? " alt" : ""));
      } else if (e.kind == In::Kind::Text) {
        seen.push_back("text " + e.text);
      }
    }
  };
  // Until the last key (Delete, which opens a box) has come, then a frame more.
  const std::string last = "key " + std::to_string(int(fretverra::live::gui::Named::Delete));
  EXPECT_TRUE(until([&] {
    read();
    return std::find(seen.begin(), seen.end(), last) != seen.end();
  })) << "the last key never came";
  frames(v, 1);
  read();
  using fretverra::live::gui::Named;
  const std::vector<std::string> want = {
      "key " + std::to_string(int(Named::R)),
      "text r",
      "key " + std::to_string(int(Named::PageDown)) + " alt",
      "text \xC3\xBF",
      "text \xC3\xA9",
      "key " + std::to_string(int(Named::Delete)),
  };
  EXPECT_EQ(seen, want);
  // Delete asked to delete the preset: the box goes.
  std::lock_guard<std::mutex> lock(plugin()->kept->lock);
  app().dialog.reset();
}

TEST_F(Editor, SizesAndPlatformTypes) {
  View* v = open();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->isPlatformTypeSupported("X11EmbedWindowID"), v::kResultTrue);
  for (const char* t : std::initializer_list<const char*>{"x11embedwindowid", "HWND",
                                                          "X11EmbedWindowID ", "", nullptr}) {
    EXPECT_EQ(v->isPlatformTypeSupported(t), v::kResultFalse) << (t ? t : "null");
  }
  // A second attached is refused and keeps the first window.
  const unsigned long first = v->x_window();
  const ::Window other = x.parent(100, 100);
  EXPECT_EQ(v->attached(parent_of(other), "X11EmbedWindowID"), v::kResultFalse);
  EXPECT_EQ(v->x_window(), first);
  EXPECT_EQ(v->attached(parent_of(other), "HWND"), v::kResultFalse);
  struct Case {
    v::ViewRect in, out;
  };
  for (const Case& c :
       {Case{{10, 20, 210, 20}, {10, 20, 650, 395}}, Case{{0, 0, 10000, 5}, {0, 0, 6400, 3752}},
        Case{{0, 0, 1600, 0}, {0, 0, 1600, 938}}, Case{{5, 7, 645, 0}, {5, 7, 645, 382}}}) {
    v::ViewRect r = c.in;
    EXPECT_EQ(v->checkSizeConstraint(&r), v::kResultOk);
    EXPECT_EQ(std::tie(r.left, r.top, r.right, r.bottom),
              std::tie(c.out.left, c.out.top, c.out.right, c.out.bottom));
  }
  EXPECT_EQ(v->checkSizeConstraint(nullptr), v::kInvalidArgument);
  EXPECT_EQ(v->getSize(nullptr), v::kInvalidArgument);
  EXPECT_EQ(v->onSize(nullptr), v::kInvalidArgument);
  v::ViewRect zero{10, 10, 5, 10};
  EXPECT_EQ(v->onSize(&zero), v::kResultOk);
  v::ViewRect got{};
  v->getSize(&got);
  EXPECT_EQ(std::tie(got.right, got.bottom), std::make_tuple(1, 1));
  EXPECT_EQ(v->window()->width, 1);
  // Removed twice: both fine, one window gone.
  EXPECT_EQ(v->removed(), v::kResultOk);
  EXPECT_EQ(v->x_window(), 0u);
  EXPECT_EQ(v->removed(), v::kResultOk);
  EXPECT_TRUE(frame.loop.timers.empty());
  EXPECT_TRUE(frame.loop.handlers.empty());
  // The last window gone, the connection is closed.
  EXPECT_FALSE(view::connection_open());
  // Made again, with fonts again.
  const ::Window again = x.parent(1200, 704);
  EXPECT_EQ(v->attached(parent_of(again), "X11EmbedWindowID"), v::kResultOk);
  EXPECT_TRUE(view::connection_open());
  // The module's exit closes the connection even under an open editor; removing it later is
  // harmless.
  view::close_connection();
  EXPECT_FALSE(view::connection_open());
  EXPECT_EQ(v->removed(), v::kResultOk);
}

TEST_F(Editor, ViewNames) {
  EXPECT_EQ(plugin()->createView(nullptr), nullptr);
  EXPECT_EQ(plugin()->createView("Editor"), nullptr);
  EXPECT_EQ(plugin()->createView("editor "), nullptr);
  auto* v = plugin()->createView("editor");
  ASSERT_NE(v, nullptr);
  v::ViewRect r{};
  v->getSize(&r);
  EXPECT_EQ(std::tie(r.right, r.bottom), std::make_tuple(1200, 704));
  EXPECT_EQ(v->canResize(), v::kResultTrue);
  v->release();
}

TEST(EditorSizes, ZoomAndPacing) {
  namespace g = fretverra::live::gui;
  struct Z {
    float w, h, want;
  };
  for (const Z& z : {Z{1600, 938, 1.0f}, Z{800, 938, 0.5f}, Z{3200, 1876, 2.0f}, Z{100, 100, 0.4f},
                     Z{10000, 10000, 4.0f}}) {
    EXPECT_FLOAT_EQ(g::target_ratio(z.w, z.h, g::DESIGN_HEIGHT_HOSTED), z.want)
        << z.w << "x" << z.h;
  }
  EXPECT_EQ(view::due_after(Ms(33)), Ms(33));
  EXPECT_EQ(view::due_after(Ms(200)), Ms(200));
  EXPECT_EQ(view::due_after(Ms(5000)), Ms(1000));
  EXPECT_EQ(view::height_for(1600, 938), 938);
  EXPECT_EQ(view::height_for(640, 938), 375);
  EXPECT_EQ(view::height_for(6400, 938), 3752);
  EXPECT_EQ(view::height_for(1200, 992), 744);
  for (char32_t c : {U'\x7F', U'\x85', U'\x9F', U'\x1F', char32_t(0xD800), char32_t(0x110000)}) {
    EXPECT_FALSE(view::typed(c));
  }
  for (char32_t c : {U' ', U'r', U'\xA0', U'\xE9', U'\x20AC'}) EXPECT_TRUE(view::typed(c));
}

TEST_F(Editor, SliderEditsReportTheSoundAsEdited) {
  {
    std::lock_guard<std::mutex> lock(plugin()->kept->lock);
    app().set_sliders(2);
  }
  View* v = open(1600, 938);
  ASSERT_NE(v, nullptr);
  frames(v, 3);
  handler->calls.clear();
  // "Reverb size" in the bottom row: a press on its track away from the knob moves it there.
  click(v, 250, 689);
  reported(v, 4);
  const double edited = [&] {
    std::lock_guard<std::mutex> lock(plugin()->host->lock);
    return plugin()->host->host.edited;
  }();
  const std::string value = std::to_string(int(edited));
  EXPECT_EQ(handler->calls,
            (std::vector<std::string>{"dirty 1 0", "begin 3 0", "perform 3 " + value, "end 3 0"}));
  // The next edit flips the value.
  handler->calls.clear();
  click(v, 170, 689);
  reported(v, 4);
  EXPECT_EQ(handler->calls,
            (std::vector<std::string>{"dirty 1 0", "begin 3 0",
                                      "perform 3 " + std::to_string(1 - int(edited)), "end 3 0"}));
  // Idle frames report nothing.
  handler->calls.clear();
  frames(v, 2);
  EXPECT_TRUE(handler->calls.empty());
  // An edit undone before the pass is not reported; two edits in one pass are one report.
  auto edit = [&](const std::function<void(fretverra_core::params::Params&)>& change) {
    std::lock_guard<std::mutex> lock(plugin()->kept->lock);
    change(app().sound.current_sound);
  };
  edit([](fretverra_core::params::Params& p) {
    const double was = p.get("amp_bass");
    EXPECT_TRUE(p.set("amp_bass", was + 1));
    EXPECT_TRUE(p.set("amp_bass", was));
  });
  frames(v, 2);
  EXPECT_TRUE(handler->calls.empty());
  edit([](fretverra_core::params::Params& p) {
    EXPECT_TRUE(p.set("amp_bass", p.get("amp_bass") + 1));
    EXPECT_TRUE(p.set("amp_treble", p.get("amp_treble") + 1));
  });
  reported(v, 4);
  EXPECT_EQ(handler->calls.size(), 4u);
  handler->calls.clear();
  // A sound the host loads is not reported back as an edit.
  MemoryStream saved;
  ASSERT_EQ(plugin()->component_get_state(&saved), v::kResultOk);
  click(v, 230, 689);
  reported(v, 4);
  EXPECT_EQ(handler->calls.size(), 4u);
  handler->calls.clear();
  saved.at = 0;
  ASSERT_EQ(plugin()->component_set_state(&saved), v::kResultOk);
  frames(v, 2);
  EXPECT_TRUE(handler->calls.empty());
}

TEST_F(Editor, PointerInPointsAtScaleTwo) {
  View* v = open(1600, 938);
  ASSERT_NE(v, nullptr);
  v::ViewRect r{0, 0, 3200, 1876};
  v->onSize(&r);
  frames(v, 2);
  x.move(child(v), 200, 100);
  ImVec2 at, scale;
  auto read = [&] {
    ImGuiContext* before = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(v->window()->toolkit);
    at = ImGui::GetIO().MousePos;
    scale = ImGui::GetIO().DisplayFramebufferScale;
    ImGui::SetCurrentContext(before);
  };
  // The pointer's place once a frame has taken it.
  until([&] {
    read();
    return at.x == 100.0f && at.y == 50.0f;
  });
  EXPECT_FLOAT_EQ(scale.x, 2.0f);
  EXPECT_FLOAT_EQ(at.x, 100.0f);
  EXPECT_FLOAT_EQ(at.y, 50.0f);
}

TEST_F(Editor, TwoEditorsOfOneInstanceDrawAndFontsComeBack) {
  View* a = open(1200, 704);
  View* b = open(700, 410, 1210);
  ASSERT_TRUE(a && b);
  frames(a, 3);
  frames(b, 3);
  auto pa = x.picture(child(a), 1200, 704);
  auto pb = x.picture(child(b), 700, 410);
  EXPECT_GT(share_of(*pa, 2, 23, 0, 1200, TOP_BAR), 40);
  EXPECT_GT(share_of(*pb, 2, 13, 0, 700, TOP_BAR), 40);
  // The fonts of a window made again are those of the first.
  auto fonts = [](View* v) {
    ImGuiContext* before = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(v->window()->toolkit);
    const ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    std::vector<std::string> names;
    for (const ImFontConfig& c : atlas.ConfigData) names.emplace_back(c.Name);
    names.push_back(std::to_string(atlas.TexWidth) + "x" + std::to_string(atlas.TexHeight));
    ImGui::SetCurrentContext(before);
    return names;
  };
  const std::vector<std::string> first = fonts(a);
  EXPECT_GE(first.size(), 4u);
  ASSERT_EQ(a->removed(), v::kResultOk);
  const ::Window again = x.parent(1200, 704);
  ASSERT_EQ(a->attached(parent_of(again), "X11EmbedWindowID"), v::kResultOk);
  frames(a, 2);
  EXPECT_EQ(fonts(a), first);
  frames(b, 1);  // the other window goes on
}

TEST_F(Editor, CopiedPathOnTheClipboard) {
  if (!fretverra::desktop::find_on_path("xclip")) GTEST_SKIP() << "no xclip";
  View* v = open(1600, 938);
  ASSERT_NE(v, nullptr);
  const std::string path = "/tmp/takes/bass take 1.flac";
  {
    std::lock_guard<std::mutex> lock(plugin()->kept->lock);
    app().dialog = fretverra::live::Dialog{fretverra::live::Dialog::Finished{path, "", {}}};
  }
  frames(v, 3);
  // The path's box, painted (16, 18, 22): a click on it copies the path.
  auto p = x.picture(child(v), 1600, 938);
  long sx = 0, sy = 0, n = 0;
  for (int y = 0; y < 938; ++y) {
    int run_from = 0, best_from = 0, best = 0;
    for (int xx = 0; xx <= 1600; ++xx) {
      if (xx < 1600 && p->at(xx, y) == Rgb{16, 18, 22}) continue;
      if (xx - run_from > best) best = xx - run_from, best_from = run_from;
      run_from = xx + 1;
    }
    if (best >= 400) sx += best_from + best / 2, sy += y, ++n;
  }
  ASSERT_GT(n, 5);
  click(v, int(sx / n), int(sy / n));
  frames(v, 2);
  // xclip asks the editor for the clipboard, which the loop serves: asked again until the path
  // is there (a busy machine copies late).
  std::string copied;
  until([&] {
    auto read = std::async(std::launch::async, [] {
      std::string out;
      FILE* f = popen("xclip -o -selection clipboard 2>/dev/null", "r");
      if (!f) return out;
      char buf[256];
      std::size_t got = 0;
      while ((got = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, got);
      pclose(f);
      return out;
    });
    until([&] { return read.wait_for(Ms(0)) == std::future_status::ready; });
    copied = read.wait_for(Ms(0)) == std::future_status::ready ? read.get() : "";
    return copied == path;
  });
  EXPECT_EQ(copied, path);
  std::lock_guard<std::mutex> lock(plugin()->kept->lock);
  app().dialog.reset();
}

// The editor of the module as a host loads it, drawn in the host's window.
TEST(EditorBundle, DrawsThroughTheModule) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
  XHost x;
  ASSERT_NE(x.d, nullptr);
  Module& m = Module::get();
  ASSERT_NE(m.get_factory, nullptr);
  v::IPluginFactory* f = m.get_factory();
  v::PClassInfo info{};
  ASSERT_EQ(f->getClassInfo(0, &info), v::kResultOk);
  void* made = nullptr;
  ASSERT_EQ(f->createInstance(info.cid, v::IEditController_iid.data(), &made), v::kResultOk);
  auto* c = static_cast<v::IEditController*>(made);
  v::IPlugView* view = c->createView("editor");
  ASSERT_NE(view, nullptr);
  PlugFrame frame;
  view->setFrame(&frame);
  const ::Window parent = x.parent(1200, 704);
  ASSERT_EQ(view->attached(parent_of(parent), "X11EmbedWindowID"), v::kResultOk);
  // The editor's window in the host's, once its top bar is drawn.
  unsigned int n = 0;
  ::Window child = 0;
  int bar = 0;
  frame.loop.run(Ms(30000), [&] {
    ::Window root = 0, above = 0, *kids = nullptr;
    XQueryTree(x.d, parent, &root, &above, &kids, &n);
    child = n == 1 ? kids[0] : 0;
    if (kids) XFree(kids);
    bar = child ? share_of(*x.picture(child, 1200, 704), 2, 23, 0, 1200, TOP_BAR) : 0;
    return bar > 40;
  });
  ASSERT_EQ(n, 1u);
  EXPECT_GT(bar, 40);
  // The module's class name carries its own load address: not that of this program's copy.
  XClassHint hint{};
  ASSERT_NE(XGetClassHint(x.d, child, &hint), 0);
  const std::string name(hint.res_class);
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(name.rfind("LowVerraView", 0), 0u);
  EXPECT_NE(name, view::class_name());
  EXPECT_EQ(view->removed(), v::kResultOk);
  EXPECT_TRUE(frame.loop.timers.empty());
  view->setFrame(nullptr);
  view->release();
  c->terminate();
  c->release();
  f->release();
  // The module's exit after its editors: the module stays usable for later tests.
  ASSERT_NE(m.exit, nullptr);
  EXPECT_TRUE(m.exit());
}

}  // namespace
}  // namespace fretverra_vst
