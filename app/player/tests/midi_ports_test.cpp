/*
 * Checks how a port is picked from a list of names, what text reports a missing port, which byte
 * messages count as sendable, how a send to a full output is retried, and what a ledger of sent
 * messages turns off on reset. Each test feeds fixed inputs and compares the results with expected
 * values.
 */
#include "app/player/midi_ports.h"

#include <gtest/gtest.h>

namespace fretverra::midiout {
namespace {

TEST(MidiPorts, ChoosesExactNameFirstThenPartOfAName) {
  const std::vector<std::string> names = {"Midi Through Port-0", "Synth 2", "synth", "USB Keys"};
  struct Case {
    const char* wanted;
    std::optional<std::size_t> chosen;
  };
  // An empty wish picks the first port. An exact name wins over a partial one: "SYNTH" matches
  // "synth" (index 2) without regard to case, while "syn" only matches part of a name and so takes
  // the first that contains it, "Synth 2" (index 1). "piano" matches nothing.
  const Case cases[] = {{"", 0},        {"keys", 3}, {"uSb kE", 3},  {"SYNTH", 2},
                        {"synth 2", 1}, {"syn", 1},  {"through", 0}, {"piano", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted);
    EXPECT_EQ(choose_port(names, c.wanted), c.chosen);
  }
  EXPECT_EQ(choose_port({}, ""), std::nullopt);
  // An input is found by part of its name only.
  EXPECT_EQ(player::choose_input({"Synth 2", "synth"}, "SYNTH"), 0u);
  EXPECT_EQ(player::choose_input({"a"}, "b"), std::nullopt);
}

TEST(MidiPorts, SaysWhichPortsThereAre) {
  EXPECT_EQ(no_output_text("piano", {"Synth 2", "synth"}),
            "no MIDI output port matching 'piano' (there are: Synth 2, synth)");
  EXPECT_EQ(no_output_text("piano", {}),
            "no MIDI output port matching 'piano' (this machine has none)");
  EXPECT_EQ(player::no_input_text("keys"), "no MIDI input matching 'keys'");
}

TEST(MidiPorts, TakesUpToThreeBytesOrAWholeSysex) {
  const std::vector<uint8_t> long_sysex(300, 0x11);
  std::vector<uint8_t> sysex = long_sysex;
  sysex.front() = 0xF0;
  sysex.back() = 0xF7;
  // Empty is refused and one to three bytes pass, but four plain bytes do not. A message from 0xF0
  // to 0xF7 passes at any length shown, here 5 and 300 bytes.
  EXPECT_FALSE(sendable({}));
  EXPECT_TRUE(sendable(std::vector<uint8_t>{0xFE}));
  EXPECT_TRUE(sendable(std::vector<uint8_t>{0xC0, 1}));
  EXPECT_TRUE(sendable(std::vector<uint8_t>{0x90, 60, 1}));
  EXPECT_FALSE(sendable(std::vector<uint8_t>{0x90, 60, 1, 2}));
  EXPECT_TRUE(sendable(sysex));
  EXPECT_TRUE(sendable(std::vector<uint8_t>{0xF0, 1, 2, 3, 0xF7}));
}

TEST(MidiPorts, RetriesAFullOutputTenTimesThenGivesUp) {
  int tries = 0;
  std::chrono::milliseconds slept{0};
  const auto sleep = [&](std::chrono::milliseconds d) { slept += d; };
  // Eleven tries are one first try plus ten retries, with 1 ms slept before each retry (10 ms in
  // all). Three Full answers then Sent sleep 3 ms. Failed stops after the first try.
  EXPECT_FALSE(send_retrying([&] { return ++tries, Attempt::Full; }, sleep));
  EXPECT_EQ(tries, 11);
  EXPECT_EQ(slept, std::chrono::milliseconds(10));

  tries = 0;
  slept = {};
  EXPECT_TRUE(send_retrying([&] { return ++tries < 4 ? Attempt::Full : Attempt::Sent; }, sleep));
  EXPECT_EQ(slept, std::chrono::milliseconds(3));

  tries = 0;
  EXPECT_FALSE(send_retrying([&] { return ++tries, Attempt::Failed; }, sleep));
  EXPECT_EQ(tries, 1);
}

TEST(MidiPorts, ResetTurnsOffWhatWasLeftOnThenThePedals) {
  NoteLedger ledger;
  // Still sounding at the end are 64 on channel 2 and 60 on channel 0. 61 gets a note-off and 70 a
  // velocity-0 note-on. 40 is cleared by controller 123 on channel 5. The 0x90 inside the sysex is
  // not taken as a note.
  const std::vector<std::vector<uint8_t>> sent = {
      {0x92, 64, 90}, {0x90, 60, 80}, {0x90, 61, 80}, {0x80, 61, 0},     {0x93, 70, 1},
      {0x93, 70, 0},  {0x95, 40, 1},  {0xB5, 123, 0}, {0xF0, 0x90, 0xF7}};
  for (const auto& m : sent) ledger.sent(m);
  // The leftover note-offs come out in channel order, so 60 on channel 0 comes before 64 on
  // channel 2 although 64 was sent first. After them, each of the 16 channels gets controller 64
  // at 0 and then controller 123, which makes 2 + 32 messages.
  const auto reset = ledger.reset();
  ASSERT_EQ(reset.size(), 2u + 32u);
  EXPECT_EQ(reset[0], (Message{0x80, 60, 0}));
  EXPECT_EQ(reset[1], (Message{0x82, 64, 0}));
  for (uint8_t ch = 0; ch < 16; ++ch) {
    EXPECT_EQ(reset[2 + 2 * ch], (Message{static_cast<uint8_t>(0xB0 | ch), 64, 0}));
    EXPECT_EQ(reset[3 + 2 * ch], (Message{static_cast<uint8_t>(0xB0 | ch), 123, 0}));
  }
}

}  // namespace
}  // namespace fretverra::midiout
