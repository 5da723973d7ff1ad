/*
 * Keeps one per-thread pointer to the active PaintRecord. record_paint sets or clears it.
 * paint_text draws through the current window's draw list and, only while a record is set,
 * measures the text and appends it through note_text. find and containing scan the texts in
 * painting order, so the first match is the earliest painted.
 */
#include "app/gui/paint_record.h"

#include <cfloat>

namespace fretverra::live::gui {
namespace {
thread_local PaintRecord* recording = nullptr;
}  // namespace

const PaintedText* PaintRecord::find(std::string_view text) const {
  for (const auto& t : texts)
    if (t.text == text) return &t;
  return nullptr;
}

const PaintedText* PaintRecord::containing(std::string_view part) const {
  for (const auto& t : texts)
    if (t.text.find(part) != std::string::npos) return &t;
  return nullptr;
}

void record_paint(PaintRecord* record) {
  recording = record;
  if (record) record->texts.clear();
}

void note_text(std::string_view text, ImVec2 at, ImVec2 size, Font font, ImU32 colour) {
  // Empty texts are never kept, the same as paint_text, which draws nothing for them.
  if (!recording || text.empty()) return;
  recording->texts.push_back(
      PaintedText{std::string(text), at.x, at.y, at.x + size.x, at.y + size.y, font.family, font.size, colour});
}

void paint_text(ImVec2 at, std::string_view text, Font font, ImU32 colour, const ImVec4* clip) {
  if (text.empty()) return;
  ImFont* f = face(font.family);
  ImGui::GetWindowDrawList()->AddText(f, font.size, at, ImGui::GetColorU32(colour), text.data(),
                                      text.data() + text.size(), 0.0f, clip);
  if (recording) {
    const ImVec2 size =
        f->CalcTextSizeA(font.size, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    note_text(text, at, size, font, colour);
  }
}

}  // namespace fretverra::live::gui
