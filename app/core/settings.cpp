#include "app/core/settings.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/strict_json.h"
#include "base/files.h"
#include "base/utf8.h"

namespace fretverra::live {
namespace {

using nlohmann::json;

// The settings file stays small; anything much larger is not ours. The reader refuses a larger
// file and the writer never writes one.
constexpr std::size_t MAX_BYTES = std::size_t(1) << 24;
constexpr const char* TOO_LARGE = "it's larger than 16 MB";

// The file's text as a JSON value, or why it is none.
struct Parsed {
  std::optional<json> doc;
  const char* why = nullptr;
};

Parsed parsed(const std::string& text) {
  if (!verra::valid_utf8(text)) return {std::nullopt, "it isn't UTF-8 text"};
  auto doc = fretverra::parse_bounded(text);
  if (doc.ok()) return {std::move(*doc), nullptr};
  if (doc.error() == fretverra::JSON_TOO_DEEP)
    return {std::nullopt, "it's nested deeper than 512 levels"};
  return {std::nullopt, "it isn't JSON"};
}

// The object a file's text holds, or why it holds none.
Parsed object_of(const std::string& text) {
  Parsed p = parsed(text);
  if (p.doc && !p.doc->is_object()) return {std::nullopt, "it holds no JSON object"};
  return p;
}

// Why a settings file's text cannot be used as it is, or none when it holds an object.
std::optional<std::string> settings_fault(const std::string& text) {
  if (text.size() > MAX_BYTES) return TOO_LARGE;
  if (const char* why = object_of(text).why) return why;
  return std::nullopt;
}

// A `version` that stays as it is: a whole number of 1 or more written as plain digits.
bool version_kept(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() >= 1;
  if (v.is_number_integer()) return v.get<std::int64_t>() >= 1;
  return false;
}

// Thrown by the bounded text when the printed file would pass the reader's limit.
struct Full {};

// The printer's output, refusing to grow past the reader's limit: a file nested near the limit
// with many members prints many times its own size.
class BoundedText final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit BoundedText(std::string& out) : out_(out) {}
  void write_character(char c) override {
    if (out_.size() >= MAX_BYTES) throw Full{};
    out_.push_back(c);
  }
  void write_characters(const char* s, std::size_t n) override {
    if (n > MAX_BYTES - out_.size()) throw Full{};
    out_.append(s, n);
  }

 private:
  std::string& out_;
};

// The printed form: two-space indents, one key per line, UTF-8 as it is; none past the limit.
std::optional<std::string> printed(const json& doc) {
  std::string out;
  out.reserve(128);
  try {
    nlohmann::detail::serializer<json> s(std::make_shared<BoundedText>(out), ' ',
                                         json::error_handler_t::replace);
    s.dump(doc, true, false, 2);
  } catch (const Full&) {
    return std::nullopt;
  }
  return out;
}

// Keeps the settings file beside itself as "<path>.unreadable", replacing an older one. The
// file stays where it is too (a second name for it), so the new file takes its permissions;
// where names cannot be linked, the file is moved.
std::error_code keep_beside(const std::filesystem::path& path, const std::filesystem::path& aside) {
  std::filesystem::path part = aside;
  part += "." + std::to_string(::getpid()) + ".part";
  ::unlink(part.c_str());
  if (::link(path.c_str(), part.c_str()) == 0) {
    if (::rename(part.c_str(), aside.c_str()) == 0) return {};
    const std::error_code ec(errno, std::generic_category());
    ::unlink(part.c_str());
    return ec;
  }
  if (::rename(path.c_str(), aside.c_str()) == 0) return {};
  return {errno, std::generic_category()};
}

}  // namespace

std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key) {
  std::string text;
  if (verra::read_file(path, text, MAX_BYTES)) return std::nullopt;
  return setting_in(text, key);
}

std::optional<std::string> setting_in(const std::string& text, std::string_view key) {
  auto doc = object_of(text).doc;
  if (!doc) return std::nullopt;
  auto it = doc->find(std::string(key));
  if (it == doc->end() || !it->is_string()) return std::nullopt;
  std::string v = it->get<std::string>();
  if (v.empty()) return std::nullopt;
  return v;
}

std::optional<std::string> settings_with(const std::optional<std::string>& old,
                                         std::string_view key, std::string_view value) {
  json doc = json::object();
  if (old) {
    if (auto d = object_of(*old).doc) doc = std::move(*d);
  }
  // nlohmann's object keeps its keys in std::map order: ascending bytes.
  doc[std::string(key)] = std::string(value);
  auto v = doc.find("version");
  if (v == doc.end() || !version_kept(*v)) doc["version"] = 1;
  return printed(doc);
}

std::optional<std::string> keep_setting(const std::filesystem::path& path, std::string_view key,
                                        std::string_view value) {
  std::string text;
  std::optional<std::string> old;
  std::optional<std::string> unusable;  // why the file's content cannot be kept in it
  std::error_code ec = verra::read_file(path, text, MAX_BYTES);
  if (!ec) {
    // An empty file holds nothing to keep.
    if (text.find_first_not_of(" \t\r\n") != std::string::npos) unusable = settings_fault(text);
    if (!unusable) old = std::move(text);
  } else if (ec == std::errc::file_too_large) {
    unusable = TOO_LARGE;
  } else if (ec != std::errc::no_such_file_or_directory) {
    // The file is there but could not be read this time: writing now would drop every other
    // choice it holds.
    std::fprintf(stderr, "settings %s: %s\n", path.c_str(), ec.message().c_str());
    return std::nullopt;
  }
  std::optional<std::string> out = settings_with(old, key, value);
  if (!out && old) {
    unusable = "it would grow past 16 MB";
    out = settings_with(std::nullopt, key, value);
  }
  if (!out) {
    std::fprintf(stderr, "settings %s: %s\n", path.c_str(),
                 std::make_error_code(std::errc::file_too_large).message().c_str());
    return std::nullopt;
  }
  std::optional<std::string> note;
  if (unusable) {
    std::filesystem::path aside = path;
    aside += ".unreadable";
    if (std::error_code kec = keep_beside(path, aside)) {
      std::fprintf(stderr, "settings %s: %s\n", aside.c_str(), kec.message().c_str());
      return "The settings file couldn't be used (" + *unusable + ") nor kept aside (" +
             kec.message() + "), so the change isn't saved.";
    }
    note = "The settings file couldn't be used (" + *unusable + "). It's kept as “" +
           verra::lossy_utf8(aside.string()) + "”, and a new one is started.";
  }
  if (std::error_code wec = fretverra::write_whole(path, *out)) {
    std::fprintf(stderr, "settings %s: %s\n", path.c_str(), wec.message().c_str());
  }
  return note;
}

void SettingsFile::keep(std::string_view key, std::string_view value) {
  if (!path) return;
  if (auto said = keep_setting(*path, key, value)) note = std::move(said);
}

}  // namespace fretverra::live
