/*
 * Opens a path the user names and keeps its descriptor only once fstat shows a regular file within
 * the size limit, recording the size seen at that moment. read_at then fills a buffer with
 * positioned reads that leave the file offset alone, so callers may also read sequentially from
 * fd().
 */
#include "base/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace verra {
namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

}  // namespace

InputFile::~InputFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code InputFile::open(const std::filesystem::path& path, std::size_t max_bytes) {
  // Reopening closes any earlier descriptor first, so a failed open leaves the object closed
  // rather than holding the old file.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  // O_NONBLOCK: opening a named pipe must not wait for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return last_error();
  struct stat sb {};
  if (::fstat(fd, &sb) != 0) {
    auto ec = last_error();
    ::close(fd);
    return ec;
  }
  if (!S_ISREG(sb.st_mode)) {
    ::close(fd);
    return std::make_error_code(S_ISDIR(sb.st_mode) ? std::errc::is_a_directory
                                                    : std::errc::invalid_argument);
  }
  if (static_cast<unsigned long long>(sb.st_size) > max_bytes) {
    ::close(fd);
    return std::make_error_code(std::errc::file_too_large);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  fd_ = fd;
  size_ = static_cast<std::uint64_t>(sb.st_size);
  return {};
}

std::error_code InputFile::read_at(std::uint64_t at, std::size_t n, void* to) const {
  auto* p = static_cast<char*>(to);
  while (n > 0) {
    const ssize_t r = ::pread(fd_, p, n, static_cast<off_t>(at));
    if (r < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    // A zero-byte read means the file ended early: asking for 100 bytes at 950 of a 1000-byte file
    // copies 50, then gives io_error.
    if (r == 0) return std::make_error_code(std::errc::io_error);
    p += r;
    at += static_cast<std::uint64_t>(r);
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

}  // namespace verra
