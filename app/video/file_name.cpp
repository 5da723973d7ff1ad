/*
 * Splits a path's native string on '/' alone: file_name drops trailing slashes and keeps what
 * follows the last one, so "/a/b/" gives "b" and "/" gives nothing, and extension takes what
 * follows the name's last full stop.
 */
#include "app/video/file_name.h"

namespace fretverra::video {

std::optional<std::string> file_name(const std::filesystem::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  const std::size_t slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name;
}

std::optional<std::string> extension(const std::filesystem::path& path) {
  std::optional<std::string> name = file_name(path);
  if (!name) return std::nullopt;
  const std::size_t dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name->substr(dot + 1);
}

}  // namespace fretverra::video
