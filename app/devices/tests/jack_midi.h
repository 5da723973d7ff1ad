// What the MIDI port tests need of a running JACK server: whether one runs, a MIDI monitor
// (`jack_midi_dump`) whose lines give each message's frame and bytes, and port connections.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
