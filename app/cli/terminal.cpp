/*
 * Puts a terminal into raw mode and gets its earlier mode back on every way out. `enter` saves the
 * old termios and the fd in process-wide cells, which the ending-signal handlers, the
 * `std::terminate` handler and an atexit hook read without locks. `put_back` claims the fd by
 * exchange, so only the first of these writes the leave text and restores the mode. A self-pipe
 * carries SIGWINCH into `poll`, which waits on the terminal and the pipe together, decodes the
 * bytes it reads into queued events, and returns those events one per call. `restore` puts back
 * the earlier SIGWINCH action and the mode, and the destructor also closes the pipe.
 */
#include "app/cli/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>

#include "base/ending_signals.h"

namespace fretverra::term {
namespace {

// What the handlers need, kept in plain cells: they read them without locks.
std::atomic<int> g_fd{-1};  // the raw terminal, -1 when none is raw
// `enter` writes this before storing `g_fd`, so a handler that finds the fd also finds the saved
// mode.
termios g_saved{};
std::array<char, 256> g_leave{};
// `leave_with` zeroes this before copying and sets it after. A handler that runs mid-copy
// therefore writes nothing rather than half a text.
std::atomic<std::size_t> g_leave_length{0};
std::atomic<int> g_wake{-1};  // the resize pipe's writing end

verra::EndingSignals<9> g_ending({SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE,
                                  SIGILL, SIGABRT});
std::atomic<bool> g_installed{false};
std::terminate_handler g_terminate_before = nullptr;

// Safe in a signal handler: write(2) and tcsetattr(3) only. The first caller to take the
// terminal's cell does the work.
void put_back() {
  // Only the first caller gets the fd. A later one, such as the atexit hook after the destructor,
  // returns at once.
  const int fd = g_fd.exchange(-1);
  if (fd < 0) return;
  std::size_t left = g_leave_length.load();
  const char* at = g_leave.data();
  while (left > 0) {
    const ssize_t n = ::write(fd, at, left);
    if (n < 0 && errno == EINTR) continue;
    // Any other failure, or a zero write, drops the rest of the leave text, but the mode is still
    // restored.
    if (n <= 0) break;
    at += n;
    left -= static_cast<std::size_t>(n);
  }
  (void)::tcsetattr(fd, TCSANOW, &g_saved);
}

void on_ending_signal(int sig) {
  // `errno` is kept, because `write` and `tcsetattr` may change it under the interrupted code.
  const int saved_errno = errno;
  put_back();
  // The signal's earlier course: its earlier handler or its default action, once this one
  // returns (the signal is blocked until then).
  g_ending.pass_on(sig);
  errno = saved_errno;
}

void on_terminate() {
  put_back();
  // The earlier terminate handler still runs; if it returns, the process aborts anyway.
  if (g_terminate_before) g_terminate_before();
  std::abort();
}

void on_resize(int) {
  const int saved_errno = errno;
  const int fd = g_wake.load();
  // The pipe is nonblocking, so a full pipe makes the write fail quietly; the bytes already in it
  // still wake `poll`.
  if (fd >= 0) {
    const char b = 1;
    (void)::write(fd, &b, 1);
  }
  errno = saved_errno;
}

// Once per process: the handlers of the ending signals and of std::terminate.
void install() {
  // Later `enter` calls skip installing, so the handlers are never chained onto themselves.
  if (g_installed.exchange(true)) return;
  g_ending.install(on_ending_signal);
  g_terminate_before = std::set_terminate(on_terminate);
  (void)std::atexit(put_back);  // std::exit unwinds no stack
}

std::string system_text(int e) { return std::generic_category().message(e); }

struct sigaction g_resize_before {};

}  // namespace

verra::Result<std::unique_ptr<RawMode>> RawMode::enter(int fd) {
  termios before{};
  if (::tcgetattr(fd, &before) != 0) return verra::err(system_text(errno));
  // This refuses while another raw mode holds a terminal.
  if (g_fd.load() >= 0) return verra::err(system_text(EBUSY));
  std::unique_ptr<RawMode> raw(new RawMode(fd));
  if (::pipe2(raw->wake_, O_CLOEXEC | O_NONBLOCK) != 0) return verra::err(system_text(errno));
  install();
  g_saved = before;
  // This clears any leave text left from an earlier raw mode, so it is not written for this one.
  g_leave_length.store(0);
  termios mode = before;
  ::cfmakeraw(&mode);
  // The fd is published before the mode changes, so a signal just after the change still restores
  // it. If the change fails, the fd is cleared again.
  g_fd.store(fd);
  if (::tcsetattr(fd, TCSANOW, &mode) != 0) {
    const int e = errno;
    g_fd.store(-1);
    return verra::err(system_text(e));
  }
  // SIGWINCH is routed to this pipe only once raw mode is in place; the earlier action is kept for
  // `restore`.
  g_wake.store(raw->wake_[1]);
  struct sigaction sa {};
  sa.sa_handler = on_resize;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  (void)::sigaction(SIGWINCH, &sa, &g_resize_before);
  return raw;
}

RawMode::~RawMode() {
  (void)restore();
  if (wake_[0] >= 0) ::close(wake_[0]);
  if (wake_[1] >= 0) ::close(wake_[1]);
}

void RawMode::leave_with(std::string_view bytes) {
  const std::size_t n = std::min(bytes.size(), g_leave.size());
  g_leave_length.store(0);
  std::memcpy(g_leave.data(), bytes.data(), n);
  g_leave_length.store(n);
}

verra::Status RawMode::restore() {
  // Only the raw mode whose pipe is the current wake target puts the earlier SIGWINCH action back.
  if (g_wake.load() == wake_[1] && wake_[1] >= 0) {
    (void)::sigaction(SIGWINCH, &g_resize_before, nullptr);
    g_wake.store(-1);
  }
  // If a handler, the atexit hook or an earlier call already restored the terminal, nothing more
  // is done.
  if (g_fd.load() != fd_) return {};
  // `errno` is zeroed so that a failure inside `put_back` shows. An interrupted write counts as
  // success.
  errno = 0;
  put_back();
  if (errno != 0 && errno != EINTR) return verra::err(system_text(errno));
  return {};
}

std::optional<Resize> RawMode::size() const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  return Resize{ws.ws_col, ws.ws_row};
}

verra::Result<std::optional<Event>> RawMode::poll(std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  // The deadline is fixed once, so EINTR retries and resize wake-ups do not lengthen the total
  // wait.
  const auto deadline = Clock::now() + timeout;
  while (true) {
    if (!ready_.empty()) {
      Event e = ready_.front();
      ready_.erase(ready_.begin());
      return std::optional<Event>(e);
    }
    const auto now = Clock::now();
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (wait.count() < 0) wait = std::chrono::milliseconds(0);
    // Bytes of a sequence already held wait only a little for the rest.
    if (decoder_.holding()) wait = ESC_WAIT;
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, static_cast<int>(wait.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      return verra::err(system_text(errno));
    }
    if (n == 0) {
      // The flushed events go into `ready_`, and the next turn returns the first of them.
      if (decoder_.holding()) {
        decoder_.flush(ready_);
        continue;
      }
      if (Clock::now() >= deadline) return std::optional<Event>();
      continue;
    }
    if (fds[1].revents & POLLIN) {
      char drain[64];
      // All pending wake bytes are drained, so several resizes at once give one Resize with the
      // size read now.
      while (::read(wake_[0], drain, sizeof drain) > 0) {
      }
      if (auto s = size()) ready_.emplace_back(*s);
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      uint8_t bytes[256];
      const ssize_t got = ::read(fd_, bytes, sizeof bytes);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        return verra::err(system_text(errno));
      }
      // A read of zero bytes means end of input, which ends polling with an error.
      if (got == 0) return verra::err("the terminal has closed");
      decoder_.feed({bytes, static_cast<std::size_t>(got)}, ready_);
    }
  }
}

}  // namespace fretverra::term
