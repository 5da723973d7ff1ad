// The OSC service end to end over loopback: from a datagram sent to its timed event queued for
// the sound thread (each latency kept; the 99th percentile shown as p99_us), and a steady
// stream of 20,000 notes a second (lost notes shown as lost).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "app/osc/codec.h"
#include "app/remote/service.h"
#include "testing/udp.h"

namespace {

using namespace fretverra;
using Clock = std::chrono::steady_clock;

struct Service {
  player::Receiver<player::TimedEvent> events;
  player::Receiver<player::Cmd> commands;
  std::unique_ptr<osc::OscIn> in;
  Service() {
    auto [es, er] = player::make_channel<player::TimedEvent>();
    auto [cs, cr] = player::make_channel<player::Cmd>();
    events = std::move(er);
    commands = std::move(cr);
    osc::Feeds f{es, cs, std::make_shared<player::OutputClock>(48000.0, false), 2880,
                 std::make_shared<player::Stats>()};
    if (auto r = osc::listen(std::move(f), 0, "LowVerra")) in = std::move(*r);
    const std::vector<osc::Arg> args = {osc::Arg::Int(60), osc::Arg::Int(100)};
    note = osc::encode("/kv/note_on", args);
  }
  // False, with the benchmark marked, when the service could not start.
  bool running(benchmark::State& state) const {
    if (!in) state.SkipWithError("the service could not listen");
    return in != nullptr;
  }
  void send_note() { us.send_to(in->port, note); }

  verra::testing::Udp us;
  std::vector<uint8_t> note;
};

void BM_OscDatagramToEvent(benchmark::State& state) {
  Service s;
  if (!s.running(state)) return;
  std::vector<double> us_each;
  us_each.reserve(100000);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    s.send_note();
    while (!s.events.try_receive()) {
    }
    us_each.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us_each.begin(), us_each.end());
  if (!us_each.empty()) {
    state.counters["p50_us"] = us_each[us_each.size() / 2];
    state.counters["p99_us"] = us_each[us_each.size() * 99 / 100];
  }
}
BENCHMARK(BM_OscDatagramToEvent)->UseRealTime();

// 20,000 notes a second for the given seconds, paced in bursts of 20 every millisecond.
void BM_OscNoteStream(benchmark::State& state) {
  Service s;
  if (!s.running(state)) return;
  const int64_t total = 20000 * state.range(0);
  int64_t got = 0;
  for (auto _ : state) {
    got = 0;
    auto next = Clock::now();
    for (int64_t sent = 0; sent < total; sent += 20) {
      for (int i = 0; i < 20; ++i) s.send_note();
      while (s.events.try_receive()) ++got;
      next += std::chrono::milliseconds(1);
      std::this_thread::sleep_until(next);
    }
    const auto end = Clock::now() + std::chrono::seconds(1);
    while (got < total && Clock::now() < end) {
      while (s.events.try_receive()) ++got;
    }
  }
  state.counters["lost"] = static_cast<double>(total - got);
}
BENCHMARK(BM_OscNoteStream)->Arg(10)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
