// The service driving a real player in Silent mode: notes from our encoder and from liblo's
// oscsend sound at the frame they were stamped with.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "app/osc/codec.h"
#include "app/player/limit_as_live.h"
#include "app/player/player.h"
#include "app/remote/service.h"
#include "testing/fake_engine.h"
#include "testing/udp.h"

namespace fretverra::osc {
namespace {

using namespace std::chrono_literals;
using fretverra_core::midi::EventKind;
using player::Cmd;
using player::Rec;

TEST(OscPlayer, NotesSoundAtHeardPlusDelay) {
  auto p = player::Player::start(std::make_unique<verra::testing::FakeEngine>(), 0.060,
                                 player::OutputMode::Silent);
  ASSERT_TRUE(p) << p.error();
  player::Player& pl = **p;
  auto in = listen(pl, 0, "LowVerra");
  ASSERT_TRUE(in) << in.error();
  ASSERT_TRUE(pl.commands.send(Cmd{Cmd::Record{std::nullopt, true}}));
  std::this_thread::sleep_for(300ms);

  verra::testing::Udp us;
  const Arg args[] = {Arg::Int(60), Arg::Int(20)};
  ASSERT_TRUE(us.send_to((*in)->port, encode("/kv/note_on", args)));
  const bool liblo = verra::testing::have_program("oscsend");
  if (liblo) {
    std::this_thread::sleep_for(200ms);
    const pid_t pid = verra::testing::start_program(
        {"oscsend", "127.0.0.1", std::to_string((*in)->port), "/kv/note_on", "ii", "64", "40"});
    ASSERT_GT(pid, 0);
    EXPECT_EQ(verra::testing::finish_program(pid), 0);
  }
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(pl.commands.send(Cmd{Cmd::Record{std::nullopt, false}}));
  ASSERT_TRUE(pl.commands.send(Cmd{Cmd::Record{std::nullopt, false}}));

  std::vector<float> take;
  std::vector<std::pair<uint64_t, EventKind>> events;
  bool ended = false;
  for (int i = 0; i < 500 && !ended; ++i) {
    while (auto rec = pl.reports.try_receive()) {
      if (auto* s = std::get_if<Rec::Start>(&rec->what)) take = s->preroll;
      if (auto* b = std::get_if<Rec::Block>(&rec->what)) {
        take.insert(take.end(), b->samples.begin(), b->samples.end());
      }
      if (auto* e = std::get_if<Rec::Event>(&rec->what)) events.emplace_back(e->at, e->event);
      if (std::holds_alternative<Rec::End>(rec->what)) ended = true;
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(ended);
  ASSERT_EQ(events.size(), liblo ? 2u : 1u);
  const std::size_t lookahead = player::live_limiter(48000.0).lookahead();
  const uint8_t velocity[] = {20, 40};
  for (std::size_t i = 0; i < events.size(); ++i) {
    const std::size_t at = 2 * (events[i].first + lookahead);
    ASSERT_LT(at, take.size());
    EXPECT_NEAR(take[at], velocity[i] / 127.0 * player::LIVE_INPUT_GAIN, 1e-3) << i;
    EXPECT_NEAR(take[at - 2], 0.0, 1e-4) << i;  // the impulse begins exactly there
  }
  EXPECT_EQ(pl.stats->late_events.load(), 0u);
  EXPECT_EQ((*in)->acted_on.load(), events.size());
  in->reset();
}

}  // namespace
}  // namespace fretverra::osc
