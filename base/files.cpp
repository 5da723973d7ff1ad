#include "base/files.h"

#include "base/ending_signals.h"
#include "base/input_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::error_code write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

}  // namespace

namespace fretverra {

std::error_code write_whole(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ec;
  if (path.has_parent_path()) {
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return ec;
  }
  std::filesystem::path temp = path;
  temp += "." + std::to_string(::getpid()) + ".part";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return last_error();
  const verra::ListedTemporary listed(temp);
  // The new file is no more open to others than the one it replaces.
  struct stat sb {};
  const bool kept = ::stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
  if (kept && ::fchmod(fd, sb.st_mode & 07777) != 0) ec = last_error();
  if (!ec) ec = write_all(fd, bytes.data(), bytes.size());
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) ::unlink(temp.c_str());
  return ec;
}

}  // namespace fretverra

namespace verra {

namespace {

// The named temporary files standing at this moment, in fixed cells a signal handler can read
// without a lock or an allocation. A cell is Free, being Filled by its owner, Listed, or Taken
// by the handler (which then owns it for good: the process is ending).
enum Cell : int { FREE, FILLING, LISTED, TAKEN };
constexpr std::size_t LISTED_PATH_BYTES = 4096;
struct Listed {
  std::atomic<int> state{FREE};
  std::array<char, LISTED_PATH_BYTES> path{};
};
std::array<Listed, 32> g_listed;
static_assert(std::atomic<int>::is_always_lock_free);

// The cell now holding `path`, or -1 when every cell is in use or the path does not fit (the file
// is then written the same, only not removed on a signal).
int list_temp(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (text.size() >= LISTED_PATH_BYTES) return -1;
  for (std::size_t i = 0; i < g_listed.size(); ++i) {
    int expected = FREE;
    if (!g_listed[i].state.compare_exchange_strong(expected, FILLING)) continue;
    std::memcpy(g_listed[i].path.data(), text.c_str(), text.size() + 1);
    g_listed[i].state.store(LISTED, std::memory_order_release);
    return static_cast<int>(i);
  }
  return -1;
}

void unlist_temp(int cell) {
  if (cell < 0) return;
  int expected = LISTED;
  g_listed[static_cast<std::size_t>(cell)].state.compare_exchange_strong(expected, FREE);
}

verra::EndingSignals<3> g_ending({SIGTERM, SIGINT, SIGHUP});
std::atomic<bool> g_installed{false};

// Safe in a signal handler: atomics, unlink(2), sigaction(2) and raise(3) only.
void on_ending_signal(int sig) {
  const int saved_errno = errno;
  for (Listed& cell : g_listed) {
    int expected = LISTED;
    if (cell.state.compare_exchange_strong(expected, TAKEN, std::memory_order_acquire)) {
      (void)::unlink(cell.path.data());
    }
  }
  // The signal's earlier course once this handler returns (the signal is blocked until then).
  g_ending.pass_on(sig);
  errno = saved_errno;
}

// A name beside `target` unique to this process, thread and call: "<target>.<pid>-<tid>-<n><end>".
std::filesystem::path unique_beside(const std::filesystem::path& target, const char* end) {
  static std::atomic<unsigned> counter{0};
  std::hash<std::thread::id> h;
  std::filesystem::path temp = target;
  temp += "." + std::to_string(::getpid()) + "-" +
          std::to_string(h(std::this_thread::get_id()) % 1000000) + "-" +
          std::to_string(counter.fetch_add(1)) + end;
  return temp;
}

// Gives the unnamed file `fd` a fresh name beside `target`, listed in `cell`.
std::error_code link_in(int fd, const std::filesystem::path& target, std::filesystem::path& named,
                        int& cell) {
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = unique_beside(target, ".part");
    int r = ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW);
    if (r != 0 && errno == ENOENT) r = ::linkat(fd, "", AT_FDCWD, temp.c_str(), AT_EMPTY_PATH);
    if (r == 0) {
      named = std::move(temp);
      cell = list_temp(named);
      return {};
    }
    if (errno != EEXIST) return last_error();
  }
  return std::make_error_code(std::errc::file_exists);
}

}  // namespace

AtomicOutput::~AtomicOutput() { abandon(); }

AtomicOutput::AtomicOutput(AtomicOutput&& o) noexcept
    : target_(std::move(o.target_)),
      temp_(std::move(o.temp_)),
      fd_(o.fd_),
      listed_(o.listed_),
      unnamed_(o.unnamed_),
      pending_(o.pending_),
      keep_mode_(o.keep_mode_),
      mode_(o.mode_) {
  o.fd_ = -1;
  o.listed_ = -1;
  o.pending_ = false;
  o.temp_.clear();
}

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& o) noexcept {
  if (this != &o) {
    abandon();
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    fd_ = o.fd_;
    listed_ = o.listed_;
    unnamed_ = o.unnamed_;
    pending_ = o.pending_;
    keep_mode_ = o.keep_mode_;
    mode_ = o.mode_;
    o.fd_ = -1;
    o.listed_ = -1;
    o.pending_ = false;
    o.temp_.clear();
  }
  return *this;
}

std::error_code AtomicOutput::open(const std::filesystem::path& target) {
  abandon();
  // Only a regular file (or nothing) may be replaced: renaming over a device such as
  // /dev/null or over a folder would destroy it.
  struct stat sb {};
  const bool exists = ::stat(target.c_str(), &sb) == 0;
  if (exists && !S_ISREG(sb.st_mode))
    return std::make_error_code(S_ISDIR(sb.st_mode) ? std::errc::is_a_directory
                                                    : std::errc::invalid_argument);
  target_ = target;
  keep_mode_ = exists;
  mode_ = sb.st_mode & 07777;
  std::filesystem::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  if (fd >= 0) {
    unnamed_ = true;
    fd_ = fd;
    return keep_mode();
  }
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return last_error();
  // A named file then, created when the writing starts; this one only shows that it can be.
  unnamed_ = false;
  if (auto ec = create_named()) return ec;
  ::close(fd_);
  fd_ = -1;
  forget_temp();
  pending_ = true;
  return {};
}

std::error_code AtomicOutput::start() {
  if (!pending_) {
    return fd_ >= 0 ? std::error_code() : std::make_error_code(std::errc::bad_file_descriptor);
  }
  pending_ = false;
  if (auto ec = create_named()) return ec;
  return keep_mode();
}

// The new file is no more open to others than the one it replaces.
std::error_code AtomicOutput::keep_mode() {
  if (!keep_mode_ || ::fchmod(fd_, static_cast<mode_t>(mode_)) == 0) return {};
  const std::error_code ec = last_error();
  abandon();
  return ec;
}

std::error_code AtomicOutput::create_named() {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = unique_beside(target_, ".part");
    // Listed before it exists, so no moment passes with the file there and unlisted.
    const int cell = list_temp(temp);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = std::move(temp);
      listed_ = cell;
      return {};
    }
    const int e = errno;
    unlist_temp(cell);
    if (e != EEXIST) return std::error_code(e, std::generic_category());
  }
  return std::make_error_code(std::errc::file_exists);
}

// Removes the named temporary file and its place in the signal list.
void AtomicOutput::forget_temp() {
  if (temp_.empty()) return;
  ::unlink(temp_.c_str());
  drop_name();
}

// Forgets the temporary name (renamed to the target, or to be removed by the caller).
void AtomicOutput::drop_name() {
  temp_.clear();
  unlist_temp(listed_);
  listed_ = -1;
}

std::error_code AtomicOutput::write(std::string_view bytes) {
  if (auto ec = start()) return ec;
  return write_all(fd_, bytes.data(), bytes.size());
}

std::error_code AtomicOutput::prepare() {
  if (auto ec = start()) return ec;
  std::error_code ec;
  if (::fsync(fd_) != 0) ec = last_error();
  if (!ec && unnamed_) ec = link_in(fd_, target_, temp_, listed_);
  if (::close(fd_) != 0 && !ec) ec = last_error();
  fd_ = -1;
  if (ec) abandon();
  return ec;
}

std::error_code AtomicOutput::replace() {
  if (temp_.empty()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) {
    const std::error_code ec = last_error();
    forget_temp();
    return ec;
  }
  drop_name();
  return {};
}

std::error_code AtomicOutput::claim(const std::filesystem::path& target) {
  if (temp_.empty()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (::renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
    return last_error();
  drop_name();
  target_ = target;
  return {};
}

std::error_code AtomicOutput::commit() {
  if (auto ec = prepare()) return ec;
  return replace();
}

void AtomicOutput::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  pending_ = false;
  forget_temp();
}

ListedTemporary::ListedTemporary(const std::filesystem::path& path) : cell_(list_temp(path)) {}

ListedTemporary::~ListedTemporary() { unlist_temp(cell_); }

void remove_temporaries_on_ending_signals() {
  if (g_installed.exchange(true)) return;
  g_ending.install(on_ending_signal);
}

std::error_code commit_all(std::span<AtomicOutput* const> outputs, std::size_t* failed_at) {
  const auto abandon_all = [&] {
    for (AtomicOutput* o : outputs) o->abandon();
  };
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (auto ec = outputs[i]->prepare()) {
      abandon_all();
      if (failed_at) *failed_at = i;
      return ec;
    }
  }
  // Each old file is kept under a second name until every new one stands.
  struct Kept {
    std::filesystem::path old;  // empty when the target had no file (or none could be kept)
    bool had_file = false;
  };
  std::vector<Kept> kept;
  kept.reserve(outputs.size());
  std::error_code failed;
  for (AtomicOutput* o : outputs) {
    Kept k;
    struct stat sb {};
    k.had_file = ::lstat(o->target().c_str(), &sb) == 0;
    if (k.had_file) {
      std::filesystem::path old = unique_beside(o->target(), ".old");
      if (::link(o->target().c_str(), old.c_str()) == 0) k.old = std::move(old);
    }
    if (auto ec = o->replace()) {
      if (!k.old.empty()) ::unlink(k.old.c_str());
      failed = ec;
      if (failed_at) *failed_at = kept.size();
      break;
    }
    kept.push_back(std::move(k));
  }
  for (std::size_t i = 0; i < kept.size(); ++i) {
    const Kept& k = kept[i];
    if (failed) {
      if (!k.old.empty()) {
        ::rename(k.old.c_str(), outputs[i]->target().c_str());
      } else if (!k.had_file) {
        ::unlink(outputs[i]->target().c_str());
      }
    } else if (!k.old.empty()) {
      ::unlink(k.old.c_str());
    }
  }
  if (failed) abandon_all();
  return failed;
}

std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  AtomicOutput out;
  if (auto ec = out.open(target)) return ec;
  if (auto ec = out.write(bytes)) return ec;
  return out.commit();
}

namespace {

std::error_code read_whole(const std::filesystem::path& path, std::string& out,
                           std::size_t max_bytes, bool own_only) {
  out.clear();
  InputFile in;
  if (auto ec = in.open(path, max_bytes)) return ec;
  const int fd = in.fd();
  if (own_only) {
    struct stat sb {};
    if (::fstat(fd, &sb) != 0) return last_error();
    if (sb.st_uid != ::getuid() || (sb.st_mode & 022) != 0) {
      return std::make_error_code(std::errc::permission_denied);
    }
  }
  out.reserve(static_cast<std::size_t>(in.size()));
  char buf[65536];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    if (r == 0) break;
    if (out.size() + static_cast<std::size_t>(r) > max_bytes) {
      return std::make_error_code(std::errc::file_too_large);
    }
    out.append(buf, static_cast<std::size_t>(r));
  }
  return {};
}

}  // namespace

std::error_code read_file(const std::filesystem::path& path, std::string& out,
                          std::size_t max_bytes) {
  return read_whole(path, out, max_bytes, false);
}

std::error_code read_own_file(const std::filesystem::path& path, std::string& out,
                              std::size_t max_bytes) {
  return read_whole(path, out, max_bytes, true);
}

}  // namespace verra
