// What the MIDI port tests need of a running JACK server: whether one runs, a MIDI monitor
// (`jack_midi_dump`) whose lines give each message's frame and bytes, port connections, and a
// watch of how late the server's cycles ran.
#pragma once

#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/devices/tests/daemons.h"

namespace fretverra::devices::testing {

// True when a JACK server answers.
inline bool jack_runs() { return run({"jack_lsp"}) == 0; }

// One message as the monitor saw it.
struct Dumped {
  uint64_t frame = 0;
  std::vector<uint8_t> bytes;
};

// `jack_midi_dump` under a client name of its own, writing to a file; stopped when dropped.
class MidiDump {
 public:
  explicit MidiDump(std::string client)
      : client_(std::move(client)), file_("/tmp/" + client_ + ".txt") {
    unlink(file_.c_str());  // the monitor's lines only, none of an earlier run
    pid_ = spawn({"jack_midi_dump", "-a", client_}, file_, "/dev/null");
    // Until its port is there, however long a busy machine takes to start it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (pid_ && !has_port() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ~MidiDump() {
    if (pid_) {
      kill(pid_, SIGINT);  // on which it leaves the server cleanly
      waitpid(pid_, nullptr, 0);
    }
    unlink(file_.c_str());
  }
  bool ready() const { return pid_ != 0 && has_port(); }
  std::string port() const { return client_ + ":input"; }
  pid_t pid() const { return pid_; }

  // Every message seen so far but the probes.
  std::vector<Dumped> seen() const {
    std::vector<Dumped> out;
    for (auto& d : all()) {
      if (d.bytes != PROBE) out.push_back(std::move(d));
    }
    return out;
  }
  // Whether a probe has come through.
  bool probed() const {
    for (const auto& d : all()) {
      if (d.bytes == PROBE) return true;
    }
    return false;
  }

  // A message no test sends otherwise (program 0 on channel 16), sent until one arrives, to
  // know that a new connection carries messages.
  static inline const std::vector<uint8_t> PROBE = {0xCF, 0x00};

 private:
  std::vector<Dumped> all() const {
    std::vector<Dumped> out;
    std::ifstream in(file_);
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      Dumped d;
      std::string frame;
      if (!(words >> frame) || frame.empty() || frame.back() != ':') continue;
      d.frame = std::stoull(frame.substr(0, frame.size() - 1));
      std::string hex;
      while (words >> hex && hex.size() == 2 && std::isxdigit(static_cast<unsigned char>(hex[0])) &&
             std::isxdigit(static_cast<unsigned char>(hex[1]))) {
        d.bytes.push_back(static_cast<uint8_t>(std::stoul(hex, nullptr, 16)));
      }
      out.push_back(std::move(d));
    }
    return out;
  }

  bool has_port() const {
    const std::string list = "/tmp/" + client_ + ".ports";
    unlink(list.c_str());
    run({"jack_lsp"}, list);
    std::ifstream in(list);
    std::string line;
    bool found = false;
    while (std::getline(in, line)) found = found || line == port();
    unlink(list.c_str());
    return found;
  }
  std::string client_;
  std::string file_;
  pid_t pid_ = 0;
};

// A JACK client of the test's own that notes, every cycle, the cycle's first frame and when its
// process callback ran. The frames of the dummy driver's cycles go up by a period each, however
// late a cycle runs; on a calm machine the cycles also keep to that pace on the clock. A machine
// that holds up the server or its clients (busy processors, late timers) makes cycles run late,
// and those after them too, as the driver's wait does not make up for it: every message stamped
// by the clock or placed by when it was sent then moves against the frames.
class CycleWatch {
 public:
  explicit CycleWatch(double rate) : rate_(rate) {
    const std::string name = "verra-cycles-" + std::to_string(getpid());
    client_ = jack_client_open(name.c_str(), JackNoStartServer, nullptr);
    if (client_ == nullptr) return;
    if (jack_set_process_callback(client_, &CycleWatch::process, this) != 0 ||
        jack_activate(client_) != 0) {
      jack_client_close(client_);
      client_ = nullptr;
    }
  }
  ~CycleWatch() { stop(); }
  CycleWatch(const CycleWatch&) = delete;
  CycleWatch& operator=(const CycleWatch&) = delete;

  bool ready() const { return client_ != nullptr; }

  void stop() {
    if (client_ != nullptr) jack_client_close(client_);
    client_ = nullptr;
  }

  // Seconds between the cycle that ran latest against the frames' pace and the one that ran
  // earliest, of those run since the watch started.
  double drift() const {
    const std::size_t n = std::min(count_.load(std::memory_order_acquire), cycles_.size());
    double least = 0.0;
    double most = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
      const double ahead = std::chrono::duration<double>(cycles_[i].ran - cycles_[0].ran).count() -
                           static_cast<double>(cycles_[i].frame - cycles_[0].frame) / rate_;
      least = std::min(least, ahead);
      most = std::max(most, ahead);
    }
    return most - least;
  }

  // Stops the watch. Whether the cycles kept to their pace within `most` seconds; otherwise
  // prints why `what` is not checked.
  bool calm(double most, const std::string& what) {
    stop();
    const double d = drift();
    if (d < most) return true;
    std::printf("%s not checked: the JACK server's cycles ran %.1f ms apart from their pace\n",
                what.c_str(), d * 1000.0);
    return false;
  }

 private:
  struct Cycle {
    int64_t frame = 0;
    std::chrono::steady_clock::time_point ran;
  };
  static int process(jack_nframes_t, void* arg) {
    auto* self = static_cast<CycleWatch*>(arg);
    const std::size_t i = self->count_.load(std::memory_order_relaxed);
    if (i < self->cycles_.size()) {
      self->cycles_[i] = {jack_last_frame_time(self->client_), std::chrono::steady_clock::now()};
      self->count_.store(i + 1, std::memory_order_release);
    }
    return 0;
  }

  double rate_;
  jack_client_t* client_ = nullptr;
  std::array<Cycle, 16384> cycles_{};  // over a minute of the test server's cycles
  std::atomic<std::size_t> count_{0};
};

// Sends probes until `through` says one came through (at most 5 s); whether one did.
template <typename Send, typename Through>
bool prime(Send send, Through through) {
  for (int i = 0; i < 50; ++i) {
    send(MidiDump::PROBE);
    for (int j = 0; j < 10; ++j) {
      if (through()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return false;
}

}  // namespace fretverra::devices::testing
