/*
 * Starts a desktop program from an argument vector, never through a shell, in a process group of
 * its own, with standard input on /dev/null and standard output optionally piped back.
 * find_on_path resolves the program first. The Child constructor spawns it. read_all drains the
 * pipe, and wait_for, wait_unreaped, end and release all act on the same pid_ and the cached
 * status_. Once status_ holds a value, end and the destructor send no more signals. release hands
 * an unreaped pid over for reap_ended, which collects it later without blocking.
 */
#include "app/desktop/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <thread>

extern char** environ;

namespace fretverra::desktop {

// A name with a slash is checked as given, not searched. An empty PATH entry stands for the
// current folder: PATH "a::b" tries a/prog, then ./prog, then b/prog.
std::optional<std::string> find_on_path(const std::string& program) {
  if (program.empty()) return std::nullopt;
  auto usable = [](const std::string& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string::npos) {
    if (usable(program)) return program;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t at = 0;
  // The loop also runs when at equals the length, so a trailing ':' yields one last empty entry,
  // searched as "."; after the final entry at becomes size + 1 and the loop ends.
  while (at <= dirs.size()) {
    std::size_t end = dirs.find(':', at);
    if (end == std::string::npos) end = dirs.size();
    std::string_view dir = std::string_view(dirs).substr(at, end - at);
    std::string full(dir.empty() ? std::string_view(".") : dir);
    full += '/';
    full.append(program);
    if (usable(full)) return full;
    at = end + 1;
  }
  return std::nullopt;
}

namespace {
int status_of(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  // A death by signal maps above the usual exit codes: SIGTERM (15) gives 143.
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return 255;
}
}  // namespace

Child::Child(const std::vector<std::string>& words, bool capture) {
  if (words.empty()) return;
  auto found = find_on_path(words[0]);
  if (!found) return;
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  // These pointers point into `words`, which only has to live until posix_spawn returns below.
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  // O_CLOEXEC keeps both pipe ends out of the child, except as the descriptor duplicated onto its
  // standard output.
  if (capture && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // A group of its own, so that ending the dialog also ends what it started.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's pid its group id, which is what kill(-pid_) addresses.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (capture) posix_spawn_file_actions_adddup2(&fa, pipe_fds[1], 1);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, found->c_str(), &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // The parent must drop its write end, or read_all would never see end of file after the child
  // exits.
  if (capture) ::close(pipe_fds[1]);
  if (rc != 0) {
    if (capture) ::close(pipe_fds[0]);
    return;
  }
  pid_ = pid;
  out_ = capture ? pipe_fds[0] : -1;
}

Child::~Child() {
  // Closing the read end first means a child still writing gets EPIPE or SIGPIPE instead of
  // blocking on a full pipe while it is waited for.
  if (out_ >= 0) ::close(out_);
  if (pid_ > 0 && !status_) {
    if (!wait_for(std::chrono::milliseconds(0))) {
      ::kill(-pid_, SIGTERM);
      wait_for(std::chrono::milliseconds(2000));
      if (!status_) {
        ::kill(-pid_, SIGKILL);
        int raw = 0;
        while (::waitpid(pid_, &raw, 0) < 0 && errno == EINTR) {
        }
      }
    }
  }
}

std::string Child::read_all() {
  std::string out;
  if (out_ < 0) return out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(out_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // End of file or any read error other than EINTR ends the loop; the descriptor is then closed,
    // so a second call returns empty.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out_);
  out_ = -1;
  return out;
}

std::optional<int> Child::wait_for(std::chrono::milliseconds limit) {
  // A cached status is returned again without waiting; a child never started, or released, gives
  // none.
  if (status_ || pid_ <= 0) return status_;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int raw = 0;
    const pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    if (r == pid_) {
      status_ = status_of(raw);
      return status_;
    }
    // Any other failure, such as ECHILD, is recorded as 255 so later calls stop polling.
    if (r < 0 && errno != EINTR) {
      status_ = 255;
      return status_;
    }
    // A limit of 0 makes exactly one check, as the destructor uses; otherwise the loop polls every
    // 5 ms until the deadline.
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Child::wait_unreaped() {
  if (pid_ <= 0 || status_) return;
  siginfo_t info{};
  // WNOWAIT leaves the ended process unreaped, so its pid and group id cannot be reused and end()
  // still signals only this group; a later wait_for collects the status.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
}

void Child::end() {
  if (pid_ > 0 && !status_) ::kill(-pid_, SIGTERM);
}

pid_t Child::release() {
  // A process with a recorded status gives -1; either way pid_ becomes -1, so the destructor
  // neither signals nor waits for it.
  const pid_t p = status_ ? -1 : pid_;
  pid_ = -1;
  return p;
}

void reap_ended(std::vector<pid_t>& running) {
  std::erase_if(running, [](pid_t p) {
    int raw = 0;
    const pid_t r = ::waitpid(p, &raw, WNOHANG);
    // ECHILD means the pid is not a child this process can wait for, so it is dropped as well.
    return r == p || (r < 0 && errno == ECHILD);
  });
}

}  // namespace fretverra::desktop
