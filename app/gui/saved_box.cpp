/*
 * Draws the saved panel into the current window: the heading, an optional note, the path in a dark
 * clickable block, the copy status line, and a row of three buttons with a key hint. A click on
 * the path or Ctrl+C calls `copy` and records the outcome and time in `copy_note`. That note's
 * line is drawn right after, so a copy shows in the same frame. The function returns which button
 * was pressed, if any, and sets `soon` while the note is fresh so the caller draws again.
 */
#include "app/gui/saved_box.h"

#include <imgui_internal.h>

#include <cfloat>

#include "app/gui/popup.h"
#include "app/gui/widgets.h"

namespace fretverra::live::gui {

std::optional<std::uint8_t> saved_ui(std::string_view heading, const std::string& path,
                                     const std::optional<std::string>& note, video::hand::CopyNote& copy_note,
                                     std::string_view first, std::chrono::steady_clock::time_point now,
                                     const std::function<std::optional<std::string>(const std::string&)>& copy,
                                     bool& soon) {
  std::optional<std::uint8_t> press;
  text(heading, Font{Family::Proportional, 15.0f}, colour::TEXT);
  space(6.0f);
  if (note) {
    text(*note, Font{Family::Proportional, 13.0f}, colour::DIM, ImGui::CalcItemWidth());
    space(4.0f);
  }
  const Font path_font{Family::Proportional, 13.5f};
  const float inner = 544.0f;
  // The path wraps at `inner` points, and the block's height follows the wrapped height, so a long
  // path makes the block taller instead of overflowing it.
  const ImVec2 wrapped = face(path_font.family)
                             ->CalcTextSizeA(path_font.size, FLT_MAX, inner, path.data(), path.data() + path.size());
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  const ImVec2 at = win->DC.CursorPos;
  // Padding of 8 points on each side and 5 points above and below matches the text origin at (8,
  // 5) inside the block.
  const ImVec2 size(inner + 16.0f, wrapped.y + 10.0f);
  // The background is painted before the invisible button, so it lies under the text; the button
  // only claims the area for clicks and layout.
  win->DrawList->AddRectFilled(at, ImVec2(at.x + size.x, at.y + size.y), rgb(16, 18, 22), 4.0f);
  const bool clicked = ImGui::InvisibleButton("##path", size);
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  win->DrawList->AddText(face(path_font.family), path_font.size, ImVec2(at.x + 8.0f, at.y + 5.0f), colour::TEXT,
                         path.data(), path.data() + path.size(), inner);
  const ImGuiIO& io = ImGui::GetIO();
  // Passing `false` turns off key repeat, so holding Ctrl+C copies once. It works while the panel
  // is drawn, whether or not the path is hovered.
  const bool ctrl_c = io.KeyCtrl && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_C), false);
  if (clicked || ctrl_c) {
    // An empty optional from `copy` means success. Without a copy function, the outcome is a
    // failure with the text "no clipboard".
    const std::optional<std::string> failed = copy ? copy(path) : std::optional<std::string>("no clipboard");
    copy_note.at = now;
    copy_note.outcome = failed ? video::hand::CopyNote::Outcome::Failed : video::hand::CopyNote::Outcome::Copied;
    copy_note.error = failed.value_or("");
  }
  space(2.0f);
  text(copy_note.line(now), Font{Family::Proportional, 12.5f}, colour::DIM);
  // This only ever sets `soon` and never clears it, so resetting it is left to the caller.
  if (copy_note.fresh(now)) soon = true;
  space(8.0f);
  if (act(first, colour::GO).clicked) press = SAVED_OPEN;
  ImGui::SameLine();
  if (act("Open in the file manager", colour::CHOSEN).clicked) press = SAVED_SHOW;
  ImGui::SameLine();
  if (act("Close", colour::PLAIN).clicked) press = SAVED_CLOSE;
  ImGui::SameLine();
  hint("Esc: close");
  return press;
}

}  // namespace fretverra::live::gui
