// MIDI out for tests: a port that notes every message it is sent (a sender thread may send
// while the test reads a copy) and the platform's opener over such ports.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/app.h"

namespace fretverra::live::testing {

struct SentLog {
  std::mutex lock;
  std::vector<std::vector<std::uint8_t>> sent;
  std::vector<std::vector<std::uint8_t>> copy() {
    std::lock_guard l(lock);
    return sent;
  }
};

class LoggingPort final : public midiout::Port {
 public:
  explicit LoggingPort(std::shared_ptr<SentLog> log) : log_(std::move(log)) {}
  bool send_raw(std::span<const std::uint8_t> bytes) override {
    std::lock_guard l(log_->lock);
    log_->sent.emplace_back(bytes.begin(), bytes.end());
    return true;
  }

 private:
  std::shared_ptr<SentLog> log_;
};

// Opens a port named the wanted text + " 1" that notes into `log`; while `refusal` holds a
// text, refuses with it.
inline auto fake_midi_out_open(std::shared_ptr<SentLog> log,
                               const std::optional<std::string>& refusal) {
  return [log = std::move(log), &refusal](std::string_view wanted)
             -> verra::Result<std::pair<std::unique_ptr<midiout::Port>, std::string>> {
    if (refusal) return verra::err(*refusal);
    return std::make_pair(std::unique_ptr<midiout::Port>(std::make_unique<LoggingPort>(log)),
                          std::string(wanted) + " 1");
  };
}

}  // namespace fretverra::live::testing
