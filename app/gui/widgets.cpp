/*
 * Implements the widgets declared in widgets.h on top of the toolkit's internal API. The
 * interactive widgets reserve their rectangle with ItemAdd and read hover, hold and click from
 * ButtonBehavior, mostly through `clickable`. They then paint through the current window's draw
 * list. Most text goes through `text_at`, which clips it and hands its position and size to
 * `note_text`, and the colours painted with the draw list go through `painted`. `act` and `hint`
 * take their place from the layout cursor through ItemSize, while the other widgets use the
 * rectangle the caller gives them.
 */
#include "app/gui/widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "app/gui/paint_record.h"

namespace fretverra::live::gui {
namespace {

}  // namespace

// Without an index the text is hashed into the current ID stack. With one, the index is pushed as
// an extra seed for the hash and popped again, so ("row", 0) and ("row", 1) get different
// identities while the stack stays as it was.
ImGuiID widget_id(const WidgetKey& key) {
  ImGuiWindow* w = ImGui::GetCurrentWindow();
  if (!key.index) return w->GetID(key.text.data(), key.text.data() + key.text.size());
  ImGui::PushID(*key.index);
  const ImGuiID id = w->GetID(key.text.data(), key.text.data() + key.text.size());
  ImGui::PopID();
  return id;
}

namespace {
ImGuiID id_of(const WidgetKey& key) { return widget_id(key); }

ImVec2 lo(const Rect& r) { return {r.left, r.top}; }
ImVec2 hi(const Rect& r) { return {r.right, r.bottom}; }

// The colour as painted in the current scope (a disabled scope fades it).
ImU32 painted(ImU32 c) { return ImGui::GetColorU32(c); }

// Measured with the family's face at the given size and an unbounded wrap width, so the result is
// always one line's extent.
ImVec2 text_size(std::string_view text, Font font) {
  return face(font.family)->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(),
                                          text.data() + text.size());
}

// The text with its left edge at x and its middle at cy, cut to the rectangle.
void text_at(float x, float cy, const Rect& clip, std::string_view text, Font font, ImU32 colour) {
  // Empty text paints nothing and is not passed to `note_text`.
  if (text.empty()) return;
  // The top is set half the measured height above `cy`: with cy 100 and a height of 16, the text
  // starts at y 92.
  const ImVec2 size = text_size(text, font);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec4 fine(clip.left, clip.top, clip.right, clip.bottom);
  dl->PushClipRect(lo(clip), hi(clip), true);
  dl->AddText(face(font.family), font.size, ImVec2(x, cy - size.y * 0.5f), painted(colour),
              text.data(), text.data() + text.size(), 0.0f, &fine);
  dl->PopClipRect();
  note_text(text, ImVec2(x, cy - size.y * 0.5f), size, font, colour);
}

// Hover and hold are cleared first, so when ItemAdd rejects the rectangle (for instance when it is
// clipped away) the caller sees no hover, no hold and no click.
bool clickable(ImGuiID id, const Rect& r, bool& hovered, bool& held) {
  const ImRect bb(lo(r), hi(r));
  hovered = held = false;
  if (!ImGui::ItemAdd(bb, id)) return false;
  return ImGui::ButtonBehavior(bb, id, &hovered, &held);
}

}  // namespace

// Each channel is taken out by its shift, raised, and capped at 255, and alpha is forced to 255.
// For example, (250, 100, 0) raised by 22 gives (255, 122, 22).
ImU32 raised(ImU32 c, int by) {
  auto ch = [&](int shift) { return std::min(255, static_cast<int>((c >> shift) & 0xFF) + by); };
  return IM_COL32(ch(IM_COL32_R_SHIFT), ch(IM_COL32_G_SHIFT), ch(IM_COL32_B_SHIFT), 255);
}

// Rounds half up. A channel of 200 becomes 140.5, cut to 140. Because alpha is scaled too, an
// opaque 255 becomes 179.
ImU32 at_seventy(ImU32 accent) {
  auto ch = [&](int shift) {
    const double v = static_cast<double>((accent >> shift) & 0xFF) * 0.7 + 0.5;
    return std::clamp(static_cast<int>(v), 0, 255);
  };
  return IM_COL32(ch(IM_COL32_R_SHIFT), ch(IM_COL32_G_SHIFT), ch(IM_COL32_B_SHIFT),
                  ch(IM_COL32_A_SHIFT));
}

float text_width(std::string_view text, Font font) { return text_size(text, font).x; }

void words_in(const Rect& r, std::string_view text, Font font, ImU32 colour) {
  text_at(r.left, r.cy(), r, text, font, colour);
}

// Text that fits is returned whole with true. Otherwise bytes are taken off the end until the cut
// text plus the ellipsis fits. When not even the ellipsis fits, only the ellipsis is returned.
std::pair<std::string, bool> one_row(std::string_view words, Font font, float width) {
  if (text_width(words, font) <= width) return {std::string(words), true};
  const std::string dots = "\xE2\x80\xA6";
  std::string cut(words);
  // Each pass removes one whole UTF-8 character: the last byte, then any continuation bytes
  // (10xxxxxx), then a lead byte of 0xC0 or more. A three-byte character loses all three bytes,
  // while an ASCII byte is removed alone.
  while (!cut.empty() && text_width(cut + dots, font) > width) {
    cut.pop_back();
    while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
    if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0) cut.pop_back();
  }
  return {cut + dots, false};
}

void wrapped_tip(std::string_view tip) {
  constexpr float WRAP = 560.0f;  // points: some 90 characters a line
  ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, ImGuiWindowFlags_None);
  ImFont* f = ImGui::GetFont();
  const Font font{Family::Proportional, ImGui::GetFontSize()};
  const char* at = tip.data();
  const char* const end = at + tip.size();
  while (at < end) {
    // The scale is the wanted size over the font's base size, so the 560-point wrap is measured at
    // the size actually shown.
    const char* cut = f->CalcWordWrapPositionA(font.size / f->FontSize, at, end, WRAP);
    // When the wrap finds no break before the first character, one byte is forced so that the loop
    // always moves forward.
    if (cut == at) cut = at + 1;
    const std::string_view line(at, static_cast<std::size_t>(cut - at));
    const ImVec2 where = ImGui::GetCursorScreenPos();
    ImGui::TextUnformatted(line.data(), line.data() + line.size());
    note_text(line, where, ImGui::GetItemRectSize(), font, ImGui::GetColorU32(ImGuiCol_Text));
    at = cut;
    while (at < end && (*at == ' ' || *at == '\n')) ++at;
  }
  ImGui::EndTooltip();
}

bool button(WidgetKey key, const Rect& r, std::string_view text, ImU32 fill, ImU32 text_colour) {
  bool hovered = false, held = false;
  const bool clicked = clickable(id_of(key), r, hovered, held);
  // Raising by 0 still makes the fill opaque. Hovering adds 22 to each channel and holding adds
  // 44.
  const ImU32 f = held ? raised(fill, 44) : hovered ? raised(fill, 22) : raised(fill, 0);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(lo(r), hi(r), true);
  dl->AddRectFilled(lo(r), hi(r), painted(f), 4.0f);
  dl->PopClipRect();
  const Font font{Family::Proportional, 13.0f};
  const float w = text_width(text, font);
  text_at(r.cx() - w * 0.5f, r.cy() - 1.0f, r, text, font, text_colour);
  return clicked;
}

bool tip_button(WidgetKey key, const Rect& r, std::string_view text, ImU32 fill,
                ImU32 text_colour, std::string_view tip) {
  const bool clicked = button(key, r, text, fill, text_colour);
  // The "%.*s" form prints exactly the view's bytes, so the tip needs no terminator and a '%' in
  // it is not read as a format.
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%.*s", static_cast<int>(tip.size()), tip.data());
  return clicked;
}

bool chooser(WidgetKey key, const Rect& r, std::string_view shown, ImU32 text_colour) {
  bool hovered = false, held = false;
  const bool clicked = clickable(id_of(key), r, hovered, held);
  // Read right after the item is registered, while the chooser is still the last item.
  const bool item_hovered = ImGui::IsItemHovered();
  const ImU32 f = held ? colour::CHOOSER_PRESSED : hovered ? colour::CHOOSER_HOVER : colour::PLAIN;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(lo(r), hi(r), painted(f), 4.0f);
  const Font font{Family::Proportional, 13.0f};
  // Inset 8 on the left and 18 on the right, which leaves room for the down mark drawn between
  // right − 15 and right − 7.
  words_in(Rect{r.left + 8, r.top - 1, r.right - 18, r.bottom - 1}, shown, font, text_colour);
  const float mid = r.cy();
  dl->AddTriangleFilled(ImVec2(r.right - 15, mid - 2), ImVec2(r.right - 7, mid - 2),
                        ImVec2(r.right - 11, mid + 3), painted(colour::DIM));
  // The threshold 26 is the two insets added together, so the tooltip appears exactly when the
  // text is cut.
  if (item_hovered && text_width(shown, font) > r.width() - 26)
    ImGui::SetTooltip("%.*s", static_cast<int>(shown.size()), shown.data());
  return clicked;
}

std::optional<double> small_slider(WidgetKey key, const Rect& r, std::string_view label,
                                   double value, double minimum, double maximum,
                                   std::string_view value_text, bool enabled) {
  // The track runs from left + 58 to right − 34. The hit box reaches 6 points further at each end,
  // so the knob's extremes can be grabbed.
  const float x0 = r.left + 58, x1 = r.right - 34, cy = r.cy();
  const ImGuiID id = id_of(key);
  const ImRect bb(ImVec2(r.left + 52, r.top), ImVec2(r.right - 28, r.bottom));
  bool hovered = false, held = false, clicked = false;
  if (ImGui::ItemAdd(bb, id)) {
    if (enabled) {
      // PressedOnClick reports the press in the frame the button goes down, so a single click sets
      // the value without a drag.
      clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_PressedOnClick);
    } else {
      // A disabled slider only senses hovering: it takes no clicks and draws neither fill nor
      // knob.
      hovered = ImGui::ItemHoverable(bb, id);
    }
  }
  const ImU32 text_colour = enabled ? colour::TEXT : colour::DIM;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const Font label_font{Family::Proportional, 12.5f};
  text_at(r.left, cy, r, label, label_font, text_colour);
  dl->AddLine(ImVec2(x0, cy), ImVec2(x1, cy), painted(colour::FRAME_LINE), 2.0f);
  if (enabled) {
    double t = (value - minimum) / (maximum - minimum);
    // When max equals min and the value equals min, the division is 0/0. The NaN is drawn as 0
    // instead of reaching the clamp.
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    const float kx = x0 + static_cast<float>(t) * (x1 - x0);
    dl->AddRectFilled(ImVec2(x0, cy - 2), ImVec2(kx, cy + 2), painted(colour::SLIDER_FILL), 2.0f);
    dl->AddCircleFilled(ImVec2(kx, cy), 4.5f,
                        painted(hovered || held ? colour::KNOB_HOT : colour::KNOB));
  }
  const Font value_font{Family::Mono, 12.0f};
  text_at(r.right - text_width(value_text, value_font), cy, r, value_text, value_font, text_colour);
  if (enabled && (held || clicked)) {
    const ImVec2 m = ImGui::GetIO().MousePos;
    if (ImGui::IsMousePosValid(&m)) {
      // The pointer's x is mapped onto the track. With left 0 and right 300 the track is 58..266,
      // so x 162 gives t 0.5 and the result is halfway between minimum and maximum. A pointer
      // position the toolkit does not consider valid yields nothing.
      const double t = std::clamp(static_cast<double>((m.x - x0) / (x1 - x0)), 0.0, 1.0);
      return minimum + (maximum - minimum) * t;
    }
  }
  return std::nullopt;
}

void frame(const Rect& r, std::string_view title, std::optional<ImU32> accent) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(lo(r), hi(r), painted(colour::FRAME_FILL), 5.0f);
  // An accent outlines the panel at 70 % through `at_seventy` and colours the title at full
  // strength.
  dl->AddRect(lo(r), hi(r), painted(accent ? at_seventy(*accent) : colour::FRAME_LINE), 5.0f, 0,
              1.0f);
  // The title's clip rectangle is unbounded, so the title is never cut by the panel's edges.
  text_at(r.left + 10, r.top + 12, Rect{-FLT_MAX, -FLT_MAX, FLT_MAX, FLT_MAX}, title,
          Font{Family::Strong, 13.0f}, accent ? *accent : colour::TEXT);
}

Response act(std::string_view text, ImU32 fill) {
  const Font font{Family::Proportional, 13.0f};
  const float w = text_width(text, font);
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  // Under a seed of its own, so that an empty label still has an identity.
  ImGui::PushID("act");
  const ImGuiID id = win->GetID(text.data(), text.data() + text.size());
  ImGui::PopID();
  // Text starts 13 points in from the left, so the 26 points of extra width give a 13-point margin
  // on each side.
  const ImVec2 size(w + 26.0f, 26.0f);
  const ImVec2 at = win->DC.CursorPos;
  const ImRect bb(at, ImVec2(at.x + size.x, at.y + size.y));
  // ItemSize advances the layout cursor before ItemAdd, so the space is taken even when the button
  // is clipped and an empty Response is returned.
  ImGui::ItemSize(size);
  Response out;
  if (!ImGui::ItemAdd(bb, id)) return out;
  bool held = false;
  out.clicked = ImGui::ButtonBehavior(bb, id, &out.hovered, &held);
  const ImU32 f = held ? raised(fill, 44) : out.hovered ? raised(fill, 22) : raised(fill, 0);
  // Draws the keyboard-navigation frame when the button has navigation focus.
  ImGui::RenderNavHighlight(bb, id);
  win->DrawList->AddRectFilled(bb.Min, bb.Max, painted(f), 4.0f);
  text_at(bb.Min.x + 13.0f, (bb.Min.y + bb.Max.y) * 0.5f,
          Rect{bb.Min.x, bb.Min.y, bb.Max.x, bb.Max.y}, text, font, colour::TEXT);
  return out;
}

void hint(std::string_view text) {
  const Font font{Family::Proportional, 12.5f};
  const ImVec2 size = text_size(text, font);
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  const ImVec2 at = win->DC.CursorPos;
  ImGui::ItemSize(size);
  // Registered with ID 0, so the hint takes layout space but never senses the mouse. It is painted
  // unclipped at the cursor.
  if (!ImGui::ItemAdd(ImRect(at, ImVec2(at.x + size.x, at.y + size.y)), 0)) return;
  win->DrawList->AddText(face(font.family), font.size, at, painted(colour::DIM), text.data(),
                         text.data() + text.size());
  note_text(text, at, size, font, colour::DIM);
}

void tick_mark(ImDrawList* painter, const Rect& r, bool on, bool under_mouse) {
  ImU32 c = on ? colour::TICK_ON : colour::TICK_OFF;
  if (under_mouse) c = raised(c, 22);
  painter->AddRectFilled(lo(r), hi(r), painted(c), 3.0f);
  if (on) {
    const ImU32 s = painted(colour::TICK_STROKE);
    // The tick's points are fixed offsets (x 3..11, y 4..10) from the top-left, sized for a 14 ×
    // 14 box. A larger rectangle keeps the tick in its top-left corner.
    painter->AddLine(ImVec2(r.left + 3, r.top + 7), ImVec2(r.left + 6, r.top + 10), s, 2.0f);
    painter->AddLine(ImVec2(r.left + 6, r.top + 10), ImVec2(r.left + 11, r.top + 4), s, 2.0f);
  }
}

}  // namespace fretverra::live::gui
