// The file transport row with its timeline, the button row and the settings switch.
#include <algorithm>
#include <cmath>

#include "app/gui/screen_parts.h"

namespace fretverra::live::gui::screen {
namespace {

// Builds the Files button label, for example "Files: peak -1 dB, ring out…". The name starts as
// "custom" and takes the label of each FILE_LEVELS entry equal to `level`, so the last match wins.
// A Peak or Engine kind then overrides the name even when a table entry matched. `buttons` calls
// this both to draw the label and to measure the widest one.
std::string files_label(const fretverra_core::loudness::FileLevel& level, bool ring_out) {
  using K = fretverra_core::loudness::FileLevel::Kind;
  std::string name = "custom";
  for (const auto& c : fretverra_core::loudness::FILE_LEVELS) {
    if (c.level == level) name = std::string(c.label);
  }
  if (level.kind == K::Peak) name = "peak -1 dB";
  if (level.kind == K::Engine) name = "engine level";
  return "Files: " + name + ", " + (ring_out ? "ring out" : "fade out") + "\u2026";
}

}  // namespace

// The settings switch sits at the right in every mode. In host mode only the button row is drawn,
// at T+88, and the function returns, so there is no Play, Render or video button and no timeline.
// Otherwise the button row moves down to T+142, under the timeline.
void transport(Gui& g, const Area& a) {
  App& app = *g.app;
  const float T = a.T;
  sliders_switch(g, Rect{a.R - 340, T + 88, a.R, T + 112});
  if (a.host) {
    buttons(g, Rect{a.L, T + 88, a.R, T + 114});
    return;
  }
  buttons(g, Rect{a.L, T + 142, a.R, T + 168});

  // A null `file` means nothing is loaded. It dims the three buttons' text and replaces the
  // timeline with a hint.
  FilePlay* file = app.files.file_play ? &*app.files.file_play : nullptr;
  // A file that has played to its end plays no more: the button offers Play again.
  const bool plays = file_playing(app.files.file_play);
  const ImU32 tc = file ? colour::TEXT : colour::DIM;
  // At most one action is kept and dispatched after all three buttons are drawn. Clicks still
  // produce an action when there is no file, and `g.act` decides what happens.
  std::optional<Action> action;
  const float L = a.L;
  if (button("play", Rect{L, T + 88, L + 92, T + 112}, plays ? "\u25A0  Stop" : "\u25B6  Play",
             !file ? rgb(34, 38, 48) : plays ? colour::DARK_RED : colour::DARK_GREEN, tc))
    action = Action::of(Action::Kind::Play);
  // The render progress counter is divided by 10 before printing with no decimals, so a count of
  // 500 shows "Rendering 50% (stop)".
  const std::string render = app.rec.rendering && app.rec.rendering->progress
                                 ? "Rendering " + fixed(app.rec.rendering->progress->load() / 10.0, 0) + "% (stop)"
                                 : std::string("Render to audio");
  if (button("render", Rect{L + 98, T + 88, L + 268, T + 112}, render, colour::BUTTON, tc))
    action = Action::of(Action::Kind::Render);
  // The video progress uses integer division, so a per-mille count of 509 shows "Making video
  // 50%…".
  const std::string video =
      app.video.video_job && app.video.video_job->progress
          ? "Making video " + std::to_string(app.video.video_job->progress->per_mille.load() / 10) + "%\u2026"
          : std::string("Make video\u2026");
  if (button("video", Rect{L + 274, T + 88, L + 444, T + 112}, video, colour::BUTTON, tc))
    action = Action::of(Action::Kind::MakeVideo);
  if (action) g.act(*action);

  // The timeline.
  const float x1 = L + 456, x2 = a.R - 356, top = T + 88, bottom = T + 134;
  fill(Rect{x1, top, x2, bottom}, colour::PANEL, 4.0f);
  // `w` is the inner width after 4 px of padding on each side, and `left` is the inner start.
  // Activity bars and markers are placed within this span.
  const float w = (x2 - x1) - 8, left = x1 + 4;
  // With no file, a centred hint is drawn and the function returns, so no times, markers or
  // seeking happen.
  if (!file) {
    const Rect bar{x1, top, x2, bottom};
    const std::string_view text =
        "no file: File at the top (or the key o) chooses one; how much it plays shows here along "
        "its length, and a click sets where to play from";
    const float tw = width(text, Font{Family::Proportional, 12.0f});
    text_clipped(bar.cx() - tw * 0.5f, bar.cy(), bar, text, Font{Family::Proportional, 12.0f},
                 colour::DIM);
    return;
  }
  // `e` floors the length at 0.001 s, so `at()` never divides by zero for an empty or zero-length
  // file.
  const double e = file->length > 0.001 ? file->length : 0.001;
  // The live transport position is used while a transport exists. Otherwise the marker shows the
  // start point, or 0 when there is none.
  const double position = file->transport ? file->transport->position() : file->start_point.value_or(0.0);
  const float ty = T + 124;
  // `text_left` returns the drawn width, which places the start-point text 12 px after the time
  // text.
  const float tw = text_left(L + 2, ty, min_sec(position) + " / " + min_sec(e),
                             Font{Family::Mono, 12.5f}, colour::TEXT);
  text_left(L + 2 + tw + 12, ty,
            file->start_point ? "start point " + min_sec(*file->start_point) : std::string("no start point"),
            Font{Family::Proportional, 12.0f}, colour::DIM);
  // Activity.
  if (w >= 3) {
    // Each bar takes a 3-px column: 2 px filled and 1 px gap. For example, w=300 gives 100 bars.
    // When w is under 3, no bars are drawn.
    const auto n = static_cast<std::size_t>(std::floor(w / 3));
    const std::size_t P = file->profile.size();
    // M starts at 1e-9 rather than 0, so an all-zero or empty profile gives f=0 instead of a
    // division by zero.
    float M = 1e-9f;
    for (float v : file->profile) M = std::max(M, v);
    for (std::size_t i = 0; i < n; ++i) {
      // Bucket i covers profile[i*P/n, (i+1)*P/n) and always holds at least one sample. For
      // example, with P=50 and n=100, bucket 3 is [1,2). With P=0, `to` clamps to 0, the bucket is
      // empty, and no bar is drawn.
      const std::size_t from = i * P / n;
      const std::size_t to = std::min(P, std::max((i + 1) * P / n, from + 1));
      float m = 0;
      for (std::size_t k = from; k < to; ++k) m = std::max(m, file->profile[k]);
      const float f = m / M;
      if (f > 0) {
        const float x = left + 3.0f * static_cast<float>(i);
        // The square root lifts quiet parts so they stay visible. Heights run from 2 px up to the
        // panel height minus 8 px of padding.
        const float h = std::max(std::sqrt(f) * ((bottom - top) - 8), 2.0f);
        fill(Rect{x, bottom - 4 - h, x + 2, bottom - 4}, colour::BLUE);
      }
    }
  }
  // Maps seconds to an x inside the inner span, clamped, so a position past the end sits at the
  // right edge.
  const auto at = [&](double seconds) {
    return left + static_cast<float>(std::clamp(seconds / e, 0.0, 1.0)) * w;
  };
  if (file->start_point) {
    const float x = at(*file->start_point);
    line(x, top, x, bottom, colour::ACCENT, 2);
  }
  // The playhead is drawn after the start marker, so it lies on top when they meet.
  const float px = at(position);
  line(px, top, px, bottom, colour::WHITE, 2);
  const Hit h = sense("timeline", Rect{x1, top, x2, bottom}, true);
  const auto p = pointer();
  // While the timeline is held, the start point is set on every frame, so dragging scrubs
  // continuously. Nothing happens when the pointer is inactive or the span has no width.
  if (h.held && p && g.pointer_active && w > 0) {
    // Clicks left of the inner span give 0 and clicks right of it give the full length. `start`
    // uses the real length, so a zero-length file always seeks to 0.
    const double share = std::clamp(static_cast<double>((p->x - left) / w), 0.0, 1.0);
    const double start = file->length * share;
    // The start point, and the transport seeks there.
    app.set_origin(true, start);
  }
}

// The Files button width is measured once and cached in `g.buttons_width`, where 0 means not yet
// measured. It is the widest label over every FILE_LEVELS entry with both ring-out and fade-out,
// plus 22 px, so the button keeps its size when the setting changes.
void buttons(Gui& g, const Rect& r) {
  App& app = *g.app;
  const Font font{Family::Proportional, 13.0f};
  if (g.buttons_width == 0.0f) {
    float widest = 0;
    for (const auto& c : fretverra_core::loudness::FILE_LEVELS)
      for (bool ring : {false, true}) widest = std::max(widest, width(files_label(c.level, ring), font));
    g.buttons_width = widest + 22;
  }
  // When there is no player or no stats, the state is read as 0.
  const std::uint8_t state = app.player && app.player->stats ? app.player->stats->recorder_state.load() : 0;
  std::string record = "\u25CF Record";
  ImU32 record_fill = colour::BUTTON;
  if (state == player::RECORDER_ARMED) {
    record = "\u25CF ARMED: play";
    record_fill = colour::DARK_RED;
  } else if (state == player::RECORDER_RECORDING) {
    const double rate = app.player->rate;
    // The take length in samples divided by the rate gives seconds. A rate of 0 shows 0 instead of
    // dividing.
    const double secs = rate > 0 ? static_cast<double>(app.player->stats->take_length.load()) / rate : 0.0;
    record = "\u25CF REC " + min_sec(secs) + " (stop)";
    record_fill = colour::ALARM;
  }
  // The Record width is measured from a worst-case timer string, so the button does not grow as
  // the take gets longer.
  const float record_width = width("\u25CF REC 60:00.0 (stop)", font) + 22;
  // A `width` of 0 means the button is sized from its label plus 26 px. `standalone_only` entries
  // are hidden in host mode.
  struct Entry {
    Action::Kind kind;
    std::string label;
    float width;
    ImU32 fill;
    bool standalone_only;
  };
  using K = Action::Kind;
  const Entry entries[] = {
      {K::SavePreset, "Save preset\u2026", 0, colour::BUTTON, false},
      {K::DeletePreset, "Delete preset", 0, colour::BUTTON, false},
      {K::CompareWith, "Compare\u2026", 0, colour::BUTTON, false},
      {K::OpenMidi, "Open MIDI\u2026", 0, colour::BUTTON, true},
      {K::Record, record, record_width, record_fill, true},
      {K::Files, files_label(app.rec.file_level, app.rec.ring_out), g.buttons_width, colour::BUTTON, true},
      {K::AllNotesOff, "All notes off", 0, colour::BUTTON, false},
      {K::Vary, "Vary", 0, colour::BUTTON, false},
      {K::Randomize, "Randomize", 0, colour::BUTTON, false},
      {K::Undo, "Undo", 0, colour::BUTTON, false},
      {K::ResetSlider, "Reset slider", 0, colour::BUTTON, false},
      {K::ResetSound, "Reset sound", 0, colour::BUTTON, false},
      {K::ResetAll, "Reset all", 0, colour::BUTTON, false},
      {K::Help, "Help", 0, colour::BUTTON, false},
      {K::Quit, "Quit", 0, colour::BUTTON, true},
  };
  // In host mode, Open MIDI, Record, Files and Quit are skipped.
  const bool host = app.mode == player::OutputMode::Host;
  std::optional<Action> action;
  float x = r.left;
  int n = 0;
  for (const Entry& e : entries) {
    if (host && e.standalone_only) continue;
    const float w = e.width > 0 ? e.width : width(e.label, font) + 26;
    // Widget keys count only the buttons actually drawn, so in host mode a key belongs to a
    // different entry than in standalone mode.
    if (button(WidgetKey("row", n), Rect{x, r.top, x + w, r.bottom}, e.label, e.fill, colour::TEXT))
      action = Action::of(e.kind);
    x += w + 6;
    ++n;
  }
  if (action) g.act(*action);
}

// Draws a "Settings" label, then three segments with values 1 to 3. The one equal to `app.sliders`
// is shown as chosen. Each segment shows its tip on hover and dispatches `Action::sliders` on
// click.
void sliders_switch(Gui& g, const Rect& r) {
  App& app = *g.app;
  const float cy = r.cy();
  const float tw = text_left(r.left, cy, "Settings", Font{Family::Proportional, 12.5f}, colour::DIM);
  struct Segment {
    const char* label;
    std::uint8_t value;
    const char* tip;
  };
  static constexpr Segment SEGMENTS[] = {
      {"Hidden", 1,
       "Hidden: the top bar, the slots, the lists and the keyboard, no settings panels (F2 steps through)"},
      {"Mix & touch", 2,
       "Mix & touch: the bottom row too: reverb and output, your keyboard's velocity curve, EQ and touch (F2 steps through)"},
      {"All", 3, "All: every setting, with the strings and body row and the amplifier row (F2 steps through)"},
  };
  const Font strong{Family::Strong, 13.0f}, plain{Family::Proportional, 13.0f};
  const float start = r.left + tw + 8;
  // Natural widths are measured in the strong font, which only the chosen segment uses, so any
  // segment's label fits when it becomes chosen.
  float natural[3], total = 0;
  for (int i = 0; i < 3; ++i) {
    natural[i] = width(SEGMENTS[i].label, strong) + 18;
    total += natural[i];
  }
  // Spare width is shared equally among the three segments. When the row is too narrow, spare is 0
  // and the segments run past `r.right`.
  const float spare = std::max(0.0f, r.right - start - total);
  std::optional<Action> action;
  float x = start;
  for (int i = 0; i < 3; ++i) {
    const Segment& s = SEGMENTS[i];
    // Subtracting 2 px and then advancing by w+2 leaves a 2-px gap between segments.
    const float w = natural[i] + spare / 3 - 2;
    const Rect seg{x, r.top, x + w, r.bottom};
    const Hit h = sense(WidgetKey("sliders", i), seg);
    if (h.hovered) ImGui::SetTooltip("%s", s.tip);
    const bool chosen = app.sliders == s.value;
    fill(seg, chosen ? rgb(70, 84, 112) : h.hovered ? colour::HOVERED : colour::BUTTON, 4.0f);
    text_centre(seg.cx(), seg.cy() - 1, s.label, chosen ? strong : plain,
                chosen ? colour::TEXT : colour::DIM);
    // Clicking the segment that is already chosen produces no action.
    if (h.clicked && !chosen) action = Action::sliders(s.value);
    x += w + 2;
  }
  if (action) g.act(*action);
}

}  // namespace fretverra::live::gui::screen
