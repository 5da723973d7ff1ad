/*
 * Checks the lines `details_text` writes from `DetailsFacts`. `facts()` gives a baseline, and each
 * test changes fields to show which lines are added, changed or dropped. The last test checks that
 * `switch_on` accepts only the exact value "1".
 */
#include "app/core/details.h"

#include <cstdlib>

#include <gtest/gtest.h>

namespace fretverra::live {
namespace {

// A delay of 0.02 s at 48000 Hz is 960 frames and prints as "20 ms".
DetailsFacts facts() {
  DetailsFacts f;
  f.product = "LowVerra";
  f.system = "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64";
  f.mode = player::OutputMode::Shared;
  f.output_name = "Built-in Audio Analog Stereo";
  f.rate = 48000.0;
  f.delay = 0.02;
  f.delay_frames = 960;
  f.preset_id = "Session Electric Bass";
  f.dynamics = "18 dB";
  f.underruns = 7;
  f.late_events = 1;
  return f;
}

// Unset MIDI input and OSC port print "none" and "off", and one slot in use gives "1 of 4".
TEST(Details, JustStarted) {
  EXPECT_EQ(details_text(facts()),
            "LowVerra 1.1.0 (build 385b538)\n"
            "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64\n"
            "Standalone\n"
            "Output: Shared, Built-in Audio Analog Stereo, 48000 Hz\n"
            "Delay: 20 ms\n"
            "MIDI in: none\n"
            "OSC: off\n"
            "Preset: Session Electric Bass\n"
            "Layers on: 1 of 4\n"
            "Dynamic range: 18 dB\n"
            "Since start: 7 dropouts, 1 late notes");
}

TEST(Details, EverythingOn) {
  DetailsFacts f = facts();
  // A device period of 1056 / 48000 = 22 ms, and delay_frames of 1536 / 48000 = 32 ms. Frames
  // beyond the delay add the "played at" clause.
  f.device_period = 1056;
  f.delay_frames = 1536;
  f.midi_in = "Keystation 49";
  f.osc_port = 9314;
  // Unsaved adds " *" after the preset. A reset mark of 5 against 7 underruns gives 2 dropouts
  // since the reset.
  f.unsaved = true;
  f.slots_in_use = 2;
  f.reset_mark = 5;
  f.no_keys = true;
  f.no_redraw = true;
  f.recent = {"line one", "line two"};
  EXPECT_EQ(details_text(f),
            "LowVerra 1.1.0 (build 385b538)\n"
            "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64\n"
            "Standalone\n"
            "Output: Shared, Built-in Audio Analog Stereo, 48000 Hz\n"
            "Delay: 20 ms, played at 32 ms (the sound device takes 22 ms at a go)\n"
            "MIDI in: Keystation 49\n"
            "OSC: port 9314\n"
            "Preset: Session Electric Bass *\n"
            "Layers on: 2 of 4\n"
            "Dynamic range: 18 dB\n"
            "Since start: 7 dropouts, 1 late notes\n"
            "Since the count was set back to 0: 2 dropouts\n"
            "Test switches on: FRETVERRA_TEST_NO_KEYS, FRETVERRA_TEST_NO_REDRAW\n"
            "The last 2 seconds, second by second (the sound's time; each part's share of a core):\n"
            "line one\n"
            "line two");
}

TEST(Details, InAHost) {
  DetailsFacts f = facts();
  f.mode = player::OutputMode::Host;
  f.rate = 44100.0;
  // The host mode drops the output, delay, MIDI and OSC lines. A mark above the count prints 0,
  // not a negative number.
  f.reset_mark = 9;  // more than the count: 0
  f.no_redraw = true;
  EXPECT_EQ(details_text(f),
            "LowVerra 1.1.0 (build 385b538)\n"
            "Debian GNU/Linux 12 (bookworm), kernel 6.1.0-18-amd64\n"
            "Plugin (VST3) in a host that did not give its name, 44100 Hz\n"
            "Preset: Session Electric Bass\n"
            "Layers on: 1 of 4\n"
            "Dynamic range: 18 dB\n"
            "Since start: 7 dropouts, 1 late notes\n"
            "Since the count was set back to 0: 0 dropouts\n"
            "Test switches on: FRETVERRA_TEST_NO_REDRAW");
  // A named host replaces the no-name wording.
  f.host = "Bitwig Studio 5.1";
  EXPECT_NE(details_text(f).find("\nPlugin (VST3) in Bitwig Studio 5.1\n"), std::string::npos);
}

TEST(Details, OnlyTheOneCharacterOneSwitchesOn) {
  // Only exactly "1" counts: a trailing space, "11", "0", empty text and words are all off.
  for (const char* v : {"yes", "1 ", "0", "", "11"}) {
    ::setenv("FRETVERRA_TEST_NO_KEYS", v, 1);
    EXPECT_FALSE(switch_on("FRETVERRA_TEST_NO_KEYS")) << "'" << v << "'";
  }
  ::setenv("FRETVERRA_TEST_NO_KEYS", "1", 1);
  EXPECT_TRUE(switch_on("FRETVERRA_TEST_NO_KEYS"));
  ::unsetenv("FRETVERRA_TEST_NO_KEYS");
  EXPECT_FALSE(switch_on("FRETVERRA_TEST_NO_KEYS"));
}

}  // namespace
}  // namespace fretverra::live
