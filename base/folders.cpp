#include "base/folders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace verra {

std::filesystem::path home_folder() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

namespace {
// Makes a private folder (mode 0700) or checks that an existing one is a real folder we own,
// making it private (0700) again when it was left open to others.
bool private_folder(const std::filesystem::path& p, std::string& why) {
  if (::mkdir(p.c_str(), 0700) != 0 && errno != EEXIST) {
    why = std::strerror(errno);
    return false;
  }
  struct stat sb {};
  if (::lstat(p.c_str(), &sb) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (!S_ISDIR(sb.st_mode) || sb.st_uid != getuid()) {
    why = "it is not a folder of this user";
    return false;
  }
  // Ours, but open to others: it becomes private again, or it is not used.
  if ((sb.st_mode & 077) != 0 && ::chmod(p.c_str(), 0700) != 0) {
    why = std::string("it is open to other users and its mode cannot be set: ") +
          std::strerror(errno);
    return false;
  }
  return true;
}
}  // namespace

Result<std::filesystem::path> cache_folder(std::string_view name) {
  std::filesystem::path base;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/') {
    base = x;
  } else {
    base = home_folder() / ".cache";
  }
  std::error_code ec;
  std::filesystem::create_directories(base, ec);
  std::string why;
  std::filesystem::path top = base / "verrawork";
  if (!private_folder(top, why))
    return err("the cache folder " + top.string() + " could not be made: " + why);
  std::filesystem::path dir = top / std::string(name);
  if (!private_folder(dir, why))
    return err("the cache folder " + dir.string() + " could not be made: " + why);
  return dir;
}

}  // namespace verra
