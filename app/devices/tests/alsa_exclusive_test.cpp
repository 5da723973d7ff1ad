#include "app/devices/alsa_exclusive.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <memory>
#include <vector>

#include "app/player/output.h"

namespace fretverra::wasapi {
namespace {

const Card NULL_CARD{"null", "", "Null"};

TEST(AlsaExclusive, ErrorSentences) {
  EXPECT_EQ(system_error(-EBUSY), "Device or resource busy (16)");
  struct Case {
    int err;
    const char* text;
  };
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
  if (card) GTEST_SKIP() << "this machine has a sound card: " << card->name;
  EXPECT_EQ(card.error(), "no audio output device");
  verra::Result<Stream> s = open(Card{"hw:97,0", "hw:97", "Card 97"}, 48000);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("Card 97: exclusive mode failed (", 0), 0u) << s.error();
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
  std::vector<uint8_t> bytes(s->buffer_frames * frame_bytes(s->kind), 0);
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(pcm.wait(500), Pcm::Io::Ok);
    ASSERT_EQ(pcm.write(bytes, s->buffer_frames), Pcm::Io::Ok);
  }
  EXPECT_TRUE(pcm.recover());
  verra::Result<double> r = rate(NULL_CARD, 44100.0);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 44100.0);
}

}  // namespace
}  // namespace fretverra::wasapi
