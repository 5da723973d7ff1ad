// The window painter draws again only what changed since the last frame: after every frame of
// a script of changes (moving, appearing, vanishing and overlapping shapes, a growing text, a
// second window, a resize, a new font texture) its picture must be the very bytes of the same
// frame drawn whole, and the window must get exactly that picture, the very pixels of the frame
// drawn straight into the window. Needs an X display (xvfb-run).
#include <gtest/gtest.h>

#define GLFW_INCLUDE_NONE
#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/core/app.h"
#include "window/shell/painter.h"
#include "window/shell/shell.h"

namespace {

using fretverra::window::GlTextures;
using fretverra::window::Painter;

bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d && *d;
}

constexpr std::uint32_t CLEAR = IM_COL32(30, 34, 44, 255);

// The last error GLFW reported, for the message of a failed set-up.
std::string glfw_error;
void note_glfw_error(int code, const char* text) {
  glfw_error = std::to_string(code) + ": " + (text ? text : "");
}

// The window's back buffer, laid out as the painter's picture.
std::vector<unsigned char> window_pixels(int width, int height) {
  std::vector<unsigned char> out(static_cast<std::size_t>(width) * height * 4);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
  // The window may carry no alpha; compare colours only, rows from the top.
  for (std::size_t i = 3; i < out.size(); i += 4) out[i] = 0;
  std::vector<unsigned char> top(out.size());
  const std::size_t row = static_cast<std::size_t>(width) * 4;
  for (int y = 0; y < height; ++y)
    std::copy_n(out.begin() + static_cast<std::ptrdiff_t>(row * (height - 1 - y)), row,
                top.begin() + static_cast<std::ptrdiff_t>(row * y));
  return top;
}

std::vector<unsigned char> colours(std::vector<unsigned char> rgba) {
  for (std::size_t i = 3; i < rgba.size(); i += 4) rgba[i] = 0;
  return rgba;
}

// One frame of the script: which changes step `s` shows.
void script(int s, float width, float height) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(width, height);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  const ImGuiWindowFlags still = ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoMove;
  ImGui::SetNextWindowPos(ImVec2(10, 10));
  ImGui::SetNextWindowSize(ImVec2(300, 200));
  ImGui::Begin("panel", nullptr, still);
  ImGui::Text("frame %d", 7 + s);  // one digit more from step 3
  ImGui::Button("steady");
  if (s == 3 || s == 4) ImGui::Text("a line for two frames");
  ImGui::ProgressBar(static_cast<float>(s % 5) / 4.0f);
  ImGui::End();
  if (s == 4 || s == 5) {
    // A second window over the first: a draw list of its own, then none.
    ImGui::SetNextWindowPos(ImVec2(200, 120));
    ImGui::SetNextWindowSize(ImVec2(220, 120));
    ImGui::Begin("over", nullptr, still);
    ImGui::Text("over the panel");
    ImGui::End();
  }
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  // An opaque field, a see-through box sliding across it and the panel, and a lamp.
  fg->AddRectFilled(ImVec2(330, 180), ImVec2(620, 380), IM_COL32(60, 90, 160, 255));
  const float x = 20.0f + 37.0f * static_cast<float>(s);
  fg->AddRectFilled(ImVec2(x, 150), ImVec2(x + 90, 230), IM_COL32(220, 60, 40, 120), 8.0f);
  fg->AddCircleFilled(ImVec2(480, 90), 24,
                      s == 6 ? IM_COL32(240, 200, 0, 255) : IM_COL32(80, 200, 90, 255));
  if (s >= 2 && s < 5) fg->AddText(ImVec2(350, 300), IM_COL32(255, 255, 255, 200), "overlay");
  // A field of small squares that all change colour at step 7: more scattered changes than the
  // exact match of the two frames looks through.
  for (int i = 0; i < 300; ++i) {
    const float x = 20.0f + 8.0f * static_cast<float>(i % 30),
                y = 250.0f + 8.0f * static_cast<float>(i / 30);
    const int tone = s == 7 ? 200 : 60;
    fg->AddRectFilled(ImVec2(x, y), ImVec2(x + 6, y + 6), IM_COL32(tone, 40 + i % 100, 90, 255));
  }
  ImGui::Render();
}

// A hidden 640 × 400 window with its OpenGL context, a toolkit context and its font texture.
class PainterWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
    glfwSetErrorCallback(note_glfw_error);
    ASSERT_TRUE(glfwInit()) << glfw_error;
    glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
    w = glfwCreateWindow(640, 400, "painter", nullptr, nullptr);
    glfwDefaultWindowHints();
    ASSERT_TRUE(w) << glfw_error;
    glfwMakeContextCurrent(w);
    ctx = ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;
    upload_fonts();
  }
  void TearDown() override {
    if (ctx) {
      textures.release(ImGui::GetIO().Fonts->TexID);
      ImGui::DestroyContext(ctx);
    }
    if (w) glfwDestroyWindow(w);
    if (have_display()) glfwTerminate();
  }
  void upload_fonts() {
    ImGuiIO& io = ImGui::GetIO();
    unsigned char* pixels = nullptr;
    int fw = 0, fh = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &fw, &fh);
    io.Fonts->SetTexID(textures.upload(pixels, fw, fh));
  }
  GLFWwindow* w = nullptr;
  ImGuiContext* ctx = nullptr;
  GlTextures textures;
};

TEST_F(PainterWindow, DrawingOnlyWhatChangedGivesTheWholeFramesPixels) {
  ImGuiIO& io = ImGui::GetIO();
  {
    Painter damaged, whole, direct;
    ASSERT_TRUE(damaged.ok() && whole.ok() && direct.ok());
    whole.whole_frames = true;
    direct.keep_picture = false;
    int partial = 0;
    for (int s = 0; s < 12; ++s) {
      SCOPED_TRACE("step " + std::to_string(s));
      // Step 8 is smaller; step 10 brings a new font texture; step 11 repeats step 10.
      if (s == 8) {
        glfwSetWindowSize(w, 560, 380);
        // The X server takes the new size in its own time (a busy machine late).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < until) {
          glfwPollEvents();
          int fw = 0, fh = 0;
          glfwGetFramebufferSize(w, &fw, &fh);
          if (fw == 560 && fh == 380) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      int width = 0, height = 0;
      glfwGetFramebufferSize(w, &width, &height);
      if (s >= 8) {
        ASSERT_EQ(width, 560) << "the window was not resized";
      }
      if (s == 10) {
        textures.release(io.Fonts->TexID);
        upload_fonts();
      }
      script(s == 11 ? 10 : s, static_cast<float>(width), static_cast<float>(height));
      const ImDrawData& data = *ImGui::GetDrawData();
      damaged.paint(data, width, height, CLEAR);
      const Painter::Drawn d = damaged.drawn();
      const std::vector<unsigned char> window = window_pixels(width, height);
      const std::vector<unsigned char> got = damaged.picture();
      whole.paint(data, width, height, CLEAR);
      const std::vector<unsigned char> want = whole.picture();
      ASSERT_EQ(got.size(), want.size());
      EXPECT_TRUE(got == want) << "the picture differs from the frame drawn whole";
      EXPECT_TRUE(window == colours(got)) << "the window did not get the picture";
      // Drawn straight into the window with no kept picture, the frame looks the same.
      direct.paint(data, width, height, CLEAR);
      EXPECT_TRUE(window_pixels(width, height) == colours(got)) << "the look changed";
      glfwSwapBuffers(w);  // as the program does; the window's buffers follow its size then
      if (s == 7) {
        EXPECT_FALSE(d.whole) << "scattered changes drew the whole frame";
      }
      if (s == 0 || s == 8 || s == 10) {
        EXPECT_TRUE(d.whole);
      } else if (s == 11) {
        EXPECT_FALSE(d.whole);
        EXPECT_EQ(d.pixels, 0);  // nothing changed: nothing drawn
      } else if (!d.whole) {
        ++partial;
        EXPECT_GT(d.rectangles, 0);
        EXPECT_LT(d.pixels, static_cast<long long>(width) * height / 2);
      }
    }
    EXPECT_GE(partial, 6) << "too few frames were drawn in part to show anything";
  }
}

// One painter on its own window, swapping after each frame as the program does: once the window
// has shown that it keeps its pixels, only the rectangles drawn again are copied to it, and
// before each swap it holds exactly the frame's picture. Pixels changed behind the painter's
// back where the last frames changed are noticed, and the whole picture is copied again.
TEST_F(PainterWindow, TheWindowGetsEachPictureWhenOnlyWhatChangedIsCopied) {
  {
    Painter painter;
    ASSERT_TRUE(painter.ok());
    int width = 0, height = 0;
    glfwGetFramebufferSize(w, &width, &height);
    int copied_part = 0;
    for (int f = 0; f < 24; ++f) {
      SCOPED_TRACE("frame " + std::to_string(f));
      if (f == 21) {
        // Over the sliding box's band, which the last frames changed.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glEnable(GL_SCISSOR_TEST);
        glScissor(0, height - 230, width, 80);
        glClearColor(1.0f, 0.0f, 1.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
      }
      script(f % 8, static_cast<float>(width), static_cast<float>(height));
      painter.paint(*ImGui::GetDrawData(), width, height, CLEAR);
      const Painter::Drawn d = painter.drawn();
      EXPECT_TRUE(window_pixels(width, height) == colours(painter.picture()))
          << "the window did not get the picture";
      if (!d.copied_whole) ++copied_part;
      if (f == 21) {
        EXPECT_FALSE(d.whole);  // drawn in part: only the copy shows the check
        EXPECT_TRUE(d.copied_whole) << "the changed window was copied to in part";
      }
      glfwSwapBuffers(w);
    }
    EXPECT_GE(copied_part, 8) << "too few frames were copied in part to show anything";
  }
}

// The program's own screen over frames of a silent application stepping through presets and
// slider views: each frame drawn in part equals the same frame drawn whole, and drawn straight
// into the window.
TEST(Painter, TheProgramsScreenDrawnInPartEqualsItDrawnWhole) {
  if (!have_display()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  namespace fs = std::filesystem;
  const fs::path home =
      fs::path(VERRA_BINARY_DIR) / "window_test_tmp" / ("painter-" + std::to_string(::getpid()));
  fs::remove_all(home);
  fs::create_directories(home);
  {
    fretverra::live::LiveArgs args;
    args.settings = home / "settings.json";
    args.home = home / "data";
    args.osc_in = 0;
    args.silent = true;
    fretverra::live::Platform p;
    p.clock = [] { return std::chrono::steady_clock::now(); };
    p.cpu_seconds = [] { return 0.0; };
    p.midi_out_ports = [] { return std::vector<std::string>{}; };
    auto app = fretverra::live::App::create(args, p);
    ASSERT_TRUE(app) << app.error();
    auto opened = fretverra::window::Window::open(std::move(*app), 1200, 800, false);
    ASSERT_TRUE(opened) << opened.error();
    fretverra::window::Window& window = **opened;
    Painter whole, direct;
    whole.whole_frames = true;
    direct.keep_picture = false;
    int partial = 0;
    for (int i = 0; i < 24; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      if (i % 6 == 1) window.gui().app->step_preset(true);
      if (i % 6 == 3) window.gui().app->set_sliders(static_cast<std::uint8_t>(i / 6 % 4));
      glfwPollEvents();
      window.frame(true);
      const Painter::Drawn d = window.painter().drawn();
      if (!d.whole && d.pixels > 0) ++partial;
      int fw = 0, fh = 0;
      glfwGetFramebufferSize(window.handle(), &fw, &fh);
      const std::vector<unsigned char> got = window.painter().picture();
      whole.paint(*ImGui::GetDrawData(), fw, fh, fretverra::live::gui::colour::WINDOW);
      EXPECT_TRUE(got == whole.picture());
      direct.paint(*ImGui::GetDrawData(), fw, fh, fretverra::live::gui::colour::WINDOW);
      EXPECT_TRUE(window_pixels(fw, fh) == colours(got)) << "the look changed";
    }
    EXPECT_GT(partial, 0) << "no frame was drawn in part";
  }
  fs::remove_all(home);
}

}  // namespace
