// The repository's own files that benches read, found under the source folder the build names
// (VERRA_SOURCE_DIR), wherever the bench's source or program lies.
#pragma once

#include <filesystem>

namespace bench_support {

// `relative` under the repository's top folder.
inline std::filesystem::path repository_file(const std::filesystem::path& relative) {
  return std::filesystem::path(VERRA_SOURCE_DIR) / relative;
}

// The demo song.
inline std::filesystem::path demo_song() { return repository_file("demo/demo-bassline.mid"); }

}  // namespace bench_support
