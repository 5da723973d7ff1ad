// The statistics row, the notes line and the two level meters.
#include <algorithm>
#include <cmath>

#include "app/gui/screen_parts.h"

namespace fretverra::live::gui::screen {

// Lays out a row of label and value pairs at a.T + 50, then the volume, mute and dynamic-range
// controls, then a line of notes at a.T + 70. Each statistic reads as zero when there is no
// player. Button presses are gathered into one Action and handed to g.act at the end, so the last
// one drawn wins.
void statistics(Gui& g, const Area& a) {
  App& app = *g.app;
  const player::Stats* stats = app.player ? app.player->stats.get() : nullptr;
  const float y1 = a.T + 50;
  const Font label_font{Family::Proportional, 12.0f}, value_font{Family::Mono, 12.5f};
  std::optional<Action> action;
  float x = a.L + 4;

  const std::uint64_t underruns = stats ? stats->underruns.load() : 0;
  // Dropouts count up from g.dropout_base, the total when it was last reset. If the total is ever
  // below the base, the row shows 0 rather than a wrapped number.
  const std::uint64_t dropouts = underruns > g.dropout_base ? underruns - g.dropout_base : 0;
  struct Pair {
    const char* label;
    std::string value;
    float width;
  };
  // Each width is a fixed advance to the next pair, not a measured one. Load is read in tenths of
  // a percent: 235 shows as "23.5% of one core".
  const Pair pairs[] = {
      {"load", fixed(static_cast<double>(stats ? stats->load.load() : 0) / 10.0, 1) + "% of one core", 196},
      {"voices", std::to_string(stats ? stats->voices.load() : 0), 96},
      {"dropouts", std::to_string(dropouts), 116},
      {"late notes", std::to_string(stats ? stats->late_events.load() : 0), 126},
      {"volume", signed_fixed(app.volume_db, 0) + " dB", 110},
  };
  for (const Pair& p : pairs) {
    const float lw = text_left(x, y1, p.label, label_font, colour::DIM);
    const bool is_dropouts = std::string_view(p.label) == "dropouts";
    const ImU32 c = is_dropouts && dropouts > 0 ? colour::RED : colour::TEXT;
    const float vw = text_left(x + lw + 6, y1, p.value, value_font, c);
    if (is_dropouts) {
      // The hit area covers the label and the value with 3 points of margin. A click stores the
      // current total as the new base, so the count shown drops to 0.
      const Rect r{x - 3, y1 - 10, x + lw + 6 + vw + 3, y1 + 10};
      const Hit h = sense("dropouts", r);
      if (h.hovered) ImGui::SetTooltip("Click to set the dropouts back to 0.");
      if (h.clicked) g.dropout_base = underruns;
    }
    x += p.width;
  }
  // Volume and mute.
  if (button("vol-", Rect{x, y1 - 10, x + 26, y1 + 10}, "\u2212", colour::BUTTON, colour::TEXT))
    action = Action::of(Action::Kind::VolumeDown);
  if (button("vol+", Rect{x + 32, y1 - 10, x + 58, y1 + 10}, "+", colour::BUTTON, colour::TEXT))
    action = Action::of(Action::Kind::VolumeUp);
  const bool muted = stats && stats->muted.load();
  const Rect mute{x + 64, y1 - 10, x + 128, y1 + 10};
  if (button("mute", mute, muted ? "MUTED" : "Mute", muted ? colour::ALARM : colour::BUTTON,
             muted ? colour::WHITE : colour::TEXT))
    action = Action::of(Action::Kind::Mute);
  // Dynamic range.
  const float lx = mute.right + 18;
  const float lw = text_left(lx, y1, "dynamic range", label_font, colour::DIM);
  // There are three cases. A dynamics setting above 0 shows in the full text colour. Otherwise the
  // instrument's own range is shown dimmed, if own_range gives one. Failing both, the word "own"
  // is shown.
  std::string value;
  ImU32 vc = colour::DIM;
  if (app.dynamics > 0) {
    value = fixed(app.dynamics, 0) + " dB";
    vc = colour::TEXT;
  } else if (const auto own = app.own_range()) {
    value = fixed(*own, 0) + " dB";
  } else {
    value = "own";
  }
  const float vx = lx + lw + 6;
  const float vw = text_left(vx, y1, value, value_font, vc);
  const Rect over{lx - 3, y1 - 10, vx + vw + 3, y1 + 10};
  if (ImGui::IsMouseHoveringRect(ImVec2(over.left, over.top), ImVec2(over.right, over.bottom))) {
    const std::string tip =
        "Dynamic range: how far the softest notes lie under the loudest, for the whole "
        "instrument, as a loudness meter reads it. Only each note's level moves; its tone stays. "
        "Now: " + app.dynamics_said() + ".";
    tip_area("dynamics tip", over, tip);
  }
  // The buttons start 132 points after the label, or 8 after the value when the value reaches
  // further, so short values leave them in place.
  const float bx = std::max(lx + 132, vx + vw + 8);
  if (button("dyn-", Rect{bx, y1 - 10, bx + 26, y1 + 10}, "\u2212", colour::BUTTON, colour::TEXT))
    action = Action::of(Action::Kind::DynamicsDown);
  if (button("dyn+", Rect{bx + 32, y1 - 10, bx + 58, y1 + 10}, "+", colour::BUTTON, colour::TEXT))
    action = Action::of(Action::Kind::DynamicsUp);
  if (action) g.act(*action);

  // The notes line.
  struct Note {
    std::string text;
    ImU32 colour;
  };
  std::vector<Note> notes;
  // Notes are drawn left to right in the order pushed, each one advancing by its measured width
  // plus 18. Limiting shows only from 0.1 dB up.
  const double limiting = stats ? stats->limiter_window.load() : 0.0;
  if (limiting >= 0.1) notes.push_back({"\tlimiting " + fixed(limiting, 1) + " dB", colour::ACCENT});
  if (stats && stats->retiring_engines.load() > 0)
    notes.push_back({"the sound before ringing out", colour::DIM});
  if (!app.sound.builds.empty()) notes.push_back({"updating the sound\u2026", colour::ACCENT});
  if (app.rec.rendering && app.rec.rendering->progress)
    notes.push_back({"rendering to audio " + fixed(app.rec.rendering->progress->load() / 10.0, 0) + "%",
                     colour::ACCENT});
  const std::uint8_t rec = stats ? stats->recorder_state.load() : 0;
  if (rec == player::RECORDER_ARMED)
    notes.push_back({"\u25CF record armed: waiting for the first note", colour::RED});
  if (rec == player::RECORDER_RECORDING) {
    const double rate = app.player && app.player->clock ? app.player->clock->rate : 0.0;
    // Seconds are the take length divided by the clock's rate: 96000 at a rate of 48000 gives 2 s.
    // With no clock the take shows 0.
    const double secs = rate > 0 ? static_cast<double>(stats->take_length.load()) / rate : 0.0;
    notes.push_back({"\u25CF RECORDING " + min_sec(secs), colour::RED});
  }
  float nx = a.L + 4;
  for (const Note& n : notes)
    nx += text_left(nx, a.T + 70, n.text, Font{Family::Proportional, 12.5f}, n.colour) + 18;
}

// Draws two bars, left at a.T + 50 and right at a.T + 70. Each is 440 points wide and maps -60 dB
// to 0 dB linearly in dB. The peak-hold level is printed to the bar's left and marked on the bar
// as a line.
void meters(Gui& g, const Area& a) {
  App& app = *g.app;
  const float x0 = a.R - 498;
  for (int side = 0; side < 2; ++side) {
    const float y = side == 0 ? a.T + 50 : a.T + 70;
    text_left(x0 - 76, y, side == 0 ? "L" : "R", Font{Family::Proportional, 12.0f}, colour::DIM);
    const double peak = app.levels.peak_hold[side];
    // A peak at or below 1e-6 (-120 dB) prints as -99.9. The second test also catches NaN, which
    // fails every comparison, and raises anything below -99.9 to it.
    double db = peak > 1e-6 ? 20.0 * std::log10(peak) : -99.9;
    if (!(db >= -99.9)) db = -99.9;
    text_right(x0 - 8, y, fixed(db, 1) + " dB", Font{Family::Mono, 12.0f}, colour::TEXT);
    fill(Rect{x0, y - 5, x0 + 440, y + 5}, colour::PANEL, 2.0f);
    const double level = app.levels.meters[side];
    // f = (dB + 60) / 60, so -12 dB gives 0.8, -3 dB gives 0.95, and 0 dB or more gives 1.
    const double f =
        level > 1e-6 ? std::clamp((20.0 * std::log10(level) + 60.0) / 60.0, 0.0, 1.0) : 0.0;
    const auto at = [&](double share) { return x0 + static_cast<float>(share) * 440.0f; };
    // Green runs up to 0.8 (352 points), ACCENT from there to 0.95 (418 points), and ALARM beyond
    // that. Each segment starts where the one before stops.
    if (std::min(f, 0.8) > 0) fill(Rect{x0, y - 5, at(std::min(f, 0.8)), y + 5}, colour::GREEN);
    if (std::min(f, 0.95) > 0.8)
      fill(Rect{x0 + 352, y - 5, at(std::min(f, 0.95)), y + 5}, colour::ACCENT);
    if (f > 0.95) fill(Rect{x0 + 418, y - 5, at(f), y + 5}, colour::ALARM);
    // Ticks fall every 88 points, one for each 12 dB of the 60 dB scale.
    for (int i = 1; i <= 4; ++i) line(x0 + 88.0f * i, y - 5, x0 + 88.0f * i, y + 5, rgb(16, 18, 22), 1);
    if (peak > 1e-6) {
      // Scaling by 439 puts a 0 dB peak one point inside the bar's right end.
      const float px =
          x0 + static_cast<float>(std::clamp((20.0 * std::log10(peak) + 60.0) / 60.0, 0.0, 1.0)) * 439.0f;
      line(px, y - 5, px, y + 5, colour::TEXT, 2);
    }
  }
}

}  // namespace fretverra::live::gui::screen
