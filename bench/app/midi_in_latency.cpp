// MIDI in to sound out through JACK, in frames of the server's own clock.
//
// BM_MidiInToSound: a JACK server of its own on the dummy driver (128-frame periods, 48000 Hz);
// a probe client with a MIDI output and an audio input; the player in Shared mode over the JACK
// output with a test engine that writes an impulse at every note-on and 10 ms asked delay; our
// MIDI input listening to the probe's MIDI output; the player's output ports connected to the
// probe's audio input. The probe sends 200 note-ons, 50 ms apart, each at the start of a period,
// and notes the frame of the period; it notes the frame of every onset on its audio input. Per
// note the latency is onset frame less sending frame (printed in ms, one line a note); counters:
// median_ms, p99_ms, spread_ms (max - min), goal_ms (the delay used + the limiter's look-ahead +
// two periods + 1 ms), xruns (cycles the server missed: a note in one may go unheard, counted
// as missed), late_events and underruns of the player. Skipped when jackd is not installed.
#include <benchmark/benchmark.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/cli/live_devices.h"
#include "app/devices/tests/daemons.h"
#include "app/player/player.h"
#include "app/product.h"
#include "bench/percentile.h"
#include "testing/fake_engine.h"

namespace player = fretverra::player;
namespace jacktest = fretverra::devices::testing;
using namespace std::chrono_literals;

namespace {

constexpr int NOTES = 200;
constexpr double ASKED_DELAY = 0.010;
constexpr float ONSET = 0.25f;  // the impulse is 100/127 over silence

// A JACK client that sends a note-on at the start of a period on request and notes the frames
// of the sends and of the onsets on its audio input. Its lists are reserved before it runs.
class Probe {
 public:
  explicit Probe(const std::string& name) {
    client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    midi_ = jack_port_register(client_, "keys", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
    audio_ = jack_port_register(client_, "ear", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    sends_.resize(NOTES * 4);
    onsets_.resize(NOTES * 4);
    jack_set_process_callback(client_, &Probe::process, this);
    jack_set_xrun_callback(client_, &Probe::xrun, this);
    if (midi_ == nullptr || audio_ == nullptr || jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~Probe() {
    if (client_ != nullptr) {
      jack_deactivate(client_);
      jack_client_close(client_);
    }
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  bool ready() const { return client_ != nullptr; }
  jack_client_t* client() const { return client_; }
  std::string midi_port() const { return jack_port_name(midi_); }
  std::string audio_port() const { return jack_port_name(audio_); }
  double rate() const { return jack_get_sample_rate(client_); }
  uint32_t period() const { return jack_get_buffer_size(client_); }

  void press() { asked_.fetch_add(1, std::memory_order_release); }
  // After the client stopped: the frames of the sends and of the onsets.
  std::span<const uint64_t> sends() const { return {sends_.data(), sent_.load()}; }
  std::span<const uint64_t> onsets() const { return {onsets_.data(), heard_.load()}; }
  // The server's missed cycles (xruns) seen while the probe ran.
  uint64_t xruns() const { return xruns_.load(std::memory_order_relaxed); }

 private:
  static int process(jack_nframes_t n, void* arg) {
    auto* self = static_cast<Probe*>(arg);
    const uint64_t start = jack_last_frame_time(self->client_);
    void* out = jack_port_get_buffer(self->midi_, n);
    jack_midi_clear_buffer(out);
    const std::size_t sent = self->sent_.load(std::memory_order_relaxed);
    if (self->asked_.load(std::memory_order_acquire) > self->done_ && sent < self->sends_.size()) {
      ++self->done_;
      const auto key = static_cast<jack_midi_data_t>(40 + sent % 24);
      const std::array<jack_midi_data_t, 3> on{0x90, key, 100};
      const std::array<jack_midi_data_t, 3> off{0x80, key, 0};
      jack_midi_event_write(out, 0, on.data(), on.size());
      jack_midi_event_write(out, n - 1, off.data(), off.size());
      self->sends_[sent] = start;
      self->sent_.store(sent + 1, std::memory_order_release);
    }
    const auto* in = static_cast<const float*>(jack_port_get_buffer(self->audio_, n));
    std::size_t heard = self->heard_.load(std::memory_order_relaxed);
    for (jack_nframes_t f = 0; f < n; ++f) {
      const bool loud = std::fabs(in[f]) > ONSET;
      if (loud && !self->loud_ && heard < self->onsets_.size()) self->onsets_[heard++] = start + f;
      self->loud_ = loud;
    }
    self->heard_.store(heard, std::memory_order_release);
    return 0;
  }

  static int xrun(void* arg) {
    static_cast<Probe*>(arg)->xruns_.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }

  jack_client_t* client_ = nullptr;
  jack_port_t* midi_ = nullptr;
  jack_port_t* audio_ = nullptr;
  std::vector<uint64_t> sends_;
  std::vector<uint64_t> onsets_;
  std::atomic<uint64_t> asked_{0};
  uint64_t done_ = 0;  // the process thread's own
  bool loud_ = false;  // the process thread's own
  std::atomic<std::size_t> sent_{0};
  std::atomic<std::size_t> heard_{0};
  std::atomic<uint64_t> xruns_{0};
};

// Connects every audio output port of the server but the driver's and the probe's to `to`.
int connect_outputs(jack_client_t* client, const std::string& to, const std::string& mine) {
  const char** ports = jack_get_ports(client, nullptr, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  if (ports == nullptr) return 0;
  int n = 0;
  for (const char** p = ports; *p != nullptr; ++p) {
    const std::string name = *p;
    if (name.starts_with("system:") || name.starts_with(mine + ":")) continue;
    if (jack_connect(client, *p, to.c_str()) == 0) ++n;
  }
  jack_free(static_cast<void*>(ports));
  return n;
}

using verra::bench::percentile;

void BM_MidiInToSound(benchmark::State& state) {
  if (!jacktest::on_path("jackd")) {
    state.SkipWithError("jackd is not installed");
    return;
  }
  jacktest::Jack jack;
  if (!jack.start(48000, jacktest::Jack::Mode::Asynchronous)) {
    state.SkipWithError("the JACK server did not start");
    return;
  }
  (void)fretverra::product::CURRENT.set(fretverra::product::BASS);
  const std::string probe_name = "verra_probe" + std::to_string(getpid());
  Probe probe(probe_name);
  if (!probe.ready()) {
    state.SkipWithError("the probe client could not join the JACK server");
    return;
  }
  // The tool's own devices: the sound card's outputs and its MIDI input into the player.
  const fretverra::cli::Devices devices = fretverra::cli::machine_devices();
  const player::Outputs& outputs = devices.outputs;
  verra::Result<double> rate = player::output_rate(player::OutputMode::Shared, 0, outputs);
  if (!rate) {
    state.SkipWithError(rate.error().c_str());
    return;
  }
  verra::testing::FakeEngine::Options o;
  o.log = false;
  auto started = player::Player::start(std::make_unique<verra::testing::FakeEngine>(o),
                                       ASKED_DELAY, player::OutputMode::Shared, 0, outputs);
  if (!started) {
    state.SkipWithError(started.error().c_str());
    return;
  }
  player::Player& p = **started;
  auto input = devices.connect_midi(p, probe_name);
  if (!input) {
    state.SkipWithError(input.error().c_str());
    return;
  }
  if (connect_outputs(probe.client(), probe.audio_port(), probe_name) == 0) {
    state.SkipWithError("the player's output has no JACK port to record");
    return;
  }
  std::this_thread::sleep_for(1s);  // the connections and the player's warm-up settle

  std::vector<double> ms;
  for (auto _ : state) {
    const auto from = std::chrono::steady_clock::now();
    for (int i = 0; i < NOTES; ++i) {
      std::this_thread::sleep_until(from + i * 50ms);
      probe.press();
    }
    std::this_thread::sleep_for(500ms);
  }
  input->connection.reset();
  const double r = probe.rate();
  const std::span<const uint64_t> sends = probe.sends();
  const std::span<const uint64_t> onsets = probe.onsets();
  // Nothing sounds sooner than the render-ahead delay after its message: a note's onset is the
  // first from half the delay after its send to half the delay after the next note's, so that a
  // note heard late (in a cycle the server missed) still counts as its own.
  const uint64_t guard = p.delay_frames / 2;
  std::size_t missed = 0;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const uint64_t next = i + 1 < sends.size() ? sends[i + 1] + guard : UINT64_MAX;
    const auto at = std::lower_bound(onsets.begin(), onsets.end(), sends[i] + guard);
    if (at == onsets.end() || *at >= next) {
      ++missed;
      std::fprintf(stderr, "note %zu: no onset\n", i);
      continue;
    }
    ms.push_back(static_cast<double>(*at - sends[i]) / r * 1e3);
    std::fprintf(stderr, "note %zu: %.3f ms\n", i, ms.back());
  }
  const double period = probe.period();
  const double look_ahead = std::max(1.0, std::floor(0.005 * r));
  const double delay = static_cast<double>(p.delay_frames);
  state.SetLabel(input->name + " -> " + p.output_name);
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p99_ms"] = percentile(ms, 0.99);
  state.counters["spread_ms"] =
      ms.empty() ? 0.0 : *std::max_element(ms.begin(), ms.end()) - *std::min_element(ms.begin(), ms.end());
  state.counters["goal_ms"] = (delay + look_ahead + 2.0 * period) / r * 1e3 + 1.0;
  state.counters["delay_ms"] = delay / r * 1e3;
  state.counters["period"] = period;
  state.counters["notes"] = static_cast<double>(ms.size());
  state.counters["missed"] = static_cast<double>(missed);
  state.counters["xruns"] = static_cast<double>(probe.xruns());
  state.counters["late_events"] = static_cast<double>(p.stats->late_events.load());
  state.counters["underruns"] = static_cast<double>(p.stats->underruns.load());
  state.counters["piece_mode"] = p.piece_mode ? 1.0 : 0.0;
}
BENCHMARK(BM_MidiInToSound)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
