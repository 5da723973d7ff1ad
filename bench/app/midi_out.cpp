// How late the MIDI-out sender hands each note to its port after the song reaches it: a song
// of a note every 5 ms followed along the system's clock for 1.5 s; the counters give the
// median, the 99th percentile and the largest lateness in milliseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/player/midi_follow.h"

namespace {

using namespace fretverra;
using Clock = std::chrono::steady_clock;

// Notes each note-on's lateness against the song time its key stands for.
class LatenessPort final : public midiout::Port {
 public:
  LatenessPort(Clock::time_point start, std::vector<double>* late) : start_(start), late_(late) {}
  bool send_raw(std::span<const uint8_t> bytes) override {
    if (bytes.size() == 3 && (bytes[0] & 0xF0) == 0x90) {
      const double now = std::chrono::duration<double>(Clock::now() - start_).count();
      const double due = 0.005 * (bytes[1] - 21) + 0.005 * 88 * (bytes[0] & 0x0F);
      late_->push_back(now - due);
    }
    return true;
  }

 private:
  Clock::time_point start_;
  std::vector<double>* late_;
};

void BM_SenderLateness(benchmark::State& state) {
  std::vector<double> late;
  for (auto _ : state) {
    late.clear();
    midiout::Song song;
    for (int i = 0; i < 300; ++i) {
      const auto channel = static_cast<uint8_t>(i / 88);
      const auto key = static_cast<uint8_t>(21 + i % 88);
      song.messages.push_back({0.005 * i, {static_cast<uint8_t>(0x90 | channel), key, 100}});
      song.messages.push_back({0.005 * i + 0.004, {static_cast<uint8_t>(0x80 | channel), key, 0}});
    }
    const auto start = Clock::now();
    auto clock = std::make_shared<player::OutputClock>(48000.0, false);
    {
      midiout::Sender sender = midiout::Sender::start(
          song, std::make_unique<LatenessPort>(start, &late),
          [start] {
            return midiout::Follow{true,
                                   std::chrono::duration<double>(Clock::now() - start).count()};
          },
          player::output_pace(clock));
      std::this_thread::sleep_for(std::chrono::milliseconds(1550));
    }
  }
  std::sort(late.begin(), late.end());
  const auto at = [&](double q) {
    return late.empty()
               ? 0.0
               : 1e3 * late[static_cast<std::size_t>(q * static_cast<double>(late.size() - 1))];
  };
  state.counters["notes"] = static_cast<double>(late.size());
  state.counters["p50_ms"] = at(0.5);
  state.counters["p99_ms"] = at(0.99);
  state.counters["max_ms"] = at(1.0);
}
BENCHMARK(BM_SenderLateness)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
