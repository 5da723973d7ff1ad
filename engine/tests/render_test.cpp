#include "engine/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "engine/tests/test_engines.h"

namespace fretverra_core::stream {
namespace {

using midi::Event;
using midi::EventKind;
using testing::ToneEngine;

constexpr double RATE = 48000.0;

// At 1024 Hz every frame (and half frame) is an exact binary time.
constexpr double EXACT_RATE = 1024.0;

Event at_frame(double frame, EventKind kind = EventKind::NoteOn(60, 127), uint8_t ch = 0) {
  return Event{kind, frame / EXACT_RATE, ch};
}

TEST(RenderOffline, EmptyListStopsAfterOneBlockWhenIdle) {
  ToneEngine e;
  int watched = 0;
  auto out = render_offline_watched(e, {}, RATE, 2.0, [&](double) { return ++watched, true; });
  EXPECT_EQ(out.left.size(), 1024u);
  EXPECT_EQ(out.right.size(), 1024u);
  EXPECT_EQ(e.blocks, 1u);
  EXPECT_EQ(watched, 0);  // the idle stop comes before the watcher
}

TEST(RenderOffline, SoundingEngineRendersTheFullLength) {
  ToneEngine e(0, /*never_idle=*/true);
  std::vector<double> progress;
  auto out = render_offline_watched(e, {}, RATE, 2.0, [&](double p) {
    progress.push_back(p);
    return true;
  });
  EXPECT_EQ(out.left.size(), 96001u);
  EXPECT_EQ(out.right.size(), 96001u);
  EXPECT_EQ(e.blocks, 94u);
  ASSERT_EQ(progress.size(), 94u);
  EXPECT_EQ(progress.front(), 1.0);  // no events: the events' end is frame 0
}

// Whether a render was cut at its whole length: not when the engine fell idle first or the
// watcher stopped it.
TEST(RenderOffline, FloatsSayWhetherTheWholeLengthWasCut) {
  const std::vector<Event> events = {at_frame(2000)};
  ToneEngine idles(100);
  const auto ended = render_offline_floats(idles, events, EXACT_RATE, 30.0, nullptr, {});
  EXPECT_EQ(ended.left.size(), 3u * 1024u);
  EXPECT_FALSE(ended.cut);
  ToneEngine sounds(0, true);
  const auto whole = render_offline_floats(sounds, events, EXACT_RATE, 1.0, nullptr, {});
  EXPECT_EQ(whole.left.size(), 2000u + 1024u + 1u);
  EXPECT_TRUE(whole.cut);
  ToneEngine stopped(0, true);
  const auto part =
      render_offline_floats(stopped, events, EXACT_RATE, 1.0, nullptr, [](double) { return false; });
  EXPECT_EQ(part.left.size(), 1024u);
  EXPECT_FALSE(part.cut);
}

TEST(RenderOffline, EventsLandOnTheirFrames) {
  ToneEngine e(100);
  const std::vector<Event> events = {
      at_frame(-500, EventKind::Sustain(127), 3),  // before the start: offset 0
      at_frame(1023),                              // last frame of block 0
      at_frame(1024, EventKind::NoteOff(60)),      // waits for block 1
      at_frame(2047.5, EventKind::NoteOn(61, 1)),  // half rounds away from zero: frame 2048
      at_frame(3000),
  };
  auto out = render_offline_watched(e, events, EXACT_RATE, 0.0, {});
  ASSERT_EQ(e.applied.size(), 5u);
  EXPECT_EQ(e.applied[0].frame, 0u);
  EXPECT_EQ(e.applied[0].channel, 3);
  EXPECT_EQ(e.applied[1].frame, 1023u);
  EXPECT_EQ(e.applied[2].frame, 1024u);
  EXPECT_EQ(e.applied[3].frame, 2048u);
  EXPECT_EQ(e.applied[4].frame, 3000u);
  EXPECT_EQ(out.left[1023], 1.0);
  EXPECT_EQ(out.left[1024], 0.0);
  // The last tone still rings at the end of block 2, so the render runs its full length.
  EXPECT_EQ(out.left.size(), 3001u);
}

TEST(RenderOffline, LateEventsInABlockTakeOffsetZero) {
  ToneEngine e(10);
  const std::vector<Event> events = {at_frame(3000), at_frame(10, EventKind::NoteOn(62, 64))};
  render_offline_watched(e, events, EXACT_RATE, 4.0, {});
  // The second event is out of order: it waits behind the first, then lands at the start of
  // the first event's block.
  ASSERT_EQ(e.applied.size(), 2u);
  EXPECT_EQ(e.applied[0].frame, 2048u);
  EXPECT_EQ(e.applied[0].kind, EventKind::NoteOn(62, 64));
  EXPECT_EQ(e.applied[1].frame, 3000u);
}

TEST(RenderOffline, TheLastElementSetsTheLength) {
  ToneEngine e(0, true);
  const std::vector<Event> events = {at_frame(4096), at_frame(1024)};
  auto out = render_offline_watched(e, events, EXACT_RATE, 0.5, {});
  EXPECT_EQ(out.left.size(), 1024u + 512u + 1u);
}

TEST(RenderOffline, WatcherStopsEarlyOnABlockBoundary) {
  ToneEngine e(0, true);
  const std::vector<Event> events = {at_frame(10240)};
  std::vector<double> seen;
  auto out = render_offline_watched(e, events, EXACT_RATE, 1.0, [&](double p) {
    seen.push_back(p);
    return seen.size() < 3;
  });
  EXPECT_EQ(out.left.size(), 3u * 1024u);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_DOUBLE_EQ(seen[0], 0.1);
  EXPECT_DOUBLE_EQ(seen[2], 0.3);
}

TEST(RenderOffline, CostsOneRecordPerRenderedBlock) {
  // Two notes in block 0, one in block 2; each tone rings 1500 frames, then the engine idles.
  ToneEngine e(1500);
  const std::vector<Event> events = {at_frame(0), at_frame(10, EventKind::NoteOn(62, 90)),
                                     at_frame(10, EventKind::Sustain(127)), at_frame(2100)};
  std::vector<BlockCost> costs;
  auto out = render_offline_watched(e, events, EXACT_RATE, 30.0, &costs, {});
  ASSERT_EQ(costs.size(), e.blocks);
  EXPECT_EQ(out.left.size(), e.blocks * 1024u);
  ASSERT_EQ(costs.size(), 4u);  // the tone of frame 2100 ends in block 3
  const uint16_t note_ons[] = {2, 0, 1, 0};
  const uint16_t voices[] = {1, 0, 1, 0};
  for (std::size_t b = 0; b < costs.size(); ++b) {
    EXPECT_EQ(costs[b].note_ons, note_ons[b]) << b;
    EXPECT_EQ(costs[b].voices, voices[b]) << b;
    EXPECT_GE(costs[b].load, 0.0f);
    EXPECT_TRUE(std::isfinite(costs[b].load));
  }

  // Without a list the render is the same.
  ToneEngine f(1500);
  EXPECT_EQ(render_offline_watched(f, events, EXACT_RATE, 30.0, {}).left, out.left);
}

TEST(RenderOffline, AbsurdLengthReservesNothingHuge) {
  // 1e9 seconds would ask for 4.8e13 frames; the render must grow only as it goes.
  ToneEngine e(0, true);
  const std::vector<Event> events = {Event{EventKind::NoteOn(60, 90), 1e9, 0}};
  int blocks = 0;
  auto out = render_offline_watched(e, events, RATE, 0.0, [&](double) { return ++blocks < 2; });
  EXPECT_EQ(out.left.size(), 2048u);
  EXPECT_LE(out.left.capacity(), std::size_t{1} << 24);

  const std::vector<Event> endless = {Event{EventKind::NoteOn(60, 90), 1e300, 0}};
  ToneEngine f(0, true);
  EXPECT_TRUE(render_offline_watched(f, endless, RATE, 0.0, {}).left.empty());
}

TEST(RenderOffline, CallersRefuseAbsurdLengths) {
  const auto at = [](double t) {
    return std::vector<Event>{Event{EventKind::NoteOn(60, 1), t, 0}};
  };
  EXPECT_TRUE(check_render_length(at(3000.0), 600.0).ok());
  EXPECT_TRUE(check_render_length({}, 8.0).ok());
  const auto far = check_render_length(at(1e9), 8.0);
  ASSERT_FALSE(far.ok());
  EXPECT_EQ(far.error(),
            "the music lasts 1000000008 seconds, longer than the hour a render can take");
  // A length past any readable count is not printed as an overflowed number.
  EXPECT_EQ(check_render_length(at(10.0), 1e308).error(),
            "the music lasts longer than the hour a render can take");
  EXPECT_FALSE(check_render_length(at(std::nan("")), 8.0).ok());
  EXPECT_FALSE(check_render_length(at(10.0), std::numeric_limits<double>::infinity()).ok());
}

std::vector<double> constant(std::size_t n, double v) { return std::vector<double>(n, v); }

TEST(Package, TrimsTheSilentTailButNeverBelowKeep) {
  // One loud second, then a second just under -90 dBFS.
  std::vector<double> left = constant(48000, 0.5);
  left.resize(96000, 3.0e-5);
  struct Case {
    double keep;
    std::size_t frames;
  };
  for (const Case c : {Case{0.0, 48000}, Case{0.5, 48000}, Case{1.5, 72000}, Case{5.0, 96000}}) {
    auto r = package(left, left, c.keep, 7, 48000);
    EXPECT_EQ(r.left.size(), c.frames) << "keep " << c.keep;
    EXPECT_EQ(r.right.size(), c.frames);
    EXPECT_DOUBLE_EQ(r.duration_seconds, c.frames / 48000.0);
    EXPECT_NEAR(r.peak_dbfs, -6.0206, 1e-4);
    EXPECT_EQ(r.note_ons, 7u);
    EXPECT_EQ(r.voices, 0u);
    EXPECT_EQ(r.rate, 48000u);
  }
}

TEST(Package, AllSilenceKeepsKeepFramesAtMinusInfinity) {
  auto r = package(constant(10000, 0.0), constant(10000, 0.0), 0.1, 0, 48000);
  EXPECT_EQ(r.left.size(), 4800u);
  EXPECT_EQ(r.peak_dbfs, -std::numeric_limits<double>::infinity());
}

TEST(Package, EitherChannelIsAudibleAndNaNIsSilent) {
  std::vector<double> left = constant(1000, 0.0), right = constant(1000, 0.0);
  right[600] = -0.25;
  left[900] = std::nan("");
  auto r = package(left, right, 0.0, 0, 1000);
  EXPECT_EQ(r.left.size(), 601u);
  EXPECT_NEAR(r.peak_dbfs, -12.0412, 1e-4);
  EXPECT_FALSE(std::isnan(r.peak_dbfs));
}

}  // namespace
}  // namespace fretverra_core::stream
