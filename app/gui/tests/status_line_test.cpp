// The status line beside the take row: a message too long for its box ends in an ellipsis
// before the Rec button, and shows whole, on the screen, while the pointer is on it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/gui/tests/screen_fixture.h"

namespace fretverra::live::gui::testing {
namespace {

// The texts painted right after `first` (in paint order), joined by spaces, as long as they
// begin `whole`.
std::string joined_after(const PaintRecord& record, const PaintedText& first, const std::string& whole,
                         std::vector<PaintedText>& lines) {
  std::string out;
  bool after = false;
  for (const PaintedText& t : record.texts) {
    if (after) {
      const std::string longer = out + (out.empty() ? "" : " ") + t.text;
      if (whole.rfind(longer, 0) != 0) break;
      out = longer;
      lines.push_back(t);
    }
    if (&t == &first) after = true;
  }
  return out;
}

TEST_F(Screen, ALongMessageIsReadWhole) {
  const std::vector<std::string> messages = {
      "Recorded 2026-03-14_091502_37_notes.flac and its MIDI file in the recordings folder "
      "(0:08.3, 37 notes). -14.0 LUFS, true peak -3.6 dB (+7.4 dB from -21.4 LUFS; limiter up to "
      "2.3 dB, at work 12% of the time) (as loud as it goes with its peaks held to the limiter's "
      "most).",
      "Can't open the user guide: no browser. It's at "
      "/home/someone/Documents/Instruments and sounds/LowVerra 1.0 (unpacked from the download)/"
      "help/index.html",
  };
  for (const std::string& message : messages) {
    app().status = message;
    still();
    const PaintedText* rec = texts.find("\u25CF Rec");
    ASSERT_NE(rec, nullptr);
    // On the row: the message's beginning, ending in an ellipsis before the take buttons.
    const PaintedText* shown = texts.containing(message.substr(0, 20));
    ASSERT_NE(shown, nullptr) << message;
    EXPECT_TRUE(shown->text.ends_with("\u2026")) << shown->text;
    EXPECT_EQ(message.rfind(shown->text.substr(0, shown->text.size() - 3), 0), 0u) << shown->text;
    EXPECT_LT(shown->right, rec->left - 12) << shown->text;
    // The pointer on it: the whole message, in lines that the screen holds.
    const float x = shown->left + 40, y = cy(*shown);
    frame(x, y, false);
    frame(x, y, false);
    shown = texts.containing(message.substr(0, 20));
    ASSERT_NE(shown, nullptr);
    std::vector<PaintedText> lines;
    EXPECT_EQ(joined_after(texts, *shown, message, lines), message);
    EXPECT_GE(lines.size(), 2u);
    for (const PaintedText& line : lines) {
      EXPECT_GE(line.left, 0.0f) << line.text;
      EXPECT_LE(line.right, 1600.0f) << line.text;
      EXPECT_GE(line.top, 0.0f) << line.text;
      EXPECT_LE(line.bottom, 992.0f) << line.text;
    }
  }
  // A message that fits is drawn as it is, with no tooltip.
  app().status = "Took 3 notes, 2.0 s: Play plays it.";
  still();
  const PaintedText plain = text(app().status);
  frame(plain.left + 10, cy(plain), false);
  frame(plain.left + 10, cy(plain), false);
  EXPECT_FALSE(Headless::tooltip_shown());
}

}  // namespace
}  // namespace fretverra::live::gui::testing
