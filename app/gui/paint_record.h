// A test hook: while a record is switched on, every text the screens paint is kept with its
// rectangle, family, size and colour, so that tests can read what a frame showed without
// looking at pixels.
#pragma once

#include <imgui.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/gui/fonts.h"

namespace fretverra::live::gui {

// One painted text: where its glyphs went (points), in which face and size, in which colour
// (as asked for, before a disabled scope fades it).
struct PaintedText {
  std::string text;
  float left = 0, top = 0, right = 0, bottom = 0;
  Family family = Family::Proportional;
  float size = 0;
  ImU32 colour = 0;
};

// The texts painted while it is switched on.
struct PaintRecord {
  std::vector<PaintedText> texts;

  // The first text equal to `text`, or none.
  const PaintedText* find(std::string_view text) const;
  // The first text that holds `part`, or none.
  const PaintedText* containing(std::string_view part) const;
};

// Switches recording on into `record` (cleared first), or off with nullptr. One record per
// thread; the screens only paint on one.
void record_paint(PaintRecord* record);
// Notes a painted text when recording is on.
void note_text(std::string_view text, ImVec2 at, ImVec2 size, Font font, ImU32 colour);

// Paints the text with its top-left corner at `at` into the current window's painter (cut to
// `clip` when given) and notes it.
void paint_text(ImVec2 at, std::string_view text, Font font, ImU32 colour,
                const ImVec4* clip = nullptr);

}  // namespace fretverra::live::gui
