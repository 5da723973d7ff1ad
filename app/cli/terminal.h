// The terminal in raw mode, for the tool's key input: keys arrive one by one, unechoed, and
// Ctrl+C is a key, not a signal. The mode the terminal had is put back on every way out: when
// the raw mode is released, at std::exit, on SIGTERM, SIGHUP, SIGINT and SIGQUIT, on a crash
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) and from std::terminate; the signal handlers do only
// what is safe in a signal handler and then let the signal take its earlier course.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/cli/term_input.h"
#include "base/result.h"

namespace fretverra::term {

// How long a lone Esc waits for the rest of a sequence before it counts as the Esc key.
inline constexpr std::chrono::milliseconds ESC_WAIT{30};

class RawMode {
 public:
  // Puts the terminal `fd` into raw mode (cfmakeraw). Fails with the system's text, for a file
  // that is not a terminal among others. One raw mode at a time in a process.
  static verra::Result<std::unique_ptr<RawMode>> enter(int fd);
  // Puts the terminal's earlier mode back (and writes the leave text, if any).
  ~RawMode();
  RawMode(const RawMode&) = delete;
  RawMode& operator=(const RawMode&) = delete;

  // Bytes written to the terminal just before its mode is put back, on every way out (as the
  // sequences that leave an alternate screen or end mouse reports); at most 256 bytes.
  void leave_with(std::string_view bytes);

  // Waits up to `timeout` for the next event; none when nothing came. A failed read gives the
  // system's text. A resize of the terminal comes as a Resize event.
  verra::Result<std::optional<Event>> poll(std::chrono::milliseconds timeout);

  // The terminal's size now (columns, rows), none when it cannot be asked.
  std::optional<Resize> size() const;

  // Puts the earlier mode back now; later calls and the release do nothing more. The system's
  // text on failure.
  verra::Status restore();

 private:
  explicit RawMode(int fd) : fd_(fd) {}
  int fd_;
  int wake_[2] = {-1, -1};
  Decoder decoder_;
  std::vector<Event> ready_;
};

}  // namespace fretverra::term
