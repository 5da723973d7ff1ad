// A toolkit context without a renderer: the fonts baked at a ratio, a fake texture store, and
// frames driven by a scripted pointer whose painted vertices the tests read.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <deque>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "app/gui/fonts.h"
#include "app/gui/shell.h"

namespace fretverra::live::gui::testing {

class FakeTextures final : public Textures {
 public:
  ImTextureID upload(const unsigned char*, int w, int h) override {
    ++uploads;
    last_w = w;
    last_h = h;
    names_.push_back(uploads);
    return &names_.back();  // a distinct handle for each texture
  }
  void release(ImTextureID) override { ++releases; }
  int uploads = 0, releases = 0, last_w = 0, last_h = 0;

 private:
  std::deque<int> names_;
};

// A window that asks nothing of anyone: the GUI's shell for headless frames and benchmarks.
class NullShell final : public Shell {
 public:
  void maximise() override {}
  void set_title(const std::string&) override {}
  void cancel_close() override {}
  void close() override {}
  void next_frame_after(std::chrono::milliseconds) override {}
  Textures& textures() override { return textures_; }
  FakeTextures textures_;
};

class Headless {
 public:
  explicit Headless(float ratio = 1.0f, bool fonts = true) {
    ctx_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1600, 992);
    io.DeltaTime = 1.0f / 30.0f;
    for (int i = 0; i < ImGuiKey_COUNT; ++i) io.KeyMap[i] = i;  // keyboard navigation needs them
    if (fonts) {
      set_up_fonts(*io.Fonts, ratio);
      upload_fonts(textures);
    }
  }
  ~Headless() { ImGui::DestroyContext(ctx_); }

  // One frame with the pointer at (x, y) and the primary button down or up; `draw` runs inside
  // a full-window area. The area's painted vertex colours are kept.
  void frame(float x, float y, bool down, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = ImVec2(x, y);
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("area", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const int first = dl->VtxBuffer.Size;  // the window's own background comes before
    draw();
    vertices.assign(dl->VtxBuffer.begin() + first, dl->VtxBuffer.end());
    ImGui::End();
    ImGui::Render();
  }

  // The opaque colours painted (fringes of anti-aliasing are transparent and left out).
  std::set<ImU32> colours() const {
    std::set<ImU32> out;
    for (const auto& v : vertices) {
      if ((v.col >> IM_COL32_A_SHIFT) != 0) out.insert(v.col);
    }
    return out;
  }

  // Whether a tooltip window was drawn in the last frame.
  static bool tooltip_shown() {
    for (ImGuiWindow* w : GImGui->Windows) {
      if (w->Active && (w->Flags & ImGuiWindowFlags_Tooltip)) return true;
    }
    return false;
  }

  FakeTextures textures;
  std::vector<ImDrawVert> vertices;

 private:
  ImGuiContext* ctx_;
};

}  // namespace fretverra::live::gui::testing
