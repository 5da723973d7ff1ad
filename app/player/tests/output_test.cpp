/*
 * Tests OutputFeed, which moves interleaved stereo frames from a sample ring into a device buffer
 * of any channel count, ramps its gain when muted, counts pulls and underruns in Stats, tells the
 * OutputClock how many frames it handed out, and copies what the device got into an optional tap
 * ring. The OutputClock tests check the heard position it estimates between pulls, and that its
 * frames and time are read as one pair while another thread writes them. FeedRig shares one Stats,
 * ring, clock and room signal with the feed under test.
 */
#include "app/player/output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "testing/alloc_hook.h"

namespace fretverra::player {
namespace {

// A feed at 48 kHz over a ring the test fills: frame i holds (i + 1, -(i + 1)).
struct FeedRig {
  std::shared_ptr<Stats> stats = std::make_shared<Stats>();
  // 8192 samples hold 4096 stereo frames.
  std::shared_ptr<SampleRing> ring = std::make_shared<SampleRing>(8192);
  std::shared_ptr<OutputClock> clock = std::make_shared<OutputClock>(48000.0, false);
  std::shared_ptr<RoomSignal> room = std::make_shared<RoomSignal>();
  std::shared_ptr<SampleRing> tap;
  std::unique_ptr<OutputFeed> feed;
  // Frames pushed so far, so values keep rising across fill calls.
  uint64_t filled = 0;

  // Started false stands for the time before the start, when underruns are not counted. The tap
  // exists only when tap_room is above zero, so tapped() needs that.
  explicit FeedRig(bool started = true, std::size_t tap_room = 0) {
    if (tap_room > 0) tap = std::make_shared<SampleRing>(tap_room);
    feed = std::make_unique<OutputFeed>(stats, ring, clock, room, tap, 48000.0);
    stats->started.store(started);
  }
  void fill(std::size_t frames, float level = 0.0f) {
    for (std::size_t i = 0; i < frames; ++i, ++filled) {
      // A level of 0 selects the frame counter, so a constant zero level cannot be filled.
      const float v = level != 0.0f ? level : static_cast<float>(filled + 1);
      ASSERT_TRUE(ring->push(v));
      ASSERT_TRUE(ring->push(-v));
    }
  }
  std::vector<float> pull(std::size_t len, std::size_t channels) {
    // The 99s show any sample the pull left untouched.
    std::vector<float> out(len, 99.0f);
    feed->pull(out, channels);
    return out;
  }
  std::vector<float> tapped() {
    std::vector<float> out;
    while (auto v = tap->pop()) out.push_back(*v);
    return out;
  }
};

TEST(OutputFeed, EmptyRingAndAShortRing) {
  FeedRig rig;
  rig.stats->frames_played.store(1000);
  // 512 samples over two channels are 256 frames. The ring is empty, so all come out as zero and
  // one underrun is listed at frames_played, 1000.
  std::vector<float> out = rig.pull(512, 2);
  for (float v : out) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(rig.stats->underruns.load(), 1u);
  EXPECT_EQ(rig.stats->underrun_positions, std::vector<uint64_t>{1000});

  // 100 frames for a 256-frame pull.
  rig.fill(100);
  const uint64_t p = rig.stats->frames_played.load();
  const uint64_t handed = rig.clock->handed_out();
  // Only 100 frames are delivered (samples 0 to 199), and the rest is zeroed. frames_played moves
  // by the whole 256, but the clock moves only by the 100 delivered, and the underrun is placed
  // where the data ran out, p + 100.
  out = rig.pull(512, 2);
  for (std::size_t i = 0; i < 100; ++i) {
    EXPECT_EQ(out[2 * i], static_cast<float>(i + 1));
    EXPECT_EQ(out[2 * i + 1], -static_cast<float>(i + 1));
  }
  for (std::size_t s = 200; s < 512; ++s) EXPECT_EQ(out[s], 0.0f) << s;
  EXPECT_EQ(rig.stats->underruns.load(), 2u);
  EXPECT_EQ(rig.stats->underrun_positions.back(), p + 100);
  EXPECT_EQ(rig.stats->frames_played.load(), p + 256);
  EXPECT_EQ(rig.clock->handed_out(), handed + 100);
  EXPECT_EQ(rig.clock->last_pull().frames, handed + 100);
  EXPECT_EQ(rig.ring->readable(), 0u);
}

TEST(OutputFeed, ChannelMapping) {
  struct Case {
    std::size_t channels;
    std::vector<float> first_frame;
  };
  // One channel takes the left sample only. Six channels carry left and right first and zeros
  // after.
  for (const Case& c : {Case{1, {1}}, Case{2, {1, -1}}, Case{6, {1, -1, 0, 0, 0, 0}}}) {
    FeedRig rig;
    rig.fill(4);
    std::vector<float> out = rig.pull(4 * c.channels, c.channels);
    EXPECT_EQ(std::vector<float>(out.begin(), out.begin() + c.channels), c.first_frame)
        << c.channels << " channels";
    // Frame 3 carries the fourth frame of the ring.
    EXPECT_EQ(out[3 * c.channels], 4.0f);
    EXPECT_EQ(rig.ring->readable(), 0u);
  }
}

TEST(OutputFeed, LengthNotAMultipleOfTheChannelsEndsInZeros) {
  FeedRig rig;
  rig.fill(10);
  // Seven samples hold three whole frames plus one sample, which is zeroed. Only three frames
  // leave the ring, so 7 of the 10 (14 samples) remain.
  std::vector<float> out = rig.pull(7, 2);
  EXPECT_EQ(out, (std::vector<float>{1, -1, 2, -2, 3, -3, 0}));
  EXPECT_EQ(rig.stats->frames_played.load(), 3u);
  EXPECT_EQ(rig.ring->readable(), 14u);  // seven frames left
}

TEST(OutputFeed, MuteRampsOver240FramesBothWays) {
  FeedRig rig;
  rig.fill(1000, 1.0f);
  rig.stats->muted.store(true);
  std::vector<float> out = rig.pull(600, 2);  // 300 frames
  for (std::size_t k = 0; k < 300; ++k) {
    // The gain moves 1/240 per delivered frame, so frame k gets 1 - (k+1)/240. Frame 238 gets
    // 1/240 and frame 239 reaches 0, which is 240 frames or 5 ms at 48 kHz.
    const double want = k < 239 ? 1.0 - static_cast<double>(k + 1) / 240.0 : 0.0;
    EXPECT_NEAR(out[2 * k], want, 1e-5) << k;
    EXPECT_NEAR(out[2 * k + 1], -want, 1e-5) << k;
  }
  EXPECT_EQ(out[2 * 239], 0.0f);
  EXPECT_EQ(rig.feed->gain(), 0.0f);
  // Muted, the ring still drains at the device's pace.
  EXPECT_EQ(rig.clock->handed_out(), 300u);

  rig.stats->muted.store(false);
  out = rig.pull(600, 2);
  for (std::size_t k = 0; k < 300; ++k) {
    const double want = k < 239 ? static_cast<double>(k + 1) / 240.0 : 1.0;
    EXPECT_NEAR(out[2 * k], want, 1e-5) << k;
  }
  EXPECT_EQ(out[2 * 239], 1.0f);
  EXPECT_EQ(rig.feed->gain(), 1.0f);
}

TEST(OutputFeed, TheGainMovesOnlyWithDeliveredFrames) {
  FeedRig rig;
  rig.stats->muted.store(true);
  (void)rig.pull(512, 2);  // nothing delivered
  EXPECT_EQ(rig.feed->gain(), 1.0f);
  rig.fill(1, 1.0f);
  std::vector<float> out = rig.pull(2, 2);
  // The first delivered frame gets the step.
  EXPECT_NEAR(out[0], 1.0 - 1.0 / 240.0, 1e-6);  // the first frame already carries a step
}

TEST(OutputFeed, TheFirstTwoPullsStayOutsideTheLargestPull) {
  FeedRig rig;
  (void)rig.pull(2 * 5000, 2);
  (void)rig.pull(2 * 4000, 2);
  EXPECT_EQ(rig.stats->largest_pull.load(), 0u);
  (void)rig.pull(2 * 256, 2);
  (void)rig.pull(2 * 100, 2);
  EXPECT_EQ(rig.stats->largest_pull.load(), 256u);
  EXPECT_EQ(rig.stats->pulls.load(), 4u);
}

TEST(OutputFeed, UnderrunsBeforeTheStartAreNeitherCountedNorListed) {
  FeedRig rig(false);
  (void)rig.pull(512, 2);
  EXPECT_EQ(rig.stats->underruns.load(), 0u);
  EXPECT_TRUE(rig.stats->underrun_positions.empty());
  // Frames still count as played before the start.
  EXPECT_EQ(rig.stats->frames_played.load(), 256u);
}

TEST(OutputFeed, The4097thUnderrunIsCountedNotListed) {
  FeedRig rig;
  // Each one-frame pull on an empty ring underruns at frames_played 0, 1, ... 4096. Only the first
  // 4096 positions, up to 4095, are listed.
  for (int i = 0; i < 4097; ++i) (void)rig.pull(2, 2);
  EXPECT_EQ(rig.stats->underruns.load(), 4097u);
  ASSERT_EQ(rig.stats->underrun_positions.size(), 4096u);
  EXPECT_EQ(rig.stats->underrun_positions.back(), 4095u);
}

TEST(OutputFeed, TheTapGetsWhatTheDeviceGot) {
  // Two channels, with a ramp and zero fill; then one channel, duplicated.
  FeedRig rig(true, 4096);
  rig.fill(50);
  rig.stats->muted.store(true);
  // The tap gets the same 128 samples as the device, including the muted ramp over the 50 frames
  // and the zero fill after them.
  std::vector<float> out = rig.pull(2 * 64, 2);
  EXPECT_EQ(rig.tapped(), out);

  rig.fill(10);
  out = rig.pull(16, 1);
  std::vector<float> want;
  // A mono frame reaches the tap as two equal samples.
  for (float v : out) want.insert(want.end(), {v, v});
  EXPECT_EQ(rig.tapped(), want);

  // Six channels: the first two of each frame.
  rig.fill(3);
  out = rig.pull(18, 6);
  EXPECT_EQ(rig.tapped(), (std::vector<float>{out[0], out[1], out[6], out[7], out[12], out[13]}));
}

TEST(OutputFeed, AFullTapTakesWholeFramesAndDropsTheRest) {
  // Eight frames are pulled, but the tap takes only the six samples of three whole frames and
  // leaves its odd slot empty.
  FeedRig rig(true, 7);  // room for three frames and one odd sample
  rig.fill(8);
  std::vector<float> out = rig.pull(16, 2);
  EXPECT_EQ(rig.tapped(), std::vector<float>(out.begin(), out.begin() + 6));
}

// A pull neither allocates nor waits while the window's thread holds the positions lock.
TEST(OutputFeed, APullNeverAllocatesOrWaits) {
  FeedRig rig(true, 4096);
  std::promise<void> held;
  std::promise<void> release;
  // This thread holds underrun_lock until released. The pulls below must neither block on it nor
  // allocate, and the buffer is made before the realtime scope.
  std::thread window([&] {
    std::lock_guard<std::mutex> lock(rig.stats->underrun_lock);
    held.set_value();
    release.get_future().wait();
  });
  held.get_future().wait();
  std::vector<float> buffer(512);
  {
    verra::testing::RealtimeScope rt;
    rig.fill(10);
    rig.feed->pull(buffer, 2);
    rig.feed->pull(buffer, 2);
    EXPECT_EQ(rt.allocations(), 0u);
  }
  release.set_value();
  window.join();
  // Both pulls ask for 256 frames with only 10 in the ring, so both underrun. They are counted but
  // not listed, because the lock was held.
  EXPECT_EQ(rig.stats->underruns.load(), 2u);
  EXPECT_TRUE(rig.stats->underrun_positions.empty());
}

TEST(OutputClock, HeardPosition) {
  OutputClock clock(48000.0, false);
  // Nothing has been pulled at the start, so nothing is heard.
  EXPECT_EQ(clock.heard_at(clock.start), 0u);
  clock.pulled(480, clock.start + std::chrono::milliseconds(10));
  EXPECT_EQ(clock.last_pull().frames, 480u);
  EXPECT_EQ(clock.last_pull().ns, 10'000'000u);
  // Between pulls it moves on at the rate; before the last pull it stays there.
  EXPECT_EQ(clock.heard_at(clock.start + std::chrono::milliseconds(15)), 720u);
  EXPECT_EQ(clock.heard_at(clock.start + std::chrono::milliseconds(5)), 480u);
  EXPECT_EQ(clock.heard_at(clock.start - std::chrono::milliseconds(5)), 480u);

  // With the host flag set, the position stays at the last pull's frames however much time passes.
  OutputClock host(48000.0, true);
  host.pulled(256, host.start + std::chrono::seconds(1));
  EXPECT_EQ(host.heard_at(host.start + std::chrono::seconds(5)), 256u);
}

// A reader never sees the frames of one pull with the time of another.
TEST(OutputClock, ThePairIsReadWhole) {
  OutputClock clock(48000.0, false);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    // Pull i adds one frame and is stamped at i µs, so a consistent pair always has ns equal to
    // frames × 1000.
    for (uint64_t i = 1; i <= 200000; ++i) {
      clock.pulled(1, clock.start + std::chrono::nanoseconds(i * 1000));
    }
    done = true;
  });
  bool finished = false;
  do {
    // done is read before last_pull, so one more read follows the writer's last pull.
    finished = done.load();
    const OutputClock::LastPull p = clock.last_pull();
    if (p.ns != p.frames * 1000) {
      ADD_FAILURE() << "frames " << p.frames << " with the time of another pull: " << p.ns;
      break;
    }
  } while (!finished);
  writer.join();
  // 200000 one-frame pulls.
  EXPECT_EQ(clock.last_pull().frames, 200000u);
}

}  // namespace
}  // namespace fretverra::player
