// The choice list: rows with section headings, tick boxes and a second column or a description
// area, and its footer.
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>

#include "app/gui/boxes.h"
#include "app/gui/keys.h"
#include "app/gui/popup.h"
#include "base/utf8.h"

namespace fretverra::live::gui {
namespace {

constexpr ImU32 ROW_HOVER = rgb(37, 40, 46);
constexpr ImU32 HEADING_LETTERS = rgb(143, 166, 200);
constexpr ImU32 RULE = rgb(52, 58, 70);
// Labels carry a tick row's state as these text prefixes, which are stripped before the name is
// drawn.
constexpr std::string_view TICK_ON_PREFIX = "(\xE2\x80\xA2) ";  // "(•) "
constexpr std::string_view TICK_OFF_PREFIX = "( ) ";

// A label with no tab and one with an empty text after its tab both give an empty description, so
// callers that must tell them apart search for '\t' themselves.
std::pair<std::string_view, std::string_view> split_tab(std::string_view label) {
  const auto tab = label.find('\t');
  if (tab == std::string_view::npos) return {label, {}};
  return {label.substr(0, tab), label.substr(tab + 1)};
}

// At most `lines` wrapped lines of the text in `width`, the overflow ending in "…".
std::string wrapped_lines(std::string_view words, Font font, float width, int lines) {
  ImFont* f = face(font.family);
  std::string out;
  const char* at = words.data();
  const char* end = at + words.size();
  for (int line = 0; line < lines && at < end; ++line) {
    // The font size is passed as a scale of the font's own size; a cut that makes no progress is
    // forced one byte on, so the loop always advances.
    const char* cut = f->CalcWordWrapPositionA(font.size / f->FontSize, at, end, width);
    if (cut == at) cut = at + 1;
    // On the last allowed line with text still left, the whole remainder goes through `one_row`,
    // which shortens it with an ellipsis.
    if (line == lines - 1 && cut < end) {
      out += one_row(std::string_view(at, static_cast<std::size_t>(end - at)), font, width).first;
      return out;
    }
    out.append(at, cut);
    at = cut;
    while (at < end && *at == ' ') ++at;
    if (at < end) out += '\n';
  }
  return out;
}

}  // namespace

// Only the first line break splits; later ones stay in the note.
std::pair<std::string, std::string> heading_and_note(std::string_view text) {
  const auto nl = text.find('\n');
  if (nl == std::string_view::npos) return {std::string(text), {}};
  return {std::string(text.substr(0, nl)), std::string(text.substr(nl + 1))};
}

float name_column(const std::vector<std::pair<std::string, std::string>>& rows) {
  float widest = 0.0f;
  for (const auto& row : rows) {
    const auto [name, description] = split_tab(row.second);
    // Rows without a tab do not widen the column, while a tab with nothing after it does; a widest
    // name of 50 gives 104, and one of 400 gives 344.
    if (description.empty() && row.second.find('\t') == std::string::npos) continue;
    widest = std::max(widest, text_width(name, Font{Family::Proportional, 13.5f}));
  }
  return std::clamp(widest, 80.0f, 320.0f) + 24.0f;
}

void choice_body(const Dialog::Choose& list, bool description_area, std::string_view note,
                 std::optional<std::size_t>& hovered, Outcome& outcome, bool scroll) {
  const ImGuiStyle& style = ImGui::GetStyle();
  const float width = ImGui::CalcItemWidth();
  const Font row_font{Family::Proportional, 13.5f};
  if (!note.empty()) {
    text(note, Font{Family::Proportional, 13.0f}, colour::DIM, width);
    space(4.0f);
  }
  // When any heading exists, the ordinary rows are indented 16 pixels under the headings.
  const bool any_heading = std::any_of(list.rows.begin(), list.rows.end(),
                                       [](const auto& r) { return is_heading(r); });
  const float column = name_column(list.rows);
  // 3 × 13.5 + 2 = 42.5 points.
  const float about_height = 3.0f * row_font.size + 2.0f;  // three rows of the font, in points
  const float screen = ImGui::GetIO().DisplaySize.y;
  const float reserve = description_area ? about_height + 140.0f : 130.0f;
  // The visible list height lies in 72..640: with `body_limit` 600 and no description area it is
  // 470.
  const float greatest = std::min(640.0f, std::max(72.0f, body_limit(screen) - reserve));
  float rows_height = 0.0f;
  // Headings take 34 pixels and rows 24, each plus the item spacing; the child is the smaller of
  // this total and `greatest`.
  for (const auto& r : list.rows) rows_height += (is_heading(r) ? 34.0f : 24.0f) + style.ItemSpacing.y;
  rows_height = std::min(rows_height, 640.0f);
  ImGui::BeginChild("##rows", ImVec2(width, std::min(greatest, rows_height)), false);
  const float list_width = ImGui::GetContentRegionAvail().x;
  for (std::size_t i = 0; i < list.rows.size(); ++i) {
    const auto& [id, label] = list.rows[i];
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    const ImVec2 at = win->DC.CursorPos;
    if (is_heading(list.rows[i])) {
      ImGui::ItemSize(ImVec2(list_width, 34.0f));
      // A heading occupies layout with ID 0, so it cannot be hovered or clicked.
      ImGui::ItemAdd(ImRect(at, ImVec2(at.x + list_width, at.y + 34.0f)), 0);
      const Font letters{Family::Strong, 11.0f};
      float x = at.x + 8.0f;
      const float cy = at.y + 34.0f - 11.0f;
      const auto [name, unused] = split_tab(label);
      // Spells the heading letter by letter, upper-casing ASCII only, 1.2 pixels apart; the rule
      // then runs from 9 pixels past the last letter to 8 pixels from the right.
      for (char32_t c : verra::utf8_chars(name)) {
        std::string one;
        verra::append_utf8(one, c < 128 ? static_cast<char32_t>(std::toupper(static_cast<int>(c))) : c);
        words_in(Rect{x, cy - 8.0f, x + 40.0f, cy + 8.0f}, one, letters, HEADING_LETTERS);
        x += text_width(one, letters) + 1.2f;
      }
      win->DrawList->AddLine(ImVec2(x + 9.0f, cy), ImVec2(at.x + list_width - 8.0f, cy), RULE, 1.0f);
      continue;
    }
    const Rect r{at.x, at.y, at.x + list_width, at.y + 24.0f};
    ImGui::ItemSize(ImVec2(list_width, 24.0f));
    // Row IDs come from the index, so they stay stable while the row order stays the same.
    const ImGuiID wid = win->GetID(static_cast<int>(i));
    // A clipped row is skipped after `ItemSize` has already reserved its height, so scrolling and
    // layout still count it.
    if (!ImGui::ItemAdd(ImRect(at, ImVec2(r.right, r.bottom)), wid)) continue;
    bool over = false, held = false;
    const bool pressed = ImGui::ButtonBehavior(ImRect(at, ImVec2(r.right, r.bottom)), wid, &over, &held);
    // The selected fill wins over the hover fill.
    if (i == list.selected) {
      win->DrawList->AddRectFilled(at, ImVec2(r.right, r.bottom), colour::CHOSEN, 3.0f);
    } else if (over) {
      win->DrawList->AddRectFilled(at, ImVec2(r.right, r.bottom), ROW_HOVER, 3.0f);
    }
    float x = r.left + 8.0f + (any_heading ? 16.0f : 0.0f);
    auto [name, description] = split_tab(label);
    const bool has_description = label.find('\t') != std::string::npos;
    const bool ticked = name.starts_with(TICK_ON_PREFIX);
    if (ticked || name.starts_with(TICK_OFF_PREFIX)) {
      tick_mark(win->DrawList, Rect{x, r.cy() - 7.0f, x + 14.0f, r.cy() + 7.0f}, ticked, over);
      name.remove_prefix(ticked ? TICK_ON_PREFIX.size() : TICK_OFF_PREFIX.size());
      x += 24.0f;
    }
    // The name uses the full row unless a description column follows, where it stops 12 pixels
    // short of that column.
    const float name_right = (!has_description || description_area) ? r.right - 8.0f : x + column - 12.0f;
    words_in(Rect{x, r.top, name_right, r.bottom}, name, row_font, colour::TEXT);
    if (has_description && !description_area) {
      const Font dim{Family::Proportional, 13.0f};
      // At least 10 pixels, so a wide name column still leaves `one_row` a positive width.
      const float room = std::max(10.0f, (r.right - 8.0f) - (x + column));
      const auto [shown, fit] = one_row(description, dim, room);
      words_in(Rect{x + column, r.top, r.right - 8.0f, r.bottom}, shown, dim, colour::DIM);
      // The full description appears as a tooltip only when shortened and hovered.
      if (!fit && over) ImGui::SetTooltip("%.*s", static_cast<int>(description.size()), description.data());
    }
    // `hovered` is only ever set here, so with no row under the pointer it keeps its earlier
    // value.
    if (over) hovered = i;
    // A click confirms with this row's index; since the last report wins, a later Cancel click in
    // the same frame would replace it.
    if (pressed) outcome.confirm(i);
    if (i == list.selected && scroll) {
      ImRect keep(at, ImVec2(r.right, r.bottom));
      keep.Expand(ImVec2(0, style.ItemSpacing.y));
      // The row is kept in view together with one item spacing above and below it.
      ImGui::ScrollToRect(win, keep, ImGuiScrollFlags_KeepVisibleEdgeY);
    }
  }
  ImGui::EndChild();
  if (description_area) {
    space(4.0f);
    ImGuiWindow* win = ImGui::GetCurrentWindow();
    const ImVec2 at = win->DC.CursorPos;
    ImGui::ItemSize(ImVec2(width, 1.0f));
    win->DrawList->AddLine(ImVec2(at.x, at.y + 0.5f), ImVec2(at.x + width, at.y + 0.5f), RULE, 1.0f);
    space(6.0f);
    // Describes the hovered row, else the selected one; a heading, a row with no tab, or an index
    // out of range gives nothing.
    const std::size_t shown = hovered.value_or(list.selected);
    std::string described;
    if (shown < list.rows.size()) {
      described = wrapped_lines(split_tab(list.rows[shown].second).second, row_font, width, 3);
    }
    const ImVec2 area = win->DC.CursorPos;
    // The full three-line height is reserved even when empty, so the box's size does not jump as
    // the pointer moves across rows.
    ImGui::ItemSize(ImVec2(width, about_height));
    if (!described.empty())
      win->DrawList->AddText(face(Family::Proportional), 13.5f, area, colour::TEXT,
                             described.data(), described.data() + described.size());
  }
  space(8.0f);
  // Cancel reports an action rather than a confirm, so the frame closes the box without a chosen
  // row.
  if (act("Cancel", colour::PLAIN).clicked) outcome.act(Action::of(Action::Kind::Cancel));
  ImGui::SameLine();
  hint("Enter or click: choose \xC2\xB7 Esc: cancel \xC2\xB7 A letter: the next entry beginning with it");
}

}  // namespace fretverra::live::gui
