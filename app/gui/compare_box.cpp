// The Compare box: every slider that differs between yours and another preset, as a track from
// yours to theirs, with "All at once", locks and the settings no panel shows.
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "app/core/app.h"
#include "app/gui/boxes.h"
#include "app/gui/popup.h"
#include "app/live/knob_values.h"
#include "app/live/labels.h"
#include "engine/params_table.h"

namespace fretverra::live::gui {
namespace {

using fretverra_core::params::Params;

constexpr ImU32 BLEND_BG = rgb(44, 40, 58);
constexpr ImU32 ROW_BG = rgb(40, 44, 54);
constexpr ImU32 TRACK = rgb(52, 58, 70);
constexpr ImU32 FILL = rgb(200, 90, 210);
constexpr ImU32 YOURS_DOT = rgb(58, 150, 221);
constexpr ImU32 KNOB = rgb(250, 140, 255);
constexpr ImU32 STOP = rgb(120, 30, 20);

// Slot 0 holds the slider's value and slots 1 on hold its curve's bars, so a knob with a curve is
// compared bar by bar. Without a curve the bars stay zero. If several curves name the row, the
// last one copied wins.
std::array<double, 9> nine(const Params& p, std::size_t row) {
  std::array<double, 9> out{};
  out[0] = p.values[row];
  for (const auto& c : p.curves) {
    if (c.index == row) std::copy(c.bars.begin(), c.bars.end(), out.begin() + 1);
  }
  return out;
}

bool has_curve(const Params& p, std::size_t row) {
  return std::any_of(p.curves.begin(), p.curves.end(), [&](const auto& c) { return c.index == row; });
}

// Gives "curve" for a row that has a curve. Otherwise it gives the knob's formatted value with its
// leading and trailing spaces and tabs cut, and an all-blank result becomes empty.
std::string shown_value(const Params& p, std::size_t row) {
  if (has_curve(p, row)) return "curve";
  std::string s = fmt_knob(p.values[row], fretverra_core::params::PARAMS[row]);
  const auto a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string percent(double t) {
  const long n = std::lround(t * 100.0);
  std::string s = std::to_string(n);
  while (s.size() < 3) s.insert(s.begin(), ' ');
  return s + "%";
}

// A track from `x0` to `x1` at `cy`, filled to `t`: the fraction under the pointer while pressed
// or dragged (in a frame where the pointer acted), or the wheel's step from `t`.
std::optional<double> track(const char* id, float x0, float x1, float cy, float inset, double t,
                            bool thick, bool dots, bool pointer_acted, std::int32_t wheel, double notch,
                            bool& hot) {
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  // The hit area runs 8 px past both ends and 16 px minus `inset` above and below the line. An
  // inset of 6 gives ±10 px and 4 gives ±12 px, so neighbouring 26 px rows do not overlap.
  const ImRect sense(ImVec2(x0 - 8.0f, cy - 16.0f + inset), ImVec2(x1 + 8.0f, cy + 16.0f - inset));
  const ImGuiID gid = win->GetID(id);
  bool over = false, held = false;
  std::optional<double> out;
  if (ImGui::ItemAdd(sense, gid)) {
    // The press counts on mouse down, so the first click already moves the knob to the pointer.
    const bool pressed = ImGui::ButtonBehavior(sense, gid, &over, &held, ImGuiButtonFlags_PressedOnClick);
    const ImVec2 m = ImGui::GetIO().MousePos;
    // Needing `pointer_acted` means a held but still pointer reports nothing. A still pointer
    // therefore does not keep overwriting a value set another way in the same drag.
    if ((held || pressed) && pointer_acted && ImGui::IsMousePosValid(&m))
      out = std::clamp(static_cast<double>((m.x - x0) / (x1 - x0)), 0.0, 1.0);
    // The wheel wins over the pointer in the same frame. The result is not clamped here: t 0.5
    // with two steps of 0.05 gives 0.6.
    if (over && wheel != 0) out = t + wheel * notch;
  }
  // Set even when the item is clipped, in which case both flags stay false.
  hot = over || held;
  ImDrawList* dl = win->DrawList;
  // The knob is drawn clamped, so a position outside 0..1 sits at an end.
  const float kx = x0 + static_cast<float>(std::clamp(t, 0.0, 1.0)) * (x1 - x0);
  dl->AddLine(ImVec2(x0, cy), ImVec2(x1, cy), TRACK, thick ? 3.0f : 2.0f);
  const float half = thick ? 3.0f : 2.0f;
  // The filled part runs from yours (x0) to the knob.
  dl->AddRectFilled(ImVec2(x0, cy - half), ImVec2(kx, cy + half), FILL, 2.0f);
  if (dots) {
    dl->AddCircleFilled(ImVec2(x0, cy), 4.0f, YOURS_DOT);
    dl->AddCircleFilled(ImVec2(x1, cy), 4.0f, FILL);
  }
  // The knob turns white while hovered or held.
  dl->AddCircleFilled(ImVec2(kx, cy), thick ? 8.0f : 6.0f, hot ? IM_COL32_WHITE : KNOB);
  return out;
}

// Ends the words at `right`, centred in a 20 px band on `cy`.
void right_aligned(float right, float cy, std::string_view words, Font f, ImU32 c) {
  const float w = text_width(words, f);
  words_in(Rect{right - w, cy - 10.0f, right + 1.0f, cy + 10.0f}, words, f, c);
}

}  // namespace

// Agrees the noun and verb with the count: 1 gives "1 slider differs", 3 gives "3 sliders differ".
std::string compare_count_line(std::size_t n, std::string_view their_name) {
  if (n == 0) return "No slider differs: the two are the same sound.";
  return std::to_string(n) + " slider" + (n == 1 ? "" : "s") + " differ" + (n == 1 ? "s" : "") +
         ". Each row goes from yours on the left to " + std::string(their_name) +
         "'s on the right: drag it, or turn the wheel over it.";
}

// Gives 0 for yours and 1 for theirs. It judges on whichever of the nine numbers is furthest apart
// between yours and theirs; with `>=`, the later slot wins a tie.
double compare_position(const Params& current, const Params& yours, const Params& theirs,
                        std::string_view knob) {
  const auto row = Params::index(knob);
  // An unknown knob sits at yours.
  if (!row) return 0.0;
  const auto c = nine(current, *row), y = nine(yours, *row), t = nine(theirs, *row);
  std::size_t most = 0;
  double widest = -1.0;
  for (std::size_t i = 0; i < 9; ++i) {
    const double d = std::abs(t[i] - y[i]);
    if (d >= widest) {
      widest = d;
      most = i;
    }
  }
  // When yours and theirs are alike in all nine numbers, there is no span to divide by, so the
  // knob sits at yours.
  if (widest < 1e-12) return 0.0;
  // With yours 2, theirs 6 and current 3, this gives 0.25. A current beyond either end clamps to 0
  // or 1.
  return std::clamp((c[most] - y[most]) / (t[most] - y[most]), 0.0, 1.0);
}

// Counts the rows whose key is not in the locked list; a key that is listed twice in the rows
// counts twice.
std::size_t not_locked(const Compare& c) {
  std::size_t n = 0;
  for (const auto& [panel, key] : c.rows) {
    if (std::find(c.locked.begin(), c.locked.end(), key) == c.locked.end()) ++n;
  }
  return n;
}

// True only when every setting that `Compare::unseen` names holds exactly the same value in both.
// It tells which of the two unseen-row buttons is lit.
bool unseen_match(const Params& set, const Params& other) {
  for (std::size_t i = 0; i < fretverra_core::params::PARAMS.size(); ++i) {
    if (Compare::unseen(fretverra_core::params::PARAMS[i].name) && set.values[i] != other.values[i]) return false;
  }
  return true;
}

namespace {

// How the pointer works on the tracks this frame: whether it acted, the wheel's steps and the
// wheel's notch (finer with a modifier held).
struct TrackInput {
  bool pointer_acted = false;
  std::int32_t wheel = 0;
  // Five percent of the track per wheel step; compare_body sets 0.01 when fine.
  double notch = 0.05;
};

constexpr Font STRONG{Family::Strong, 14.0f};

// The button is as wide as its words plus 26 px, but never narrower than `min_w`. Hover and press
// shades raise the fill by 22 and 44. Every push is popped in reverse so the style stack stays
// balanced.
bool big_button(const std::string& words, ImU32 fill, float min_w) {
  const float w = std::max(min_w, text_width(words, STRONG) + 26.0f);
  ImGui::PushStyleColor(ImGuiCol_Button, fill);
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, raised(fill, 22));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, raised(fill, 44));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
  ImGui::PushFont(face(Family::Strong));
  // Scales the baked font to the 14 px size; the scale is reset to 1 right after the button.
  ImGui::SetWindowFontScale(STRONG.size / BAKED_SIZE);
  const bool pressed = ImGui::Button(words.c_str(), ImVec2(w, 32.0f));
  ImGui::SetWindowFontScale(1.0f);
  ImGui::PopFont();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(3);
  return pressed;
}

// The two hear buttons, the file's play button when a file is open, and the keys' hint.
void hear_buttons(const Compare& c, bool file_open, bool file_playing, CompareReport& report) {
  // Pressing the button that is already chosen does nothing; only a switch reports CompareSwitch.
  if (big_button("Hear yours: " + c.your_name, c.hearing_theirs ? colour::PLAIN : colour::CHOSEN, 300.0f) &&
      c.hearing_theirs)
    report.action = Action::of(Action::Kind::CompareSwitch);
  ImGui::SameLine();
  if (big_button("Hear " + c.their_name, c.hearing_theirs ? colour::CHOSEN : colour::PLAIN, 300.0f) &&
      !c.hearing_theirs)
    report.action = Action::of(Action::Kind::CompareSwitch);
  ImGui::SameLine(0.0f, 8.0f);
  if (file_open) {
    if (big_button(file_playing ? "\xE2\x96\xA0 Stop file" : "\xE2\x96\xB6 Play file",
                   file_playing ? STOP : colour::GO, 120.0f))
      report.action = Action::of(Action::Kind::Play);
    ImGui::SameLine();
    hint("Tab: switch \xC2\xB7 Space: play the file \xC2\xB7 or play the keys below");
  } else {
    hint("Tab: switch \xC2\xB7 Play the keys below or your keyboard");
  }
}

// The layers note and the count line, then the "All at once" row while a row is not locked.
void all_at_once(const Compare& c, float width, const TrackInput& in, CompareReport& report) {
  const Font f13{Family::Proportional, 13.0f};
  if (c.layered) text(c.their_name + " has layers: compared with its first layer.", f13, colour::DIM, width);
  // The unseen settings count as one more differing row.
  const std::size_t n = c.rows.size() + (c.others_differ ? 1 : 0);
  text(compare_count_line(n, c.their_name), f13, colour::TEXT, width);
  const std::size_t free_rows = not_locked(c);
  // With no rows, or with every row locked, the blend row is not drawn; only the notes above it
  // are.
  if (c.rows.empty() || free_rows == 0) return;
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  const ImVec2 at = win->DC.CursorPos;
  const Rect r{at.x, at.y, at.x + width - 12.0f, at.y + 32.0f};
  // The space is reserved first and drawn into by hand at the saved cursor.
  ImGui::ItemSize(ImVec2(r.width(), r.height()));
  win->DrawList->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), BLEND_BG, 4.0f);
  words_in(Rect{r.left + 14.0f, r.top, r.left + 296.0f, r.bottom},
           "All at once (" + std::to_string(free_rows) + " not locked)", STRONG, colour::TEXT);
  // Uses the same 300 px and 230 px offsets as compare_row, so this track lines up over the rows'
  // tracks.
  const float x0 = r.left + 300.0f, x1 = r.right - 230.0f;
  const Font f{Family::Proportional, 13.0f};
  right_aligned(x0 - 16.0f, r.cy(), "yours", f, colour::TEXT);
  words_in(Rect{x1 + 16.0f, r.top, r.right - 50.0f, r.bottom}, c.their_name, f, colour::TEXT);
  bool hot = false;
  if (auto b = track("##all", x0, x1, r.cy(), 6.0f, c.blend, true, false, in.pointer_acted, in.wheel, in.notch, hot))
    report.blend = b;
  // Shows the blend from before this frame's move; a move lands only after carry_out_compare.
  right_aligned(r.right - 4.0f, r.cy(), percent(c.blend), f, colour::TEXT);
  text("Tick a row's lock box to keep it where you set it by hand.", f13, colour::DIM);
}

// A panel's heading over its rows, the width of the rows' area.
void heading(ImGuiWindow* area, float area_w, std::string_view title) {
  // Takes 24 px of height, with a rule along its bottom in the track colour.
  const ImVec2 at = area->DC.CursorPos;
  ImGui::ItemSize(ImVec2(area_w, 24.0f));
  words_in(Rect{at.x + 4.0f, at.y, at.x + area_w, at.y + 24.0f}, title, Font{Family::Strong, 13.0f}, GOLD);
  area->DrawList->AddLine(ImVec2(at.x + 4.0f, at.y + 23.5f), ImVec2(at.x + area_w - 8.0f, at.y + 23.5f), TRACK, 1.0f);
}

// One slider's row: its lock box, its track from yours to theirs, its name and values.
void compare_row(ImGuiWindow* area, float area_w, const Compare& c, const Params& current,
                 std::string_view key, std::size_t row, const TrackInput& in, CompareReport& report) {
  const ImVec2 at = area->DC.CursorPos;
  // Each row is 26 px tall, which rows_area counts on when it sizes the area.
  const Rect r{at.x, at.y, at.x + area_w - 12.0f, at.y + 26.0f};
  ImGui::ItemSize(ImVec2(r.width(), r.height()));
  // The lock box.
  const bool locked = std::find(c.locked.begin(), c.locked.end(), key) != c.locked.end();
  // The click area is 3 px wider on each side than the drawn 14 px box and 20 px tall.
  const ImRect lock(ImVec2(r.left + 4.0f - 3.0f, r.cy() - 10.0f), ImVec2(r.left + 18.0f + 3.0f, r.cy() + 10.0f));
  // The same ID in every row stays distinct because rows_area pushes the row's index.
  const ImGuiID lock_id = area->GetID("##lock");
  bool lock_over = false, lock_held = false;
  // Clicks on release; carry_out_compare toggles the key in or out of the locked list.
  if (ImGui::ItemAdd(lock, lock_id) && ImGui::ButtonBehavior(lock, lock_id, &lock_over, &lock_held))
    report.lock = std::string(key);
  if (lock_over) ImGui::SetTooltip("locked: the row above (All at once) leaves it where you set it");
  // The knob shows where the current sound stands, not the blend.
  const double t = compare_position(current, c.yours, c.theirs, key);
  const float x0 = r.left + 300.0f, x1 = r.right - 230.0f;
  bool hot = false;
  std::optional<double> moved;
  {
    // The background is drawn first: paint the track into a channel above it.
    ImDrawListSplitter split;
    // `hot` is known only after the track is drawn. So the track goes into channel 1 and the hover
    // band into channel 0, and merging puts the band beneath the track.
    split.Split(area->DrawList, 2);
    split.SetCurrentChannel(area->DrawList, 1);
    moved = track("##track", x0, x1, r.cy(), 4.0f, t, false, true, in.pointer_acted, in.wheel, in.notch, hot);
    split.SetCurrentChannel(area->DrawList, 0);
    if (hot) area->DrawList->AddRectFilled(ImVec2(r.left, r.top), ImVec2(r.right, r.bottom), ROW_BG, 3.0f);
    split.Merge(area->DrawList);
  }
  // When more than one row moves in a frame, the last one drawn is reported.
  if (moved) report.row = {std::string(key), *moved};
  const ImU32 box_line = lock_over ? IM_COL32_WHITE : colour::DIM;
  area->DrawList->AddRect(ImVec2(r.left + 4.0f, r.cy() - 7.0f), ImVec2(r.left + 18.0f, r.cy() + 7.0f), box_line, 2.0f, 0, 1.0f);
  if (locked)
    area->DrawList->AddRectFilled(ImVec2(r.left + 7.0f, r.cy() - 4.0f), ImVec2(r.left + 15.0f, r.cy() + 4.0f), GOLD, 1.0f);
  words_in(Rect{r.left + 28.0f, r.top, x0 - 90.0f, r.bottom}, label(key), Font{Family::Proportional, 13.5f}, colour::TEXT);
  const Font small{Family::Proportional, 12.5f};
  right_aligned(x0 - 16.0f, r.cy(), shown_value(c.yours, row), small, colour::DIM);
  words_in(Rect{x1 + 16.0f, r.top, x1 + 100.0f, r.bottom}, shown_value(c.theirs, row), small, colour::DIM);
  // The current value and its position between the two.
  right_aligned(r.right - 4.0f, r.cy(), shown_value(current, row) + "  " + percent(t), small, colour::TEXT);
}

// The row of the settings no panel shows: yours or theirs, nothing between.
void unseen_row(ImGuiWindow* area, float area_w, const Compare& c, const Params& current,
                CompareReport& report) {
  heading(area, area_w, "Not on the screen");
  // A blank 14 by 26 px space takes the place where the other rows have their lock box.
  ImGui::Dummy(ImVec2(14.0f, 26.0f));
  ImGui::SameLine();
  text("Character seed, and the settings not on the panels", Font{Family::Proportional, 13.5f}, colour::TEXT);
  ImGui::SameLine(0.0f, 12.0f);
  // Lit as theirs when the current unseen settings equal theirs; otherwise yours is lit.
  const bool theirs_now = unseen_match(current, c.theirs);
  // Only a click on the unlit button reports; the value is a choice between the two, with nothing
  // in between.
  if (act("Yours", theirs_now ? colour::PLAIN : colour::CHOSEN).clicked && theirs_now) report.hidden_theirs = false;
  ImGui::SameLine(0.0f, 8.0f);
  if (act(c.their_name + "'s", theirs_now ? colour::CHOSEN : colour::PLAIN).clicked && !theirs_now)
    report.hidden_theirs = true;
  ImGui::SameLine(0.0f, 8.0f);
  hint("One or the other: a seed has no in-between.");
}

// The rows under their panels' headings, in an area that scrolls past the screen's room.
void rows_area(const Compare& c, const Params& current, float width, const TrackInput& in,
               CompareReport& report) {
  // Counts the distinct panels, to size one heading each.
  std::set<std::string_view> panels;
  for (const auto& [panel, key] : c.rows) panels.insert(panel);
  // Each heading takes 24 px and each row 26 px, plus one heading and one row for the unseen
  // settings. With 2 panels, 5 rows and others differing, this gives 24·3 + 26·6 = 228 px.
  const float asked = 24.0f * static_cast<float>(panels.size() + (c.others_differ ? 1 : 0)) +
                      26.0f * static_cast<float>(c.rows.size() + (c.others_differ ? 1 : 0));
  const float screen = ImGui::GetIO().DisplaySize.y;
  // The screen's room less 150 px, kept between 72 and 480 px.
  const float most = std::min(std::max(body_limit(screen) - 150.0f, 72.0f), 480.0f);
  // No vertical spacing, so the rows stack tight and the sum above matches.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 0.0f));
  // Takes the smallest of what the rows ask, 480 px and the room; the area scrolls when the rows
  // ask for more.
  ImGui::BeginChild("##rows", ImVec2(width, std::min({asked, 480.0f, most}) + 1.0f), false);
  ImGuiWindow* area = ImGui::GetCurrentWindow();
  const float area_w = ImGui::GetContentRegionAvail().x;
  std::string_view last_panel;
  for (std::size_t i = 0; i < c.rows.size(); ++i) {
    const auto& [panel, key] = c.rows[i];
    // A heading is drawn whenever the panel changes from the previous row.
    if (i == 0 || panel != last_panel) heading(area, area_w, panel);
    last_panel = panel;
    const auto row = Params::index(key);
    // A key with no row is skipped, although its height was counted.
    if (!row) continue;
    // Pushes the row's index so that each row's "##lock" and "##track" get their own IDs.
    ImGui::PushID(static_cast<int>(i));
    compare_row(area, area_w, c, current, key, *row, in, report);
    ImGui::PopID();
  }
  if (c.others_differ) unseen_row(area, area_w, c, current, report);
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

// Keep and close, Put all back, Save as new preset…, Compare with another….
void closing_buttons(CompareReport& report) {
  auto tip = [](const char* words) {
    // Shows the tip for the button just drawn.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", words);
  };
  // Keep and close reports Cancel: the sliders stay as they are and the box closes.
  if (act("Keep and close", colour::GO).clicked) report.action = Action::of(Action::Kind::Cancel);
  tip("The sliders stay as set here. Undo afterwards takes them all back.");
  ImGui::SameLine();
  if (act("Put all back", colour::PLAIN).clicked) report.put_back = true;
  tip("Every slider back to yours, as when this was opened.");
  ImGui::SameLine();
  if (act("Save as new preset\xE2\x80\xA6", colour::PLAIN).clicked) report.save_new = true;
  ImGui::SameLine();
  if (act("Compare with another\xE2\x80\xA6", colour::PLAIN).clicked)
    report.action = Action::of(Action::Kind::CompareWith);
  ImGui::SameLine();
  hint("Esc: keep and close");
}

}  // namespace

CompareReport compare_body(const Compare& c, const Params& current, bool fine, std::int32_t wheel,
                           bool pointer_acted, bool file_open, bool file_playing) {
  // Each part fills its own fields of the report; a later part's action replaces an earlier one's.
  CompareReport report;
  const float width = ImGui::CalcItemWidth();
  // A fine wheel moves 1% per step, otherwise 5%.
  const TrackInput in{pointer_acted, wheel, fine ? 0.01 : 0.05};
  hear_buttons(c, file_open, file_playing, report);
  all_at_once(c, width, in, report);
  rows_area(c, current, width, in, report);
  space(8.0f);
  closing_buttons(report);
  return report;
}

}  // namespace fretverra::live::gui
