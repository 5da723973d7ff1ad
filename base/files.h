// Writing files so that no reader ever sees one half written.
#pragma once

#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace fretverra {

// Writes `bytes` to "<path>.<pid>.part", then renames it over `path`; creates missing folders.
// Returns the operating system's error of the step that failed (empty on success); a failed
// write or rename removes the temporary file. A target that exists passes its permission bits
// to the new file.
std::error_code write_whole(const std::filesystem::path& path, std::string_view bytes);

}  // namespace fretverra

namespace verra {

// An output file written as a temporary file beside its target and renamed over the target by
// commit(). Where the file system allows, the temporary file has no name until commit() links it
// in (O_TMPFILE), so a run stopped by a signal leaves nothing behind; elsewhere it is named
// uniquely per process and thread, opened O_EXCL|O_NOFOLLOW, and created only when the first
// bytes are written (open() makes sure it could be, and keeps nothing). A named temporary file
// is listed for remove_temporaries_on_ending_signals while it stands. A target that exists passes
// its permission bits to the new file. Destroying an uncommitted output removes the temporary
// file, leaving the target as it was. Creates no folder.
class AtomicOutput {
 public:
  AtomicOutput() = default;
  ~AtomicOutput();
  AtomicOutput(const AtomicOutput&) = delete;
  AtomicOutput& operator=(const AtomicOutput&) = delete;
  AtomicOutput(AtomicOutput&& o) noexcept;
  AtomicOutput& operator=(AtomicOutput&& o) noexcept;

  std::error_code open(const std::filesystem::path& target);
  bool is_open() const { return fd_ >= 0 || pending_; }
  // Creates the temporary file where open() left that for the first write; write() and
  // prepare() call it themselves. Needed before fd() only.
  std::error_code start();
  int fd() const { return fd_; }
  const std::filesystem::path& target() const { return target_; }
  std::error_code write(std::string_view bytes);
  std::error_code write(const void* data, std::size_t len) {
    return write(std::string_view(static_cast<const char*>(data), len));
  }
  // Flushes, closes and renames over the target.
  std::error_code commit();
  // Removes the temporary file.
  void abandon();

  // The two halves of commit(), for commit_all: the data flushed and the file given a temporary
  // name beside the target; then that name renamed over the target.
  std::error_code prepare();
  std::error_code replace();
  // After prepare(): gives the file the name `target` only when nothing has that name yet
  // (never over another file). file_exists when the name is taken; the prepared file then
  // stays for another name.
  std::error_code claim(const std::filesystem::path& target);

 private:
  std::error_code create_named();
  std::error_code keep_mode();
  void forget_temp();
  void drop_name();

  std::filesystem::path target_, temp_;
  int fd_ = -1;
  int listed_ = -1;  // the signal list's place for temp_, -1 when not listed
  bool unnamed_ = false;
  bool pending_ = false;    // open, with the temporary file still to be created
  bool keep_mode_ = false;  // the target's permission bits go to the new file
  unsigned mode_ = 0;
};

// Commits several outputs as one: every file is flushed and named first, then each replaces its
// target; when any step fails, the targets already replaced get their old files back (or are
// removed when they had none), every temporary file is removed, and the first error returned
// (with the failing output's place in the list in `failed_at` when given).
std::error_code commit_all(std::span<AtomicOutput* const> outputs,
                           std::size_t* failed_at = nullptr);

// For a program's own main(): when SIGTERM, SIGINT or SIGHUP ends the process, the named
// temporary files of the AtomicOutputs still uncommitted are removed before the signal takes its
// earlier course (its earlier handler, or its default action). A signal the process ignores
// stays ignored. Code loaded into another program (the plug-in) never calls this.
void remove_temporaries_on_ending_signals();

// A named temporary file that other code writes (a video's work files, write_whole's), listed
// for remove_temporaries_on_ending_signals while this object lives. Removes nothing itself.
class ListedTemporary {
 public:
  explicit ListedTemporary(const std::filesystem::path& path);
  ~ListedTemporary();
  ListedTemporary(const ListedTemporary&) = delete;
  ListedTemporary& operator=(const ListedTemporary&) = delete;

 private:
  int cell_ = -1;  // the signal list's place, -1 when not listed
};

// Writes a whole file through an AtomicOutput.
std::error_code write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

// Reads a whole regular file, refusing anything larger than max_bytes.
std::error_code read_file(const std::filesystem::path& path, std::string& out,
                          std::size_t max_bytes = std::size_t(1) << 31);

// read_file for a file the program keeps for itself (a cache): refused (permission_denied) when
// another user owns it or others may write to it.
std::error_code read_own_file(const std::filesystem::path& path, std::string& out,
                              std::size_t max_bytes);

}  // namespace verra
