/*
 * Draws modal-style boxes with Dear ImGui. PopUp::show can first lay a full-screen invisible
 * button under a dimming fill. It then opens an auto-sized window, centred or anchored near the
 * top, whose body runs inside a scrolling child. The child's height is the body's content height
 * from the previous frame, kept in the window's state storage and clamped to a limit from the
 * display height. text and space lay out the body's items, and text also records what it paints.
 */
#include "app/gui/popup.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "app/gui/paint_record.h"

namespace fretverra::live::gui {

// The display height less 24 above and 24 below, but never under 60: 700 gives 652, and 100 gives
// 60.
float body_limit(float height) { return std::max(height - 24.0f - 24.0f, 60.0f); }

bool PopUp::show(const std::function<void()>& body) const {
  const ImVec2 display = ImGui::GetIO().DisplaySize;
  bool clicked = false;
  constexpr ImGuiWindowFlags FIXED = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                     ImGuiWindowFlags_NoSavedSettings |
                                     ImGuiWindowFlags_NoFocusOnAppearing;
  // The backdrop is a borderless, transparent window without padding that covers the display, so
  // its one button catches clicks outside the box. show returns that click.
  if (backdrop) {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(display);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(0, 0, 0, 0));
    ImGui::Begin("##backdrop", nullptr, FIXED | ImGuiWindowFlags_NoBringToFrontOnFocus);
    // Brought to the front first, so the box, brought to the front after it, stays above it.
    ImGui::BringWindowToDisplayFront(ImGui::GetCurrentWindow());
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Dear ImGui's InvisibleButton needs a non-zero size, hence at least 1 point each way.
    clicked = ImGui::InvisibleButton("##dim", ImVec2(std::max(display.x, 1.0f), std::max(display.y, 1.0f)));
    ImGui::GetWindowDrawList()->AddRectFilled(at, ImVec2(at.x + display.x, at.y + display.y), BACKDROP);
    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
  }
  if (top) {
    // Horizontally centred, with the top edge 84 points down.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, 84.0f), ImGuiCond_Always, ImVec2(0.5f, 0.0f));
  } else {
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
  }
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 10));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 2.0f);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 6.0f);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, rgb(23, 26, 32));
  ImGui::PushStyleColor(ImGuiCol_Border, OUTLINE);
  // The "##popup" suffix joins the window's ID without being shown, giving it an ID apart from any
  // other window named by the same title.
  const std::string name = title + "##popup";
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_AlwaysAutoResize);
  ImGuiWindow* box = ImGui::GetCurrentWindow();
  ImGui::BringWindowToDisplayFront(box);
  // Padding, border and rounding only matter while Begin runs, so they are popped right after it.
  ImGui::PopStyleVar(3);
  // The body scrolls within the limit; it is sized from its content of the last frame, since a
  // child area does not fit its content by itself.
  const float limit = body_limit(display.y);
  const ImGuiID remembered = box->GetID("##body height");
  const float last = box->StateStorage.GetFloat(remembered, limit);
  // The width adds the scrollbar's width, so the body keeps its full `width` when the scrollbar
  // shows.
  ImGui::BeginChild("##body", ImVec2(width + ImGui::GetStyle().ScrollbarSize, std::min(last, limit)),
                    false, ImGuiWindowFlags_NoBackground);
  if (!title.empty()) {
    text(title, Font{Family::Strong, 14.0f}, colour::TEXT);
    space(6.0f);
  }
  ImGui::PushItemWidth(width);
  body();
  ImGui::PopItemWidth();
  ImGuiWindow* inner = ImGui::GetCurrentWindow();
  // The content height runs from where the child started to its furthest cursor.
  const float content = inner->DC.CursorMaxPos.y - inner->DC.CursorStartPos.y;
  ImGui::EndChild();
  // Stored clamped to between 1 and limit. A body that grows shows at its new height on the next
  // frame.
  box->StateStorage.SetFloat(remembered, std::clamp(content, 1.0f, limit));
  space(4.0f);  // the bottom margin is 14, the top 10
  ImGui::End();
  ImGui::PopStyleColor(2);
  return clicked;
}

// Always reserves the text's size, and an empty text still takes one line of the font's height. It
// draws and records only when ItemAdd reports the item visible, so clipped-out text is neither
// drawn nor recorded.
void text(std::string_view words, Font font, ImU32 colour, float wrap) {
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  ImFont* f = face(font.family);
  const char* b = words.data();
  const char* e = b + words.size();
  const ImVec2 size = words.empty() ? ImVec2(0, font.size)
                                    : f->CalcTextSizeA(font.size, FLT_MAX, wrap, b, e);
  const ImVec2 at = win->DC.CursorPos;
  ImGui::ItemSize(size);
  if (!ImGui::ItemAdd(ImRect(at, ImVec2(at.x + size.x, at.y + size.y)), 0)) return;
  if (!words.empty()) {
    win->DrawList->AddText(f, font.size, at, ImGui::GetColorU32(colour), b, e, wrap);
    note_text(words, at, size, font, colour);
  }
}

void space(float height) { ImGui::Dummy(ImVec2(0, height)); }

}  // namespace fretverra::live::gui
