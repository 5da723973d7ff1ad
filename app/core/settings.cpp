#include "app/core/settings.h"

#include <cerrno>
#include <cstdio>
#include <map>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/files.h"
#include "base/utf8.h"

namespace fretverra::live {
namespace {

using nlohmann::json;

// The settings file stays small; anything much larger is not ours.
constexpr std::size_t MAX_BYTES = std::size_t(1) << 24;

// The parsed file, or none when it does not parse as JSON (or is not UTF-8).
std::optional<json> parsed(const std::string& text) {
  if (!verra::valid_utf8(text)) return std::nullopt;
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded()) return std::nullopt;
  return doc;
}

// A `version` that stays as it is: a whole number of 1 or more written as plain digits.
bool version_kept(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() >= 1;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 1;
  return false;
}

}  // namespace

std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key) {
  std::string text;
  if (verra::read_file(path, text, MAX_BYTES)) return std::nullopt;
  return setting_in(text, key);
}

std::optional<std::string> setting_in(const std::string& text, std::string_view key) {
  auto doc = parsed(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  auto it = doc->find(std::string(key));
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  std::string v = it->get<std::string>();
  if (v.empty()) return std::nullopt;
  return v;
}

std::string settings_with(const std::optional<std::string>& old, std::string_view key,
                          std::string_view value) {
  json doc = json::object();
  if (old) {
    if (auto d = parsed(*old); d && d->is_object()) doc = std::move(*d);
  }
  // nlohmann's object keeps its keys in std::map order: ascending bytes.
  doc[std::string(key)] = std::string(value);
  auto v = doc.find("version");
  if (v == doc.end() || !version_kept(*v)) doc["version"] = 1;
  std::string out;
  out.reserve(128);
  out = doc.dump(2, ' ', false, json::error_handler_t::replace);
  return out;
}

void keep_setting(const std::filesystem::path& path, std::string_view key, std::string_view value) {
  std::string text;
  std::optional<std::string> old;
  std::error_code ec = verra::read_file(path, text, MAX_BYTES);
  if (!ec) {
    old = std::move(text);
  } else if (ec != std::errc::no_such_file_or_directory) {
    // The file is there but could not be read this time: writing now would drop every other
    // choice it holds.
    std::fprintf(stderr, "settings %s: %s\n", path.c_str(), ec.message().c_str());
    return;
  }
  const std::string out = settings_with(old, key, value);
  if (std::error_code wec = fretverra::write_whole(path, out)) {
    std::fprintf(stderr, "settings %s: %s\n", path.c_str(), wec.message().c_str());
  }
}

}  // namespace fretverra::live
