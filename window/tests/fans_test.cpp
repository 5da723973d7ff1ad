// The window painter's fan cutter: filled shapes as the toolkit draws them, cut and uncut, must
// cover exactly the same pixel centres under a watertight rasterizer on the renderer's 1/256
// pixel grid; shapes that are not one flat convex polygon keep their triangles.
#include <gtest/gtest.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "window/shell/fans.h"

namespace {

using fretverra::window::FanCutter;

// How many times each pixel centre is covered, by colour, when the triangles are filled with the
// top-left rule in exact fixed point on a 1/256 pixel grid.
using Coverage = std::map<std::pair<int, int>, std::map<ImU32, int>>;

// Fills every whole index triple and counts, for each pixel centre, how many triangles cover it,
// keyed by the colour of each triangle's first vertex. Comparing two results checks both the
// covered pixels and any double coverage.
Coverage cover(const ImDrawList& list, const std::vector<ImDrawIdx>& indices) {
  Coverage out;
  // Rounds to the nearest 1/256 pixel: 10.3 becomes lround(2636.8) = 2637.
  const auto snap = [](float v) { return static_cast<std::int64_t>(std::lround(v * 256.0f)); };
  for (std::size_t t = 0; t + 3 <= indices.size(); t += 3) {
    const ImDrawVert* v[3] = {&list.VtxBuffer[indices[t]], &list.VtxBuffer[indices[t + 1]],
                              &list.VtxBuffer[indices[t + 2]]};
    std::int64_t x[3], y[3];
    for (int k = 0; k < 3; ++k) x[k] = snap(v[k]->pos.x), y[k] = snap(v[k]->pos.y);
    // Twice the signed area. Zero means a degenerate triangle, which covers nothing.
    std::int64_t area = (x[1] - x[0]) * (y[2] - y[0]) - (x[2] - x[0]) * (y[1] - y[0]);
    if (area == 0) continue;
    // Swapping two vertices gives every triangle the same winding, so one sign of `side` means
    // inside for all of them.
    if (area < 0) std::swap(x[1], x[2]), std::swap(y[1], y[2]);
    // The bounding box in whole pixels, widened by one on each side so that truncating division
    // cannot drop a covered centre.
    const std::int64_t x0 = std::min({x[0], x[1], x[2]}) / 256 - 1,
                       x1 = std::max({x[0], x[1], x[2]}) / 256 + 1;
    const std::int64_t y0 = std::min({y[0], y[1], y[2]}) / 256 - 1,
                       y1 = std::max({y[0], y[1], y[2]}) / 256 + 1;
    for (std::int64_t py = y0; py <= y1; ++py) {
      for (std::int64_t px = x0; px <= x1; ++px) {
        // Centres sit at half pixels: pixel 10 has its centre at 2688, that is 10.5.
        const std::int64_t cx = px * 256 + 128, cy = py * 256 + 128;
        bool in = true;
        for (int e = 0; e < 3 && in; ++e) {
          const int f = (e + 1) % 3;
          const std::int64_t dx = x[f] - x[e], dy = y[f] - y[e];
          // The cross product of the edge with the centre's offset from the edge start is positive
          // on the inner side.
          const std::int64_t side = dx * (cy - y[e]) - dy * (cx - x[e]);
          // A centre on an edge belongs to one of the two triangles that share it.
          in = side > 0 || (side == 0 && (dy < 0 || (dy == 0 && dx > 0)));
        }
        if (in) ++out[{static_cast<int>(px), static_cast<int>(py)}][v[0]->col];
      }
    }
  }
  return out;
}

// `draw` adds one shape to a list, and `cut` is what the test expects back from the cutter.
struct Shape {
  std::string name;
  std::function<void(ImDrawList&)> draw;
  bool cut;  // whether some fan in it is to be rewritten
};

TEST(FanCutter, CutShapesCoverTheSamePixelsAndOthersAreLeftAlone) {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;  // no settings file left behind
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  // Building the font atlas here lets NewFrame start.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  io.DisplaySize = ImVec2(800, 600);
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();

  const ImU32 blue = IM_COL32(40, 60, 200, 255), glass = IM_COL32(200, 200, 40, 128);
  const std::vector<Shape> shapes = {
      {"wide rounded box",
       [&](ImDrawList& l) {
         l.AddRectFilled({10.3f, 7}, {310, 28}, blue, 4);
       },
       true},
      {"tall rounded box",
       [&](ImDrawList& l) {
         l.AddRectFilled({5, 5}, {25, 400.5f}, blue, 6);
       },
       true},
      {"see-through box",
       [&](ImDrawList& l) {
         l.AddRectFilled({5, 5}, {95, 60}, glass, 9);
       },
       true},
      {"round lamp",
       [&](ImDrawList& l) {
         l.AddCircleFilled({50.5f, 50.5f}, 7, blue);
       },
       true},
      {"large disc",
       [&](ImDrawList& l) {
         l.AddCircleFilled({300, 300}, 120, blue, 64);
       },
       true},
      {"square box",
       [&](ImDrawList& l) {
         l.AddRectFilled({5, 5}, {50, 50}, blue);
       },
       false},
      {"dented polygon",
       [&](ImDrawList& l) {
         // The vertex (60,40) dents the outline, so the polygon is not convex.
         const ImVec2 p[] = {{10, 10}, {100, 10}, {60, 40}, {100, 90}, {10, 90}};
         l.AddConvexPolyFilled(p, 5, blue);
       },
       false},
      {"star",
       [&](ImDrawList& l) {
         ImVec2 p[5];
         for (int k = 0; k < 5; ++k) {
           // Steps of 4π/5 visit the pentagon's points every second one, so the outline crosses
           // itself.
           const float a = static_cast<float>(k) * 4.0f * 3.14159265f / 5.0f;
           p[k] = ImVec2(200 + 80 * std::cos(a), 200 + 80 * std::sin(a));
         }
         l.AddConvexPolyFilled(p, 5, blue);
       },
       false},
      {"gradient box",
       [&](ImDrawList& l) {
         // The corners differ in colour, so the shape is not flat.
         l.AddRectFilledMultiColor({5, 5}, {90, 40}, blue, glass, blue, glass);
       },
       false},
  };
  // Each shape is drawn with and without anti-aliased fill, and the same expectation must hold in
  // both.
  for (const bool smooth : {true, false}) {
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(shape.name + (smooth ? " (smoothed edges)" : ""));
      ImDrawList list(ImGui::GetDrawListSharedData());
      list._ResetForNewFrame();
      list.Flags = smooth ? ImDrawListFlags_AntiAliasedFill : ImDrawListFlags_None;
      list.PushClipRectFullScreen();
      list.PushTextureID(io.Fonts->TexID);
      shape.draw(list);
      // The cutter rewrites this copy, while list.IdxBuffer keeps the toolkit's triangles for
      // comparison.
      std::vector<ImDrawIdx> indices(list.IdxBuffer.Data,
                                     list.IdxBuffer.Data + list.IdxBuffer.Size);
      FanCutter cutter;
      const int cut = cutter.cut(list.VtxBuffer.Data, indices.data(), 0,
                                 static_cast<unsigned>(indices.size()), 0, 1.0f);
      const std::vector<ImDrawIdx> before(list.IdxBuffer.Data,
                                          list.IdxBuffer.Data + list.IdxBuffer.Size);
      // A positive count must appear exactly for the shapes marked to be cut.
      EXPECT_EQ(cut > 0, shape.cut);
      if (!shape.cut) {
        EXPECT_EQ(indices, before);
      }
      // Cut or not, both index lists must cover the same centres the same number of times.
      EXPECT_EQ(cover(list, indices), cover(list, before));
    }
  }
  ImGui::EndFrame();
  ImGui::DestroyContext(ctx);
}

}  // namespace
