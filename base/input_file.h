// A file the user names, opened for reading in pieces: only regular files, sized before any
// buffer is made from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace verra {

class InputFile {
 public:
  InputFile() = default;
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens `path` (close-on-exec; a named pipe is refused, not waited on). Refuses what is not a
  // regular file (is_a_directory for a folder, invalid_argument otherwise) and a file larger
  // than max_bytes (file_too_large).
  std::error_code open(const std::filesystem::path& path, std::size_t max_bytes = std::size_t(1)
                                                                                  << 31);
  int fd() const { return fd_; }
  // The size when it was opened.
  std::uint64_t size() const { return size_; }
  // Reads exactly `n` bytes from `at`; a file that ends first gives io_error.
  std::error_code read_at(std::uint64_t at, std::size_t n, void* to) const;

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace verra
