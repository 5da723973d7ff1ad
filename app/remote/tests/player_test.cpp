// The service driving a real player in Silent mode: notes from our encoder and from liblo's
// oscsend sound at the frame they were stamped with.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include "app/osc/codec.h"
#include "app/player/limit_as_live.h"
#include "app/player/player.h"
#include "app/remote/service.h"
#include "testing/fake_engine.h"
#include "testing/stall_watch.h"
#include "testing/udp.h"

namespace fretverra::osc {
namespace {

using namespace std::chrono_literals;
using fretverra_core::midi::EventKind;
using player::Cmd;
using player::Rec;

// Waits (at most 20 s) until `done` holds.
bool eventually(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The service stamps a note heard + delay as it arrives; the sound thread renders up to 512
// frames short of that, so the note is on time unless the receiving thread is kept from a
// processor for about 10 ms.
TEST(OscPlayer, NotesSoundAtHeardPlusDelay) {
  auto p = player::Player::start(std::make_unique<verra::testing::FakeEngine>(), 0.060,
                                 player::OutputMode::Silent);
  ASSERT_TRUE(p) << p.error();
  player::Player& pl = **p;
  auto in = listen(pl, 0, "LowVerra");
  ASSERT_TRUE(in) << in.error();
  ASSERT_TRUE(pl.commands.send(Cmd{Cmd::Record{std::nullopt, true}}));
  ASSERT_TRUE(eventually([&] { return pl.stats->recorder_state.load() == player::RECORDER_ARMED; }));

  std::vector<float> take;
  std::vector<std::pair<uint64_t, EventKind>> events;
  bool ended = false;
  const auto collect = [&] {
    while (auto rec = pl.reports.try_receive()) {
      if (auto* s = std::get_if<Rec::Start>(&rec->what)) take = s->preroll;
      if (auto* b = std::get_if<Rec::Block>(&rec->what)) {
        take.insert(take.end(), b->samples.begin(), b->samples.end());
      }
      if (auto* e = std::get_if<Rec::Event>(&rec->what)) events.emplace_back(e->at, e->event);
      if (std::holds_alternative<Rec::End>(rec->what)) ended = true;
    }
  };
  const std::size_t lookahead = player::live_limiter(48000.0).lookahead();
  // Once a note is reported, the take holds its impulse when a block past it is recorded.
  const auto recorded = [&](std::size_t n) {
    return eventually([&] {
      collect();
      return events.size() >= n && pl.stats->take_length.load() > events.back().first + lookahead;
    });
  };

  // The service's receiving thread goes by this thread's name.
  verra::testing::StallWatch watch({0}, {verra::testing::this_thread_name()});
  verra::testing::Udp us;
  const Arg args[] = {Arg::Int(60), Arg::Int(20)};
  ASSERT_TRUE(us.send_to((*in)->port, encode("/kv/note_on", args)));
  ASSERT_TRUE(recorded(1));
  const bool liblo = verra::testing::have_program("oscsend");
  if (liblo) {
    const pid_t pid = verra::testing::start_program(
        {"oscsend", "127.0.0.1", std::to_string((*in)->port), "/kv/note_on", "ii", "64", "40"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(verra::testing::finish_program(pid), 0);
    ASSERT_TRUE(recorded(2));
  }
  const bool on_time = watch.calm(5ms, "the notes' timeliness");
  ASSERT_TRUE(pl.commands.send(Cmd{Cmd::Record{std::nullopt, false}}));
  ASSERT_TRUE(pl.commands.send(Cmd{Cmd::Record{std::nullopt, false}}));
  ASSERT_TRUE(eventually([&] {
    collect();
    return ended;
  }));
  ASSERT_EQ(events.size(), liblo ? 2u : 1u);
  const uint8_t velocity[] = {20, 40};
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::size_t at = 2 * (events[i].first + lookahead);
    ASSERT_LT(at, take.size());
    EXPECT_NEAR(take[at], velocity[i] / 127.0 * player::LIVE_INPUT_GAIN, 1e-3) << i;
    EXPECT_NEAR(take[at - 2], 0.0, 1e-4) << i;  // the impulse begins exactly there
  }
  if (on_time) {
    EXPECT_EQ(pl.stats->late_events.load(), 0u);
  }
  EXPECT_EQ((*in)->acted_on.load(), events.size());
  in->reset();
}

}  // namespace
}  // namespace fretverra::osc
