// Counts how often any process opens one file of a folder, through inotify: the check that a
// file is read as often as it should be, on the real program too.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace fretverra::live::testing {

class OpenCounter {
 public:
  OpenCounter(const std::filesystem::path& folder, std::string name) : name_(std::move(name)) {
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Closings are watched too: the kernel folds an event into an identical one still unread,
    // and an opening followed by its closing is never identical to the one before.
    if (fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  OpenCounter(const OpenCounter&) = delete;
  OpenCounter& operator=(const OpenCounter&) = delete;

  // False when the folder cannot be watched.
  bool watching() const { return fd_ >= 0; }

  // The openings of the file since the last call. The kernel queues an event when the open
  // happens, so every opening of a process that has finished its work is counted.
  int taken() {
    int n = 0;
    alignas(inotify_event) char buf[8192];
    for (;;) {
      const ssize_t got = ::read(fd_, buf, sizeof buf);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        inotify_event e{};
        std::memcpy(&e, buf + at, sizeof e);
        const char* name = buf + at + sizeof e;
        if ((e.mask & IN_OPEN) != 0 && e.len > 0 && name_ == name) ++n;
        at += static_cast<ssize_t>(sizeof e + e.len);
      }
    }
    return n;
  }

 private:
  int fd_ = -1;
  std::string name_;
};

}  // namespace fretverra::live::testing
