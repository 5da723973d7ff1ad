#include "base/files.h"

#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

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
  ec = write_all(fd, bytes.data(), bytes.size());
  if (!ec && ::fsync(fd) != 0) ec = last_error();
  if (::close(fd) != 0 && !ec) ec = last_error();
  if (!ec && ::rename(temp.c_str(), path.c_str()) != 0) ec = last_error();
  if (ec) ::unlink(temp.c_str());
  return ec;
}

}  // namespace fretverra

namespace verra {

AtomicOutput::~AtomicOutput() { abandon(); }

AtomicOutput::AtomicOutput(AtomicOutput&& o) noexcept
    : target_(std::move(o.target_)), temp_(std::move(o.temp_)), fd_(o.fd_) {
  o.fd_ = -1;
  o.temp_.clear();
}

AtomicOutput& AtomicOutput::operator=(AtomicOutput&& o) noexcept {
  if (this != &o) {
    abandon();
    target_ = std::move(o.target_);
    temp_ = std::move(o.temp_);
    fd_ = o.fd_;
    o.fd_ = -1;
    o.temp_.clear();
  }
  return *this;
}

std::error_code AtomicOutput::open(const std::filesystem::path& target) {
  abandon();
  // Only a regular file (or nothing) may be replaced: renaming over a device such as
  // /dev/null or over a folder would destroy it.
  struct stat sb {};
  if (::stat(target.c_str(), &sb) == 0 && !S_ISREG(sb.st_mode))
    return std::make_error_code(S_ISDIR(sb.st_mode) ? std::errc::is_a_directory
                                                    : std::errc::invalid_argument);
  static std::atomic<unsigned> counter{0};
  target_ = target;
  std::hash<std::thread::id> h;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path temp = target;
    temp += "." + std::to_string(::getpid()) + "-" +
            std::to_string(h(std::this_thread::get_id()) % 1000000) + "-" +
            std::to_string(counter.fetch_add(1)) + ".part";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) {
      fd_ = fd;
      temp_ = temp;
      return {};
    }
    if (errno != EEXIST) return last_error();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code AtomicOutput::write(std::string_view bytes) {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  return write_all(fd_, bytes.data(), bytes.size());
}

std::error_code AtomicOutput::commit() {
  if (fd_ < 0) return std::make_error_code(std::errc::bad_file_descriptor);
  std::error_code ec;
  if (::fsync(fd_) != 0) ec = last_error();
  if (::close(fd_) != 0 && !ec) ec = last_error();
  fd_ = -1;
  if (!ec && ::rename(temp_.c_str(), target_.c_str()) != 0) ec = last_error();
  if (ec) {
    ::unlink(temp_.c_str());
  }
  temp_.clear();
  return ec;
}

void AtomicOutput::abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
}

std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  AtomicOutput out;
  if (auto ec = out.open(target)) return ec;
  if (auto ec = out.write(bytes)) return ec;
  return out.commit();
}

std::error_code read_file(const std::filesystem::path& path, std::string& out,
                          std::size_t max_bytes) {
  out.clear();
  InputFile in;
  if (auto ec = in.open(path, max_bytes)) return ec;
  const int fd = in.fd();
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

}  // namespace verra
