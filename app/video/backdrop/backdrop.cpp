/*
 * Decides whether a background picture path may be used, then opens it. local_path sorts the path
 * by its leading separators and by the file system of the path or of its nearest existing folder.
 * It asks an injected FileSystemOf for that file system; the default, file_system_of, reads statfs
 * and, for FUSE, the mount table. allowed adds the name-ending, regular-file and byte-size checks
 * from stat. open repeats the file checks on the opened descriptor, picks the decoder by ending,
 * and checks the header's sides and area. Every refusal is a user message that with_name builds
 * around name_of.
 */
#include "app/video/backdrop/backdrop.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "app/video/backdrop/exif.h"
#include "app/video/file_name.h"
#include "base/text.h"
#include "base/utf8.h"

namespace fretverra::video::backdrop {

namespace {

// True only when the whole type name matches one in this list, so "fuse" alone, an unlisted FUSE
// type or an empty name all count as local.
bool network_file_system(const std::string& kind) {
  static const char* const NETWORK[] = {"nfs", "nfs4", "smb", "smb2",       "smb3", "cifs",
                                        "afs", "ceph", "9p",  "fuse.sshfs", "sshfs"};
  for (const char* n : NETWORK) {
    if (kind == n) return true;
  }
  return false;
}

// The file system type of the mount that holds `path`, from the mount table (the mount point
// that is the longest prefix of the path).
std::string mount_type_of(const std::string& path) {
  std::ifstream table("/proc/self/mountinfo");
  std::string line, best_type;
  std::size_t best = 0;
  while (std::getline(table, line)) {
    std::istringstream in(line);
    std::string id, parent, dev, root, point, field;
    in >> id >> parent >> dev >> root >> point;
    // Skips the mount options and optional fields up to the lone "-" separator; the word after it
    // is the file system type.
    while (in >> field && field != "-") {
    }
    std::string type;
    in >> type;
    // A prefix counts only at a segment boundary: mount point /mnt/a holds /mnt/a and /mnt/a/x.jpg
    // but not /mnt/ab, and "/" holds every absolute path.
    const bool under = path.compare(0, point.size(), point) == 0 &&
                       (point == "/" || path.size() == point.size() || path[point.size()] == '/');
    // With >=, a later line at the same mount point replaces an earlier one. If no line matches,
    // the result is empty, which network_file_system treats as local.
    if (under && point.size() >= best) {
      best = point.size();
      best_type = type;
    }
  }
  return best_type;
}

std::string with_name(const char* before, const std::filesystem::path& path, const char* after) {
  return std::string(before) + name_of(path) + after;
}

}  // namespace

// Maps the statfs type number to a name that network_file_system knows, and every unlisted type
// becomes "local". Only FUSE asks the mount table, which gives names such as "fuse.sshfs". A
// failing statfs, as for a missing path, gives nothing, so local_path tries the parent folder.
std::optional<std::string> file_system_of(const std::string& path) {
  struct statfs s {};
  if (::statfs(path.c_str(), &s) != 0) return std::nullopt;
  switch (static_cast<unsigned long>(s.f_type)) {
    case 0x6969: return "nfs";
    case 0x517B: return "smb";
    case 0xFE534D42: return "smb2";
    case 0xFF534D42: return "cifs";
    case 0x5346414F:
    case 0x6B414653: return "afs";
    case 0x00C36400: return "ceph";
    case 0x01021997: return "9p";
    case 0x65735546: return mount_type_of(path);  // FUSE: the mount table names it
    default: return "local";
  }
}

Place local_path(const std::filesystem::path& path, const FileSystemOf& fs) {
  const std::string text = verra::lossy_utf8(path.native());
  const auto sep = [](char c) { return c == '/' || c == '\\'; };
  // Two equal leading separators mark a share: "//" alone and "//server/x.jpg" are Network, while
  // "//?..." and "//..." are Unclear. A mixed "/\" start falls through to the single-slash test.
  if (text.size() >= 2 && sep(text[0]) && text[1] == text[0]) {
    if (text.size() == 2) return Place::Network;
    if (text[2] == '?' || text[2] == '.') return Place::Unclear;
    return Place::Network;
  }
  // Relative paths, drive letters and a single leading backslash are all Unclear.
  if (text.empty() || text[0] != '/') return Place::Unclear;
  // Counts characters, not bytes: 1,000 characters pass and 1,001 do not.
  if (verra::utf8_chars(text).size() > 1000) return Place::Unclear;
  // The path itself, or its nearest folder that exists.
  std::filesystem::path at = std::filesystem::path(text).lexically_normal();
  // Walks up until fs answers. For "/home/a/new/b.jpg" where only /home/a exists, fs fails on
  // b.jpg and on new, and the type of /home/a decides. Reaching the root or an empty path without
  // an answer gives Local.
  for (;;) {
    if (std::optional<std::string> kind = fs(at.native())) {
      return network_file_system(*kind) ? Place::Network : Place::Local;
    }
    if (at == at.root_path() || at.empty()) return Place::Local;
    at = at.parent_path();
  }
}

// The checks run in a fixed order, so the place is judged before the ending or the file is looked
// at. A missing local file with a good ending is "gone"; one with another ending is "unreadable".
verra::Result<void> allowed(const std::filesystem::path& path, const FileSystemOf& fs) {
  switch (local_path(path, fs)) {
    case Place::Network: return verra::err(network(path));
    case Place::Unclear: return verra::err(unreadable(path));
    case Place::Local: break;
  }
  const std::optional<std::string> ext = extension(path);
  // An absent ending, or one that is not valid UTF-8, is refused before the case-blind comparison,
  // so "PIC.JPG" and "a.Jpeg" pass but "a.gif" and "a" do not.
  if (!ext || !verra::valid_utf8(*ext)) return verra::err(unreadable(path));
  const std::string lower = verra::ascii_lower(*ext);
  if (lower != "jpg" && lower != "jpeg" && lower != "png") return verra::err(unreadable(path));
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes; the limit is 50,000,000
  // bytes.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return verra::err(gone(path));
  if (static_cast<uint64_t>(st.st_size) > MAX_FILE_BYTES) return verra::err(too_large(path));
  return {};
}

verra::Result<void> plainly_refused(const std::filesystem::path& path) {
  if (path.native().empty() || path.native().front() != '/') {
    return verra::err(not_whole_path(path));
  }
  struct stat st {};
  // A path that stat cannot examine is Ok here; allowed words that case.
  if (::stat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return verra::err(folder(path));
  if (!S_ISREG(st.st_mode)) return verra::err(not_a_file(path));
  return {};
}

verra::Result<Opened> open(const imaging::Imaging& imaging, const std::filesystem::path& path,
                           const FileSystemOf& fs) {
  if (verra::Result<void> ok = allowed(path, fs); !ok) return verra::err(ok.error());
  // The file may have changed since it was looked at: what is opened is checked again, and a
  // FIFO or device never blocks the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return verra::err(gone(path));
  struct stat st {};
  // fstat judges what was really opened, so a file replaced by a folder or pipe after allowed is
  // caught as gone; the descriptor is closed on each refusal here.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return verra::err(gone(path));
  }
  if (static_cast<uint64_t>(st.st_size) > MAX_FILE_BYTES) {
    ::close(fd);
    return verra::err(too_large(path));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // allowed has already limited the ending to jpg, jpeg or png, so anything but png is read as
  // JPEG.
  const imaging::Format format = verra::ascii_lower(extension(path).value_or("")) == "png"
                                     ? imaging::Format::Png
                                     : imaging::Format::Jpeg;
  verra::Result<std::unique_ptr<imaging::Decoder>> decoder = imaging.open(fd, format);
  if (!decoder) return verra::err(unreadable(path));
  const imaging::Header h = (*decoder)->header();
  if (h.width == 0 || h.height == 0) return verra::err(unreadable(path));
  // The sides are tested before the product, so it stays small. The area limit can refuse a
  // picture whose sides both pass: 12,000 × 9,000 is 108,000,000, above 100,000,000.
  if (h.width > MAX_SIDE || h.height > MAX_SIDE || uint64_t(h.width) * h.height > MAX_AREA) {
    return verra::err(too_large(path));
  }
  Opened out;
  out.decoder = std::move(*decoder);
  // Width and height stay the stored sides; the orientation is kept only as a transform code.
  out.transform = transform_code(h.orientation);
  out.width = h.width;
  out.height = h.height;
  return out;
}

std::string name_of(const std::filesystem::path& path) {
  // Falls back to the whole path when file_name gives nothing; either way the text is made valid
  // UTF-8 for messages.
  if (std::optional<std::string> name = file_name(path)) return verra::lossy_utf8(*name);
  return verra::lossy_utf8(path.native());
}

std::string network(const std::filesystem::path& path) {
  return with_name("The background picture ", path,
                   " is on the network. Copy it to this computer first.");
}
std::string unreadable(const std::filesystem::path& path) {
  return with_name("The background picture ", path,
                   " couldn't be read. Choose a JPEG or PNG photo.");
}
std::string gone(const std::filesystem::path& path) {
  return with_name("The background picture ", path, " isn't there any more.");
}
std::string too_large(const std::filesystem::path& path) {
  return with_name("The background picture ", path,
                   " is too large. Choose one under 100 megapixels and 50 MB.");
}

std::string not_whole_path(const std::filesystem::path& path) {
  return with_name("The background picture ", path,
                   " must be named by its whole path on this computer.");
}
std::string folder(const std::filesystem::path& path) {
  return with_name("The background picture ", path, " is a folder. Choose a JPEG or PNG photo.");
}
std::string not_a_file(const std::filesystem::path& path) {
  return with_name("The background picture ", path,
                   " isn't a file but a device, a pipe or a socket. Choose a JPEG or PNG photo.");
}

}  // namespace fretverra::video::backdrop
