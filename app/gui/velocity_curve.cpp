// The bottom row (Reverb & output, the velocity curve, EQ, Touch) and the velocity curve panel.
#include <algorithm>
#include <cmath>

#include "app/gui/screen_parts.h"

namespace fretverra::live::gui::screen {
namespace {

// Rounds half away from zero, as `std::round` does.
int nearest(double v) { return static_cast<int>(std::round(v)); }

// The velocity played for an input u in 0..1.
int played(const touch::Touch& t, double u) {
  // A softest or loudest of 0 counts as 1, and values above 127 are capped. The Fixed shape
  // ignores the curve, so every input plays the loudest value. For example, softest 20, loudest
  // 100 and curve 0.5 give 20 + 80 × 0.5 = 60.
  const double lo = t.softest == 0 ? 1 : std::min<int>(t.softest, 127);
  const double hi = t.loudest == 0 ? 1 : std::min<int>(t.loudest, 127);
  const double c = t.shape == touch::Shape::Fixed ? 1.0 : t.curve(u);
  return std::clamp(nearest(lo + (hi - lo) * c), 1, 127);
}

// Compares against a default Touch with `all` copied over, so the All notes switch alone never
// makes the curve non-default and never shows Reset.
bool is_default(const touch::Touch& t) {
  touch::Touch d;
  d.all = t.all;
  return t == d;
}

}  // namespace

// Lays out four equal columns with three 8-px gaps, which is why 24 is taken off first. For
// example, a width of 1000 gives w=244 and columns at +0, +252, +504 and +756.
void bottom_row(Gui& g, const Rect& r, bool under_lists) {
  App& app = *g.app;
  const float w = (r.width() - 24) / 4;
  const auto at = [&](int i) { return r.left + static_cast<float>(i) * (w + 8); };
  panel_in_columns(g, Rect{at(0), r.top, at(0) + w, r.bottom}, "Reverb & output", colour::SPACE_BLUE,
                   panel_keys("Reverb & output"), 1);
  int layered = 0;
  // Counts how many of the four lowest bits of `heard_mask` are set. The note above Reverb &
  // output appears only with two or more layers heard while the edited slot is not the room's
  // slot. Room 0 shows as "A".
  for (std::size_t i = 0; i < 4; ++i) layered += (app.sound.heard_mask() >> i) & 1;
  if (layered >= 2 && app.sound.room != app.sound.edited) {
    const std::string letter(1, static_cast<char>('A' + app.sound.room));
    text_left(r.left + 2, r.top - 14, "Not heard: the layers play in slot " + letter + "'s room",
              Font{Family::Proportional, 12.0f}, colour::SPACE_BLUE);
  }
  for (int i = 1; i <= 3; ++i) {
    const float x = at(i);
    // Only the EQ and Touch columns (i ≥ 2) are labelled as not set by the lists.
    if (under_lists && i >= 2)
      text_left(x + 2, r.top - 14, "not set by the lists", Font{Family::Proportional, 12.0f}, colour::DIM);
    const Rect p{x, r.top, x + w, r.bottom};
    if (i == 1) velocity_curve(g, p);
    if (i == 2) panel_in_columns(g, p, "EQ", std::nullopt, panel_keys("EQ"), 1);
    if (i == 3) panel_in_columns(g, p, "Touch", std::nullopt, panel_keys("Touch"), 1);
  }
}

// Every edit changes the copy `t`. `set_touch` is called once at the end, and only when something
// changed, so all of one frame's edits apply together.
void velocity_curve(Gui& g, const Rect& r) {
  App& app = *g.app;
  touch::Touch t = app.touch;
  bool changed = false;
  const float px = r.left, py = r.top, pr = r.right;
  frame(r, "Velocity Curve", std::nullopt);
  // The device line.
  {
    const bool host = app.mode == player::OutputMode::Host;
    // The keyboard name is right-aligned 8 px from the panel edge and clipped to a box starting
    // 124 px in. When it is wider than the box, a tip shows the full text.
    const std::string text = "Keyboard: " + (host ? std::string("the host's notes")
                                              : !app.touch_device.empty() ? app.touch_device
                                                                          : std::string("none chosen"));
    const Rect box{px + 124, py + 4, pr - 8, py + 20};
    const float tw = width(text, Font{Family::Proportional, 12.0f});
    text_clipped(pr - 8 - tw, py + 12, box, text, Font{Family::Proportional, 12.0f}, colour::DIM);
    if (tw > box.width()) tip_area("touch device", box, text);
  }
  // The graph.
  const float s = std::min(r.height() - 34, r.width() * 0.45f);
  const float gx0 = px + 10, gy0 = py + 26, gx1 = gx0 + s, gy1 = gy0 + s;
  fill(Rect{gx0, gy0, gx1, gy1}, rgb(24, 27, 34), 2.0f);
  outline(Rect{gx0, gy0, gx1, gy1}, colour::INACTIVE, 2.0f, 1.0f);
  line(gx0, gy1, gx1, gy0, colour::INACTIVE, 1);
  // Maps an output velocity of 1 to 127 onto the graph from bottom to top. For example, 64 lands
  // exactly halfway up.
  const auto yv = [&](double out) { return gy1 - static_cast<float>((out - 1) / 126.0) * s; };
  {
    // The curve is sampled at 64 evenly spaced inputs from u=0 to u=1 and drawn as one polyline.
    ImVec2 points[64];
    for (int i = 0; i < 64; ++i) {
      const double u = i / 63.0;
      points[i] = ImVec2(gx0 + static_cast<float>(u) * s, yv(played(t, u)));
    }
    ImGui::GetWindowDrawList()->AddPolyline(points, 64, ImGui::GetColorU32(colour::ACCENT), 0, 2.0f);
  }
  // The handles.
  const auto p = pointer();
  // There are nine handles at k/8 of the width. Fixed hides handle 0, because softest has no
  // effect on that shape. For example, k=4 gives input nearest(64)=64 and u=63/126=0.5.
  for (int k = t.shape == touch::Shape::Fixed ? 1 : 0; k <= 8; ++k) {
    const int in = nearest(1 + 126.0 * k / 8.0);
    const double u = (in - 1) / 126.0;
    const ImVec2 c(gx0 + static_cast<float>(k) / 8.0f * s, yv(played(t, u)));
    const Hit h = sense(WidgetKey("touch handle", k), Rect{c.x - 8, c.y - 8, c.x + 8, c.y + 8}, true);
    if (h.hovered) {
      const std::string tip =
          k == 0 ? "Softest: " + std::to_string(t.softest) + ". Drag up or down: the softest note your keyboard sends."
          : k == 8 ? "Loudest: " + std::to_string(t.loudest) + ". Drag up or down: the loudest note your keyboard sends."
                   : std::string("Drag up or down to draw your own curve (Custom).");
      ImGui::SetTooltip("%s", tip.c_str());
    }
    if (h.held && p) {
      // Inverts `yv`, mapping the pointer's height back to a velocity and clamping it to 1 to 127.
      const int v = std::clamp(nearest((gy1 - p->y) / s * 126 + 1), 1, 127);
      if (k == 0) {
        // Softest can never be dragged above loudest, and loudest never below softest.
        t.softest = static_cast<std::uint8_t>(std::min<int>(v, t.loudest));
      } else if (k == 8) {
        t.loudest = static_cast<std::uint8_t>(std::max<int>(v, t.softest));
        // Handles 1 to 7 write points[0] to points[6]. The loudest handle pins points[7], the last
        // point, to 1.0.
        t.points[7] = 1.0;
      } else {
        // On the first drag of a middle handle, the current shape is turned into drawn points, so
        // the curve keeps its look apart from the dragged point.
        if (t.shape != touch::Shape::Custom) {
          t.points = t.as_drawn();
          t.shape = touch::Shape::Custom;
        }
        const double lo = std::min(t.softest, t.loudest), hi = std::max(t.softest, t.loudest);
        // A point is stored as a fraction between softest and loudest. For example, softest 20,
        // loudest 100 and v=60 give 0.5. When the two are equal, the point is 1.0.
        t.points[static_cast<std::size_t>(k - 1)] = hi > lo ? std::clamp((v - lo) / (hi - lo), 0.0, 1.0) : 1.0;
      }
      changed = true;
    }
    const bool active = h.hovered || h.held;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (k == 0 || k == 8) {
      const float hs = active ? 5.625f : 4.5f;
      dl->AddRectFilled(ImVec2(c.x - hs, c.y - hs), ImVec2(c.x + hs, c.y + hs),
                        ImGui::GetColorU32(active ? colour::WHITE : colour::BLUE), 1.5f);
    } else {
      dl->AddCircleFilled(c, active ? 4.5f : 3.0f, ImGui::GetColorU32(active ? colour::WHITE : rgb(255, 220, 70)));
    }
  }
  // The last note.
  const std::uint32_t word =
      app.player && app.player->velocity ? app.player->velocity->last_touch.load() : 0;
  // The player packs the last note into one word: a count in the top 16 bits, the input velocity
  // in bits 8 to 15 and the output in the low 8 bits. A count of 0 means no note yet, so no dot is
  // drawn and the text asks for a key.
  const std::uint32_t count = word >> 16, in = (word >> 8) & 0xFF, out = word & 0xFF;
  if (count != 0)
    ImGui::GetWindowDrawList()->AddCircleFilled(
        ImVec2(gx0 + (static_cast<float>(in) - 1) / 126.0f * s, yv(out)), 5.0f, ImGui::GetColorU32(colour::BLUE));
  // The controls.
  const float cx0 = gx1 + 10, cx1 = pr - 8;
  text_left(cx0, py + 36, "Shape", Font{Family::Proportional, 12.5f}, colour::TEXT);
  // The shape chooser only dispatches an action. It does not change `t` here.
  if (chooser("touch shape", Rect{cx0 + 50, py + 26, cx1, py + 46}, touch::shape_name(t.shape), colour::TEXT))
    g.act(Action::of(Action::Kind::VelocityCurve));
  // The Amount slider is enabled only for the Light and Heavy shapes.
  const bool bends = t.shape == touch::Shape::Light || t.shape == touch::Shape::Heavy;
  if (const auto v = small_slider("touch amount", Rect{cx0, py + 48, cx1, py + 68}, "Amount", t.amount, 0, 1,
                                  fixed(t.amount, 2), bends)) {
    t.amount = *v;
    changed = true;
  }
  if (const auto v = small_slider("touch softest", Rect{cx0, py + 70, cx1, py + 90}, "Softest", t.softest, 1, 127,
                                  std::to_string(t.softest), t.shape != touch::Shape::Fixed)) {
    // The slider keeps the same ordering rule as the handles: softest is capped at loudest, and
    // loudest is raised to at least softest.
    t.softest = static_cast<std::uint8_t>(std::min<int>(nearest(*v), t.loudest));
    changed = true;
  }
  if (const auto v = small_slider("touch loudest", Rect{cx0, py + 92, cx1, py + 112}, "Loudest", t.loudest, 1, 127,
                                  std::to_string(t.loudest), true)) {
    t.loudest = static_cast<std::uint8_t>(std::max<int>(nearest(*v), t.softest));
    changed = true;
  }
  {
    const std::string text = count == 0 ? std::string("Play a key to test.")
                                        : "Last note: " + std::to_string(in) + " in, " + std::to_string(out) + " out";
    const Rect box{cx0, py + 114, cx1, py + 134};
    text_clipped(cx0, py + 124, box, text, Font{Family::Proportional, 12.0f}, count == 0 ? colour::DIM : colour::BLUE);
    if (width(text, Font{Family::Proportional, 12.0f}) > box.width()) tip_area("touch last", box, text);
  }
  // Reset appears only when the curve differs from the default, and it keeps the All notes flag.
  if (!is_default(t) &&
      button("touch reset", Rect{cx0, py + 136, cx0 + 64, py + 156}, "Reset", colour::BUTTON, colour::TEXT)) {
    const bool all = t.all;
    t = touch::Touch{};
    t.all = all;
    changed = true;
  }
  {
    // The right edge is kept at least at the left edge, so a narrow panel never gives an inverted
    // rectangle.
    const Rect region{cx0 + 72, py + 136, std::max(cx0 + 72, cx1), py + 156};
    const Hit h = sense("touch all", region);
    if (h.hovered)
      ImGui::SetTooltip("%s",
                        "All notes: the curve shapes every note, not only this keyboard's: the screen's keys, "
                        "files as they play and as Render to audio and Make video write them, and ScoreVerra's "
                        "notes. Off: this keyboard's only.");
    const ImU32 lc = h.hovered ? colour::WHITE : colour::TEXT;
    const Rect box{cx0 + 73, py + 140, cx0 + 85, py + 152};
    if (t.all) {
      fill(box, colour::BLUE, 2.0f);
      line(cx0 + 75.5f, py + 146, cx0 + 78, py + 149, colour::BLACK, 2);
      line(cx0 + 78, py + 149, cx0 + 82.5f, py + 143, colour::BLACK, 2);
    } else {
      outline(box, lc, 2.0f, 1.0f);
    }
    text_clipped(cx0 + 91, py + 146, region, "All notes", Font{Family::Proportional, 12.5f}, lc);
    // Toggling All notes also writes a status line saying which scope is now in force.
    if (h.clicked) {
      t.all = !t.all;
      app.status = std::string("Velocity curve: ") + (t.all ? "for all notes" : "for this keyboard only") + ".";
      changed = true;
    }
  }
  if (changed) app.set_touch(t);
}

}  // namespace fretverra::live::gui::screen
