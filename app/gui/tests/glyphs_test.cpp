// Every text the GUI shows finds its glyphs in each family of the embedded fonts.
#include <gtest/gtest.h>

#include "app/gui/fonts.h"
#include "app/gui/gui.h"
#include "app/gui/hints.h"
#include "app/gui/tests/headless.h"
#include "base/utf8.h"

namespace fretverra::live::gui {
namespace {

// Fails on any code point that a family lacks, because FindGlyphNoFallback returns null there
// instead of a substitute glyph. The texts are the fixed strings below plus every hint text. All
// three families are checked against the same list.
TEST(Glyphs, EveryGuiTextInEveryFamily) {
  testing::Headless h;
  std::vector<std::string> texts = {
      "There are unsaved changes. Exit without saving?", "Discard and exit",
      "Enter: discard and exit \u00b7 Esc: cancel", "Enter: OK \u00b7 Esc: cancel",
      "Overwrite the preset \u201cx\u201d with the sound you have now?", "Save preset\u2026",
      "\u25cf Record", "\u25cf ARMED: play", "\u25cf REC 1:05.3 (stop)", "Files: -14 LUFS, fade out\u2026",
      "Mix & touch", "Reverb & output", "  \u00b7  * = changed, not saved", "\u25b6 \u25a0 \u25cf",
      "\u2190 \u2191 \u2192 \u2193", "Open MIDI: ScoreVerra songs", "Delete the preset \u201cx\u201d?",
      "0123456789 -+.,:;[]()%", "\u2013 \u2014 \u2018 \u2019 \u00e9\u00e8\u00fc\u00df",
  };
  // Appending every value of hint_table means a new hint that uses a symbol the fonts lack fails
  // here.
  for (const auto& [k, v] : hint_table()) texts.push_back(v);
  for (Family f : {Family::Proportional, Family::Strong, Family::Mono}) {
    ImFont* font = face(f);
    for (const auto& t : texts) {
      for (char32_t c : verra::utf8_chars(t)) {
        // The message gives the code point in hex, the family's enum value as a number and the
        // whole text it came from.
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
            << "U+" << std::hex << static_cast<unsigned>(c) << " in family " << static_cast<int>(f)
            << " for: " << t;
      }
    }
  }
}

}  // namespace
}  // namespace fretverra::live::gui
