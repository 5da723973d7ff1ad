// The settings area: the selection lists with their badges, and then the picture (Hidden), the
// bottom row (Mix & touch) or every panel of knobs (All).
#include <imgui_internal.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/gui/picture.h"
#include "app/gui/screen_parts.h"
#include "app/presets.h"
#include "app/product.h"

namespace fretverra::live::gui::screen {
namespace {

// A rounded filled rectangle with its label centred in black strong type.
void badge(const Rect& r, std::string_view text, ImU32 c) {
  fill(r, c, 4.0f);
  text_centre(r.cx(), r.cy(), text, Font{Family::Strong, 13.0f}, colour::BLACK);
}

// One selection list: `index` picks its entry of `selections()` and is the number carried by its
// Selection action, while `panels` and `key` only feed the "sets … · key …" line in the full
// layout.
struct List {
  std::size_t index;
  const char* name;
  ImU32 colour;
  const char* panels;
  char key;
};
constexpr List SPACE{0, "Space", colour::SPACE_BLUE, "Reverb & output", 'a'};
constexpr List AMPLIFIER{1, "Amplifier", colour::MAGENTA, "Amp, Cabinet", 'g'};

// The list's chooser; its action runs at once.
void list_chooser(Gui& g, const Rect& r, const List& list) {
  // Index 0 reads the space selection; any other index reads the amplifier one.
  const auto [space, amp] = g.app->selections();
  // A change in the chooser is acted on in the same frame, with the list's index as the action's
  // number.
  if (chooser(WidgetKey("list", static_cast<int>(list.index)), r, list.index == 0 ? space : amp, list.colour))
    g.act(Action::with_number(Action::Kind::Selection, list.index));
}

// The kind line and description of the title card.
std::pair<std::string, std::string> card_lines(const App& app) {
  const auto& product = product::current();
  // The default preset is checked first, so it always shows "Session" and the product's own
  // description.
  if (app.sound.preset_id == product.default_preset)
    return {"Session", std::string(product.default_description)};
  // A kind and description are found only while the second element of the opened preset equals the
  // current preset id.
  if (app.sound.opened_preset && app.sound.opened_preset->second == app.sound.preset_id) {
    std::string_view id = app.sound.opened_preset->first;
    // Ids such as "set:3" or "set:+3" both pick built-in entry 3. The digits must parse completely
    // and fall within the list, so "set:", "set:3x" or an index past the end yield the empty pair.
    if (id.starts_with("set:")) {
      std::string_view n = id.substr(4);
      if (n.starts_with('+')) n.remove_prefix(1);
      std::size_t i = 0;
      const auto [end, ec] = std::from_chars(n.data(), n.data() + n.size(), i);
      const auto& list = built_ins();
      if (!n.empty() && ec == std::errc() && end == n.data() + n.size() && i < list.size())
        return {list[i].family, list[i].description};
    } else if (id.starts_with("file:")) {
      return {"Your presets", {}};
    }
  }
  // The empty pair makes the caller draw only the preset name, without a kind or description line.
  return {};
}

// Draws the product picture cropped to cover `free`, or a title card when no picture is available.
// The uploaded texture is cached in the toolkit's state storage under a hash per view, with its
// width and height at the next two ids. `none_marker` records a failed decode, so decoding is not
// retried every frame. Without `g.textures` nothing is cached, so the card is drawn and the
// picture is tried again next frame.
void picture_or_card(Gui& g, const Area& a, const Rect& free, int view) {
  App& app = *g.app;
  // At 40 points high or less, nothing is drawn; the card itself needs more than 60.
  if (free.height() <= 40) return;
  ImGuiStorage* storage = ImGui::GetStateStorage();
  const ImGuiID id = ImHashStr(view == 0 ? "level picture 0" : "level picture 1");
  static int none_marker = 0;
  void* entry = storage->GetVoidPtr(id);
  if (!entry && g.textures) {
    const auto png = product::current().picture_png;
    const auto picture = decode_picture(png, g.textures->largest_side());
    if (picture) {
      ImTextureID t = g.textures->upload(picture->rgba.data(), picture->width, picture->height);
      // The size goes with the texture.
      storage->SetInt(id + 1, picture->width);
      storage->SetInt(id + 2, picture->height);
      entry = t;
    } else {
      entry = &none_marker;
    }
    storage->SetVoidPtr(id, entry);
  }
  if (entry && entry != &none_marker) {
    // The fallback of 1 only guards against a missing size; a cached texture always has its size
    // stored beside it.
    const float iw = static_cast<float>(storage->GetInt(id + 1, 1)), ih = static_cast<float>(storage->GetInt(id + 2, 1));
    const float aw = free.width(), ah = free.height();
    // This is a cover fit: k is the larger scale, and u is the fraction of the texture visible on
    // each axis. For a 1000 × 500 picture in 400 × 400: k = max(0.4, 0.8) = 0.8, so u = (0.5, 1).
    const float k = std::max(aw / iw, ah / ih);
    const ImVec2 u(std::min(aw / (iw * k), 1.0f), std::min(ah / (ih * k), 1.0f));
    // Horizontally the crop is centred (uv0.x = 0.25 in the example). Vertically only a fifth of
    // the spare height is skipped at the top, which keeps more of the picture's upper part.
    const ImVec2 uv0((1 - u.x) * 0.5f, (1 - u.y) * 0.2f);
    ImGui::GetWindowDrawList()->AddImageRounded(entry, ImVec2(free.left, free.top), ImVec2(free.right, free.bottom),
                                                uv0, ImVec2(uv0.x + u.x, uv0.y + u.y),
                                                ImGui::GetColorU32(IM_COL32_WHITE), 6.0f);
    outline(free, rgb(92, 98, 110), 6.0f, 1.5f);
    return;
  }
  if (free.height() <= 60) return;
  const float cx = free.cx(), cy = free.cy();
  std::string name = app.sound.preset_id;
  // The " *" marks a sound changed since it was loaded.
  if (app.changed()) name += " *";
  const Font big{Family::Strong, 34.0f}, line_font{Family::Proportional, 16.0f};
  // Without a current font, the name's height is taken as its point size, 34.
  const float name_h = ImGui::GetFont() ? face(Family::Strong)->CalcTextSizeA(34.0f, FLT_MAX, 0, name.c_str()).y : 34.0f;
  const float name_top = cy - 18 - name_h;
  text_centre(cx, name_top + name_h * 0.5f, name, big, colour::TEXT);
  const auto [kind, description] = card_lines(app);
  if (!kind.empty()) {
    const float kh = face(Family::Proportional)->CalcTextSizeA(16.0f, FLT_MAX, 0, kind.c_str()).y;
    text_centre(cx, name_top - 8 - kh * 0.5f, kind, line_font, colour::DIM);
  }
  if (!description.empty()) {
    // Wrapping is at 60% of the area width, but never narrower than 200 points.
    const float wrap = std::max(0.6f * a.W, 200.0f);
    ImFont* f = face(Family::Proportional);
    const ImVec2 size = f->CalcTextSizeA(16.0f, FLT_MAX, wrap, description.c_str());
    const ImVec4 clip(free.left, free.top, free.right, free.bottom);
    ImGui::GetWindowDrawList()->AddText(f, 16.0f, ImVec2(cx - size.x * 0.5f, cy - 6),
                                        ImGui::GetColorU32(colour::DIM), description.c_str(), nullptr, wrap, &clip);
    note_text(description, ImVec2(cx - size.x * 0.5f, cy - 6), size, line_font, colour::DIM);
  }
}

}  // namespace

void settings_area(Gui& g, const Area& a) {
  App& app = *g.app;
  // P is the settings area's top, 246 points below the area's top and raised by the host shift S.
  const float P = a.T + 246 - a.S;
  const float L = a.L, R = a.R, W = a.W, B = a.B;
  // Every value other than 3 gets the compact layout: both lists on one row, then the picture or
  // card. Value 2 also adds the bottom row and shortens the picture to leave room for it.
  if (app.sliders != 3) {
    badge(Rect{L, P, L + 76, P + 20}, "Amplifier", AMPLIFIER.colour);
    list_chooser(g, Rect{L + 82, P, L + 272, P + 20}, AMPLIFIER);
    badge(Rect{L + 300, P, L + 376, P + 20}, "Space", SPACE.colour);
    list_chooser(g, Rect{L + 382, P, L + 572, P + 20}, SPACE);
    const bool mix = app.sliders == 2;
    if (mix) bottom_row(g, Rect{L, B - 318, R, B - 142}, false);
    // Each view keeps its own cached texture entry, keyed by the 0 or 1 passed here.
    picture_or_card(g, a, Rect{L, P + 28, R, mix ? B - 340 : B - 142}, mix ? 1 : 0);
    return;
  }
  // An engine value of at least 0.5 selects the four piano groups; anything lower selects the six
  // strings groups.
  const bool piano = app.sound.current_sound.get("engine") >= 0.5;
  static constexpr std::string_view STRINGS[] = {"Pluck", "String", "String ring", "Pickup", "Body", "Body tone"};
  static constexpr std::string_view PIANO[] = {"Pluck", "Piano tone", "Piano ring", "Pick & body"};
  const std::span<const std::string_view> groups = piano ? std::span<const std::string_view>(PIANO)
                                                         : std::span<const std::string_view>(STRINGS);
  badge(Rect{L, P, L + 112, P + 20}, piano ? "Piano" : "Strings & body", colour::ORANGE);
  std::string sets = "sets ";
  for (std::size_t i = 0; i < groups.size(); ++i) sets += (i ? ", " : "") + std::string(groups[i]);
  text_left(L + 124, P + 10, sets, Font{Family::Proportional, 12.0f}, colour::DIM);
  const float n = static_cast<float>(groups.size());
  // The groups share the width equally, with 8-point gaps. For W = 984 and six groups: gw = (984 −
  // 40) / 6 ≈ 157.3.
  const float gw = (W - 8 * (n - 1)) / n;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    const float x = L + static_cast<float>(i) * (gw + 8);
    panel_in_columns(g, Rect{x, P + 24, x + gw, P + 214}, groups[i], colour::ORANGE, panel_keys(groups[i]), 1);
  }
  float y = P + 220;
  // The amplifier list comes first, followed by its Amp and Cabinet panels; the space list comes
  // next, followed by the bottom row. Each step moves y down by the height drawn plus a 6-point
  // gap.
  for (const List* list : {&AMPLIFIER, &SPACE}) {
    badge(Rect{L, y, L + 112, y + 20}, list->name, list->colour);
    list_chooser(g, Rect{L + 118, y, L + 288, y + 20}, *list);
    text_left(L + 302, y + 10, "sets " + std::string(list->panels) + "  \u00b7  key " + std::string(1, list->key),
              Font{Family::Proportional, 12.0f}, colour::DIM);
    y += 24;
    if (list == &AMPLIFIER) {
      // Three 8-point gaps are taken out before the width is split into quarters. Amp spans three
      // quarters plus two gaps, and Cabinet starts after the third gap.
      const float w4 = (W - 24) / 4;
      panel_in_columns(g, Rect{L, y, L + 3 * w4 + 16, y + 154}, "Amp", colour::MAGENTA, panel_keys("Amp"), 3);
      const float cx = L + 3 * (w4 + 8);
      panel_in_columns(g, Rect{cx, y, cx + w4, y + 154}, "Cabinet", colour::MAGENTA, panel_keys("Cabinet"), 1);
      y += 160;
    } else {
      bottom_row(g, Rect{L, y, R, y + 176}, true);
      y += 182;
    }
  }
}

}  // namespace fretverra::live::gui::screen
