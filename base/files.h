// Writing files so that no reader ever sees one half written.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace fretverra {

// Writes `bytes` to "<path>.<pid>.part", then renames it over `path`; creates missing folders.
// Returns the operating system's error of the step that failed (empty on success); a failed
// write or rename removes the temporary file.
std::error_code write_whole(const std::filesystem::path& path, std::string_view bytes);

}  // namespace fretverra

namespace verra {

// An output file written under a temporary name beside its target (unique per process and
// thread, opened O_EXCL|O_NOFOLLOW) and renamed over the target by commit(). Destroying an
// uncommitted output removes the temporary file, leaving the target as it was. Creates no folder.
class AtomicOutput {
 public:
  AtomicOutput() = default;
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  AtomicOutput(AtomicOutput&& o) noexcept;
  AtomicOutput& operator=(AtomicOutput&& o) noexcept;

  std::error_code open(const std::filesystem::path& target);
  int fd() const { return fd_; }
  const std::filesystem::path& temp_path() const { return temp_; }
  std::error_code write(std::string_view bytes);
  std::error_code write(const void* data, std::size_t len) {
    return write(std::string_view(static_cast<const char*>(data), len));
  }
  // Flushes, closes and renames over the target.
  std::error_code commit();
  // Removes the temporary file.
  void abandon();

 private:
  std::filesystem::path target_, temp_;
  int fd_ = -1;
};

// Writes a whole file through an AtomicOutput.
std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Reads a whole regular file, refusing anything larger than max_bytes.
std::error_code read_file(const std::filesystem::path& path, std::string& out,
                          std::size_t max_bytes = std::size_t(1) << 31);

}  // namespace verra
