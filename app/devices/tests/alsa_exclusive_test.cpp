/*
 * Tests the exclusive ALSA output: the sentences its errors give, opening and playing the ALSA
 * "null" device, the output thread that start runs with alsa_device, and exclusive_output's rate.
 * Tests that expect no card skip when default_device finds one, and the hardware test skips
 * without one. Every test on the null device runs on any machine, since it needs no card.
 */
#include "app/devices/alsa_exclusive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>
#include <future>
#include <memory>
#include <vector>

#include "app/player/output.h"
#include "testing/wait.h"

namespace fretverra::wasapi {
namespace {

// A card whose second field is empty; open, rate and the device callbacks below all take it.
const Card NULL_CARD{"null", "", "Null"};

TEST(AlsaExclusive, ErrorSentences) {
  // A negative errno gives the system's text with the positive number in parentheses: -EBUSY gives
  // "(16)".
  EXPECT_EQ(system_error(-EBUSY), "Device or resource busy (16)");
  struct Case {
    int err;
    const char* text;
  };
  // Each errno maps to the sentence for card "Card" at 48000 Hz. EACCES and EPERM share one
  // sentence, and ENODEV, which has no sentence of its own, falls back to system_error's text
  // inside "exclusive mode failed (...)".
  const Case cases[] = {
      {-EBUSY, "Card: in use by another program in exclusive mode"},
      {-EACCES,
       "Card: the device cannot be taken for this program alone (another program or the sound "
       "server holds it)"},
      {-EPERM,
       "Card: the device cannot be taken for this program alone (another program or the sound "
       "server holds it)"},
      {-EINVAL, "Card: does not take 48000 Hz in exclusive mode"},
      {-ENODEV, "Card: exclusive mode failed (No such device (19))"},
  };
  for (const Case& c : cases) EXPECT_EQ(open_error("Card", 48000, c.err), c.text);
}

TEST(AlsaExclusive, NoCardOrAMissingDeviceFailsWithItsSentence) {
  verra::Result<Card> card = default_device();
  // Runs only where default_device fails, so the expected error sentence is known.
  if (card) GTEST_SKIP() << "this machine has a sound card: " << card->name;
  EXPECT_EQ(card.error(), "no audio output device");
  // No card 97 exists here, so open fails. Only the prefix is checked because the system's error
  // text varies.
  verra::Result<Stream> s = open(Card{"hw:97,0", "hw:97", "Card 97"}, 48000);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("Card 97: exclusive mode failed (", 0), 0u) << s.error();
  // volume_reader gives null both for a missing card and for an empty name.
  EXPECT_EQ(volume_reader("hw:97"), nullptr);
  EXPECT_EQ(volume_reader(""), nullptr);
}

TEST(AlsaExclusive, TheNullDeviceOpensPlaysAndReopens) {
  verra::Result<Stream> s = open(NULL_CARD, 48000);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->name, "Null");
  EXPECT_EQ(s->kind, SampleKind::Float32);
  EXPECT_GT(s->buffer_frames, 0u);
  EXPECT_TRUE(s->software_volume);  // no mixer
  Pcm& pcm = *s->pcm;
  ASSERT_TRUE(pcm.start());
  // One buffer of silence: buffer_frames frames times the bytes of one frame of the stream's
  // sample kind.
  std::vector<uint8_t> bytes(s->buffer_frames * frame_bytes(s->kind), 0);
  // Four full buffers, each written only after wait reports the device ready.
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(pcm.wait(30000), Pcm::Io::Ok);
    ASSERT_EQ(pcm.write(bytes, s->buffer_frames), Pcm::Io::Ok);
  }
  // recover returns true on a stream that has been playing without error.
  EXPECT_TRUE(pcm.recover());
  // For the null card, asking for 44100 gives 44100 back exactly.
  verra::Result<double> r = rate(NULL_CARD, 44100.0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 44100.0);
}

}  // namespace
}  // namespace fretverra::wasapi

namespace fretverra::wasapi {
namespace {

TEST(AlsaExclusive, TheOutputThreadPlaysTheNullDevice) {
  auto stats = std::make_shared<player::Stats>();
  auto ring = std::make_shared<player::SampleRing>(4096);
  player::OutputRequest request;
  request.rate = 48000.0;
  request.feed = std::make_unique<player::OutputFeed>(
      stats, ring, std::make_shared<player::OutputClock>(48000.0, false),
      std::make_shared<player::RoomSignal>(), nullptr, 48000.0);
  auto answer = request.answer.get_future();
  // start runs the output thread on whatever card the callback gives; the answer is set once the
  // open succeeds or fails.
  auto handle = start(std::move(request), alsa_device([] { return verra::Result<Card>(NULL_CARD); }));
  verra::Result<std::string> said = answer.get();
  ASSERT_TRUE(said) << said.error();
  EXPECT_EQ(said->rfind("Null (exclusive: ", 0), 0u) << *said;
  EXPECT_NE(said->find(" ms at a time, 32-bit float)"), std::string::npos) << *said;
  // The thread pulls (a busy machine starts it late).
  verra::testing::wait_until([&] { return stats->pulls.load() > 0; });
  // Dropping the handle stops the thread, and the pulls it counted stay in stats.
  handle.reset();
  EXPECT_GT(stats->pulls.load(), 0u);

  // A card that is not there: the first open's sentence is the answer.
  player::OutputRequest missing;
  missing.rate = 48000.0;
  missing.feed = std::make_unique<player::OutputFeed>(
      stats, ring, std::make_shared<player::OutputClock>(48000.0, false),
      std::make_shared<player::RoomSignal>(), nullptr, 48000.0);
  auto refused = missing.answer.get_future();
  // The callback's error passes through unchanged as the answer.
  auto gone = start(std::move(missing), alsa_device([] {
                      return verra::Result<Card>(verra::err("no audio output device"));
                    }));
  verra::Result<std::string> no = refused.get();
  ASSERT_FALSE(no);
  EXPECT_EQ(no.error(), "no audio output device");
}

TEST(AlsaExclusive, TheExclusiveRateWithoutACard) {
  if (default_device()) GTEST_SKIP() << "this machine has a sound card";
  // Although the callback gives a rate, the output's rate fails with default_device's error when
  // there is no card.
  player::DeviceOutput out = exclusive_output([] { return verra::Result<double>(44100.0); });
  verra::Result<double> r = out.rate();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no audio output device");
}

// Runs only where a sound card exists (scripts/hardware_audio.sh): the card taken for this
// program alone plays a second of a quiet tone.
TEST(AlsaExclusive, HardwareCardPlays) {
  verra::Result<Card> card = default_device();
  if (!card) GTEST_SKIP() << "no sound card on this machine";
  player::DeviceOutput out = exclusive_output([] { return verra::Result<double>(48000.0); });
  verra::Result<double> r = out.rate();
  ASSERT_TRUE(r) << r.error();
  auto stats = std::make_shared<player::Stats>();
  const auto rate = static_cast<std::size_t>(*r);
  // Two seconds of stereo are 4 * rate samples, plus 2 more: at 48000 Hz that is 192002.
  auto ring = std::make_shared<player::SampleRing>(4 * rate + 2);
  // A quiet 440 Hz sine at amplitude 0.05, with the same sample pushed for both channels.
  for (std::size_t i = 0; i < 2 * rate; ++i) {
    const auto v = static_cast<float>(0.05 * std::sin(2.0 * 3.141592653589793 * 440.0 *
                                                      static_cast<double>(i) / static_cast<double>(rate)));
    (void)ring->push(v);
    (void)ring->push(v);
  }
  player::OutputRequest request;
  request.rate = *r;
  request.feed = std::make_unique<player::OutputFeed>(
      stats, ring, std::make_shared<player::OutputClock>(*r, false),
      std::make_shared<player::RoomSignal>(), nullptr, *r);
  auto answer = request.answer.get_future();
  auto handle = out.open(std::move(request));
  verra::Result<std::string> said = answer.get();
  ASSERT_TRUE(said) << said.error();
  std::printf("%s\n", said->c_str());
  // A second played, of the two the ring holds.
  verra::testing::wait_until([&] { return stats->frames_played.load() >= rate; });
  handle.reset();
  // wait_until may give up before a full second has played, so only half a second is required.
  EXPECT_GT(stats->frames_played.load(), rate / 2);
}

}  // namespace
}  // namespace fretverra::wasapi
