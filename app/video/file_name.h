// The last component of a path as the video maker names pictures and songs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace fretverra::video {

// The path's file name: its last component after trailing separators are ignored; nothing for
// an empty path, a root, or a path whose last component is "." or "..".
std::optional<std::string> file_name(const std::filesystem::path& path);

// The file name's extension: the bytes after its last full stop; nothing without a file name
// or a full stop, or when the only full stop is the name's first byte (".png").
std::optional<std::string> extension(const std::filesystem::path& path);

}  // namespace fretverra::video
