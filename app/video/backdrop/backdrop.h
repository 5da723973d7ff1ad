// Background pictures: whether a path may be used, opening it with its size limits and its
// orientation, and every message the user sees about one.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/imaging.h"
#include "base/result.h"

namespace fretverra::video::backdrop {

enum class Place { Network, Unclear, Local };

// The kind of file system holding a path ("nfs", "cifs", "fuse.sshfs", "ext4", ...), or nothing
// when the path cannot be examined (it does not exist). Injected by tests.
using FileSystemOf = std::function<std::optional<std::string>(const std::string& path)>;
// The real one, over statfs (and the mount table for FUSE file systems).
std::optional<std::string> file_system_of(const std::string& path);

inline constexpr uint64_t MAX_FILE_BYTES = 50000000;
inline constexpr uint32_t MAX_SIDE = 20000;
inline constexpr uint64_t MAX_AREA = 100000000;

// Whether a path lies on this computer: paths starting with two slashes or backslashes are
// network shares (or the unclear device forms "//?" and "//."); an absolute path of at most
// 1,000 characters is Network when its file system (or its nearest existing folder's) is a
// network one, else Local; everything else is Unclear.
Place local_path(const std::filesystem::path& path, const FileSystemOf& fs = file_system_of);

// Ok, or the message refusing the picture: its place, its name's ending (jpg, jpeg, png in any
// case), that it is a regular file, and its size. Reads metadata only.
verra::Result<void> allowed(const std::filesystem::path& path,
                            const FileSystemOf& fs = file_system_of);

// For the command line, ahead of `allowed`: the refusals that can say plainly what is wrong
// with the path: relative (a picture is named by its whole path), a folder, or something other
// than a regular file (a pipe, a device). Ok for everything else, the missing file included,
// which `allowed` words. Reads metadata only and never opens the path.
verra::Result<void> plainly_refused(const std::filesystem::path& path);

struct Opened {
  std::unique_ptr<imaging::Decoder> decoder;
  uint32_t transform = 0;  // WIC's transform code for the picture's orientation
  uint32_t width = 0;      // stored size, before the transform
  uint32_t height = 0;
};

// `allowed`, then the picture's header through the decoder chosen by the name's ending, its
// size limits and its orientation. Decodes no pixel.
verra::Result<Opened> open(const imaging::Imaging& imaging, const std::filesystem::path& path,
                           const FileSystemOf& fs = file_system_of);

// The picture's name for messages: its file name, or the whole path without one; bytes that
// are not UTF-8 become U+FFFD.
std::string name_of(const std::filesystem::path& path);
std::string network(const std::filesystem::path& path);
std::string unreadable(const std::filesystem::path& path);
std::string gone(const std::filesystem::path& path);
std::string too_large(const std::filesystem::path& path);
std::string not_whole_path(const std::filesystem::path& path);
std::string folder(const std::filesystem::path& path);
std::string not_a_file(const std::filesystem::path& path);

}  // namespace fretverra::video::backdrop
