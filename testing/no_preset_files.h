// Files that a preset request may name but that hold no preset: each a "notes.json" in a folder
// of its own under `top`, so that every one is answered about the same name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace verra::testing {

// A 63 MB file (sparse: nothing is written), JSON that is no object, an object without any of
// a sound's keys, and a file that is not there.
inline std::vector<std::filesystem::path> no_preset_files(const std::filesystem::path& top) {
  namespace fs = std::filesystem;
  const auto notes = [&](const std::string& folder, const std::string& text) {
    fs::create_directories(top / folder);
    std::ofstream(top / folder / "notes.json") << text;
    return top / folder / "notes.json";
  };
  const fs::path big = notes("big", "");
  fs::resize_file(big, std::uintmax_t(63) << 20);
  return {big, notes("array", "[1, 2, 3]"), notes("keyless", R"({"name": "notes", "room": "A"})"),
          top / "gone/notes.json"};
}

}  // namespace verra::testing
