// The name entry (typing a preset's name, or asking whether to overwrite one) and the confirm box.
#include <imgui_internal.h>

#include <algorithm>
#include <cwctype>

#include "app/gui/boxes.h"
#include "app/gui/popup.h"
#include "base/utf8.h"

namespace fretverra::live::gui {

// This is how far to shift the text left so the cursor stays in view. It is zero while the text
// before the cursor fits, and otherwise the overflow plus 2. For example, 600 points before the
// cursor in the 546-point inner field gives 56.
float name_scroll(float before_width, float inner) { return std::max(0.0f, before_width - inner + 2.0f); }

// Has two modes. With `replace` set, it only asks whether to overwrite. Otherwise it draws a field
// of its own holding the name and a caret. The name and cursor are only read here; the buttons
// report through `outcome`.
void name_body(const Dialog::Save& entry, Outcome& outcome) {
  const Font f14{Family::Proportional, 14.0f};
  if (entry.replace) {
    text("Overwrite the preset \xE2\x80\x9C" + *entry.replace + "\xE2\x80\x9D with the sound you have now?",
         f14, colour::TEXT, ImGui::CalcItemWidth());
    space(6.0f);
    if (act("Overwrite", colour::GO).clicked) outcome.confirm();
    ImGui::SameLine();
    if (act("Cancel", colour::PLAIN).clicked) outcome.act(Action::of(Action::Kind::Cancel));
    ImGui::SameLine();
    hint("Enter: overwrite \xC2\xB7 Esc: cancel");
    return;
  }
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  const ImVec2 at = win->DC.CursorPos;
  const Rect field{at.x, at.y, at.x + 556.0f, at.y + 30.0f};
  // ItemSize and ItemAdd reserve the 556 × 30 field in the layout, so the buttons below are placed
  // after it.
  ImGui::ItemSize(ImVec2(field.width(), field.height()));
  ImGui::ItemAdd(ImRect(at, ImVec2(field.right, field.bottom)), 0);
  ImDrawList* dl = win->DrawList;
  dl->AddRectFilled(ImVec2(field.left, field.top), ImVec2(field.right, field.bottom), colour::CHOSEN, 3.0f);
  dl->AddRect(ImVec2(field.left - 1, field.top - 1), ImVec2(field.right + 1, field.bottom + 1), OUTLINE,
              3.0f, 0, 1.5f);
  const Rect inner{field.left + 6.0f, field.top, field.right - 4.0f, field.bottom};
  const std::u32string chars = verra::utf8_chars(entry.name);
  std::string before;
  // The first `cursor` code points are encoded back to UTF-8 to measure where the caret sits. A
  // cursor past the end counts as the end.
  for (std::size_t i = 0; i < std::min(entry.cursor, chars.size()); ++i) verra::append_utf8(before, chars[i]);
  const float w = text_width(before, f14);
  const float s = name_scroll(w, inner.width());
  words_in(Rect{inner.left - s, inner.top, inner.right, inner.bottom}, entry.name, f14, colour::TEXT);
  // words_in clips to its rectangle from its left edge: clip the left part off by hand.
  const float x = inner.left - s + w + 0.5f;
  // The caret is drawn half a point after the measured prefix, shifted by the same scroll as the
  // text.
  dl->AddLine(ImVec2(x, field.top + 4.0f), ImVec2(x, field.bottom - 4.0f), IM_COL32_WHITE, 1.5f);
  space(6.0f);
  if (act("OK", colour::GO).clicked) outcome.confirm();
  ImGui::SameLine();
  if (act("Cancel", colour::PLAIN).clicked) outcome.act(Action::of(Action::Kind::Cancel));
  ImGui::SameLine();
  hint("Enter: OK \xC2\xB7 Esc: cancel");
}

// The hint repeats the OK label lowered code point by code point with towlower, so "Delete" gives
// "Enter: delete".
void confirm_body(const Dialog::Ask& ask, Outcome& outcome) {
  text(ask.question, Font{Family::Proportional, 14.0f}, colour::TEXT, ImGui::CalcItemWidth());
  space(10.0f);
  if (act(ask.ok_label, colour::GO).clicked) outcome.confirm();
  ImGui::SameLine();
  if (act("Cancel", colour::PLAIN).clicked) outcome.act(Action::of(Action::Kind::Cancel));
  ImGui::SameLine();
  std::string lower;
  for (char32_t c : verra::utf8_chars(ask.ok_label))
    verra::append_utf8(lower, static_cast<char32_t>(std::towlower(static_cast<std::wint_t>(c))));
  hint("Enter: " + lower + " \xC2\xB7 Esc: cancel");
}

}  // namespace fretverra::live::gui
