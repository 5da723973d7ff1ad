// Programs ended by a signal while they write: started with a library preloaded, the temporary
// files (names holding ".part") watched as they appear in a folder, and those left found.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace verra::testing {

// Starts the words (words[0] a path) with this process's environment and `library` preloaded
// in place of any preload (an empty name leaves the environment as it is); standard output goes
// nowhere when `quiet`, standard error always. The child's id, or -1.
inline pid_t start_preloaded(std::vector<std::string> words, const std::string& library,
                             bool quiet = false) {
  std::vector<std::string> env;
  if (!library.empty()) env.push_back("LD_PRELOAD=" + library);
  for (char** e = environ; *e != nullptr; ++e) {
    if (library.empty() || std::strncmp(*e, "LD_PRELOAD=", 11) != 0) env.emplace_back(*e);
  }
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the child's end: its raw wait status.
inline int wait_status(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// The names in `dir` that hold ".part".
inline std::vector<std::string> part_files(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".part") != std::string::npos) found.push_back(name);
  }
  return found;
}

// Files made and removed in a folder whose names hold ".part", from the watch's start on.
class PartWatch {
 public:
  explicit PartWatch(const std::filesystem::path& dir)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    if (fd_ >= 0 && ::inotify_add_watch(fd_, dir.c_str(), IN_CREATE | IN_DELETE) < 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~PartWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  PartWatch(const PartWatch&) = delete;
  PartWatch& operator=(const PartWatch&) = delete;

  bool watching() const { return fd_ >= 0; }

  // How many such files were made, and removed, by what the watch has taken in so far.
  int made() const { return made_; }
  int removed() const { return removed_; }

  // Takes in what has happened, waiting at most `ms` for the first of it (0: not at all); calls
  // `on_made()` the moment each file's making is read. Whether anything came.
  template <typename OnMade>
  bool take(int ms, OnMade on_made) {
    alignas(inotify_event) char buf[4096];
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || ::poll(&p, 1, ms) <= 0) return false;
    ssize_t n = 0;
    while ((n = ::read(fd_, buf, sizeof buf)) > 0) {
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if (ev->len > 0 && std::string(ev->name).find(".part") != std::string::npos) {
          if ((ev->mask & IN_CREATE) != 0) {
            ++made_;
            on_made();
          } else if ((ev->mask & IN_DELETE) != 0) {
            ++removed_;
          }
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
    return true;
  }
  bool take(int ms = 0) {
    return take(ms, [] {});
  }

  // Sends `sig` to `pid` the moment the `nth` such file is made, waiting at most `ms` for each;
  // how many were made (at most nth, counted from the watch's start).
  int signal_at(int nth, pid_t pid, int sig, int ms) {
    while (made_ < nth && take(ms, [&] {
      if (made_ == nth) ::kill(pid, sig);
    })) {
    }
    return std::min(made_, nth);
  }

 private:
  int fd_ = -1;
  int made_ = 0;
  int removed_ = 0;
};

}  // namespace verra::testing
