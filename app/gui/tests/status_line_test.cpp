// The status line beside the take row: a message too long for its box ends in an ellipsis
// before the Rec button, and shows whole, on the screen, while the pointer is on it; a file or
// a take played to its end no longer reads as playing.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/gui/tests/screen_fixture.h"
#include "testing/smf_builder.h"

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

// Frames (the application's update runs in each) until the status line painted holds `want`.
bool frames_until(const PaintRecord& texts, const std::function<void()>& frame,
                  const std::string& want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    frame();
    if (texts.find(want)) return true;
  }
  return false;
}

TEST_F(Screen, PlayedToTheEndNoLongerSaysPlaying) {
  // A file of one note a minute long: it plays until the test, having seen that, moves it to
  // its end; it then has finished.
  const std::filesystem::path song = t_ / "long.mid";
  verra::testing::TrackBuilder track;
  track.note_on(0, 0, 40, 100).note_off(960 * 60, 0, 40).end();
  const auto bytes = verra::testing::SmfBuilder(0, 1, 480).track(track).bytes();
  std::ofstream(song, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  app().load_file(song, true);
  still();
  EXPECT_NE(texts.find("Playing long.mid."), nullptr);
  app().jump_file(60.0);
  EXPECT_TRUE(frames_until(texts, [this] { still(); }, "The file has finished."));
  EXPECT_EQ(texts.containing("Playing"), nullptr);

  // The keyboard's take of one key, played round and round until the test has seen it playing,
  // then once more to its end.
  app().take_record();
  app().hold_key_at(true, 60, 90);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // held for a moment
  app().hold_key_at(false, 0, 0);
  app().take_record();
  app().keyboard.take_loop->store(true);
  app().take_play();
  still();
  EXPECT_NE(texts.containing("Playing 1 note, "), nullptr);
  app().keyboard.take_loop->store(false);
  EXPECT_TRUE(frames_until(texts, [this] { still(); }, "The keyboard's take has finished."));
  EXPECT_EQ(texts.containing("Playing"), nullptr);
}

}  // namespace
}  // namespace fretverra::live::gui::testing
