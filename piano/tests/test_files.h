// A temporary file holding given bytes, removed when the test ends.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

namespace ivorykit::testing {

// Owns one temporary file: the constructor writes the bytes and the destructor deletes the file.
class TempFile {
 public:
  // Stem, process id and a per-process counter make each path distinct.
  explicit TempFile(std::string_view bytes, std::string_view stem = "table") {
    static int n = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("ivorykit_" + std::string(stem) + "_" + std::to_string(::getpid()) + "_" +
             std::to_string(n++) + ".json");
    // The unnamed stream closes at the end of this statement, so the bytes are written before the
    // constructor returns.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace ivorykit::testing
