/*
 * Checks the hand's side of talking to the composer and running a job. reply sends one OSC message
 * to /kv/video holding a status word, a number and a file name. hex_colour accepts only "#RRGGBB".
 * A Running job announces "started", hands back one result through its results queue and then
 * closes it. Dropping an unfinished job makes it send "cancelled".
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "app/osc/codec.h"
#include "app/video/hand/hex_colour.h"
#include "app/video/hand/reply.h"
#include "app/video/hand/running.h"
#include "testing/udp.h"

namespace fretverra::video::hand {
namespace {

// A loopback socket standing in for the composer.
struct Composer {
  // The composer's socket listens on loopback; address points replies at its port.
  verra::testing::Udp udp;
  osc::PeerAddress address = osc::PeerAddress::loopback(udp.port);
  // What came within `wait_ms` (by default long enough for what was sent to arrive on a busy
  // machine).
  std::vector<osc::Message> receive(int wait_ms = 60000) {
    std::vector<osc::Message> out;
    // Decodes one received datagram into messages; an empty wait yields an empty list.
    osc::element(udp.receive(wait_ms), std::nullopt, out);
    return out;
  }
};

TEST(HandReply, OneMessageWithTheNumbersBitsSigned) {
  Composer composer;
  // 4,294,967,295 has all 32 bits set, so sent as an OSC int it reads back as -1: the bits are
  // kept, not clamped.
  reply(composer.address, "done", 4'294'967'295u, "a.mp4");
  const auto got = composer.receive();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].address, "/kv/video");
  EXPECT_EQ(got[0].args, (std::vector<osc::Arg>{osc::Arg::Str("done"), osc::Arg::Int(-1),
                                                osc::Arg::Str("a.mp4")}));
  // With no address reply sends nothing; the short 100 ms wait shows that no packet arrived.
  reply(std::nullopt, "done", 0, "");  // nothing to send to, nothing sent
  EXPECT_TRUE(composer.receive(100).empty());
}

TEST(HexColour, SevenCharactersOnly) {
  EXPECT_EQ(hex_colour("#FF8800"), (draw::Colour{255, 136, 0}));
  EXPECT_EQ(hex_colour("#ff8800"), hex_colour("#FF8800"));
  // Rejected in turn: no '#', six and eight digits, non-hex digits, empty, a lone '#', and a
  // leading space.
  for (const char* bad : {"ff8800", "#ff880", "#ff88000", "#gg8800", "", "#", " #ff8800"}) {
    EXPECT_FALSE(hex_colour(bad)) << bad;
  }
}

TEST(Running, StartsTellsAndAnswersOnce) {
  Composer composer;
  make::Job job;
  // A path that cannot exist makes the job fail quickly with a read error instead of encoding
  // anything.
  job.midi = "/nonexistent/song.mid";
  auto running = Running::start(std::move(job), composer.address);
  auto started = composer.receive();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].args[0], osc::Arg::Str("started"));
  // No time estimate exists until work has been measured.
  EXPECT_EQ(running->progress->seconds_left.load(), make::Progress::NO_ESTIMATE);
  std::optional<verra::Result<make::Made>> got;
  bool closed = false;
  const auto by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls the results queue every 5 ms for up to 60 s, since the job runs on its own thread.
  while (!got && std::chrono::steady_clock::now() < by) {
    got = running->results->try_take(closed);
    if (!got) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(got);
  ASSERT_FALSE(*got);
  EXPECT_EQ(got->error(), "The MIDI file couldn't be read (No such file or directory).");
  // A job yields exactly one result; the next try_take returns nothing and sets closed.
  EXPECT_FALSE(running->results->try_take(closed));
  EXPECT_TRUE(closed);
  // Marking the job finished before dropping it keeps its destructor from sending anything.
  running->finished = true;
  running.reset();  // a finished job says nothing more
  EXPECT_TRUE(composer.receive(100).empty());

  // Dropped unfinished: cancelled, waited for, and the composer told.
  make::Job other;
  other.midi = "/nonexistent/other.mid";
  auto dropped = Running::start(std::move(other), composer.address);
  ASSERT_EQ(composer.receive().size(), 1u);
  // Dropping a job that is not marked finished cancels and waits for it, then sends one
  // "cancelled" message.
  dropped.reset();
  auto cancelled = composer.receive();
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_EQ(cancelled[0].args[0], osc::Arg::Str("cancelled"));
}

}  // namespace
}  // namespace fretverra::video::hand
