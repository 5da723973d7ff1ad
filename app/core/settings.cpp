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

// The members of the object a text holds that are texts, taken from the parser's events
// without building the rest of the value. The text is refused where the whole reader refuses it
// (nesting past its limit, no object at the top); a key given twice keeps its last value.
class MemberTexts {
 public:
  bool null() { return other(); }
  bool boolean(bool) { return other(); }
  bool number_integer(json::number_integer_t) { return other(); }
  bool number_unsigned(json::number_unsigned_t) { return other(); }
  bool number_float(json::number_float_t, const std::string&) { return other(); }
  bool string(std::string& s) {
    if (depth_ == 0) return false;
    if (depth_ == 1) texts[key_] = std::move(s);
    return true;
  }
  bool binary(json::binary_t&) { return false; }
  bool start_object(std::size_t) { return open(true); }
  bool start_array(std::size_t) { return open(false); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  bool key(std::string& k) {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  SettingsTexts texts;

 private:
  // A value that is no text: a member that held a text no longer does.
  bool other() {
    if (depth_ == 0) return false;
    if (depth_ == 1) texts.erase(key_);
    return true;
  }
  bool open(bool object) {
    if (depth_ >= std::size_t(fretverra::JSON_MAX_DEPTH)) return false;
    if (depth_ == 0 && !object) return false;
    if (depth_ == 1) texts.erase(key_);
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::size_t depth_ = 0;  // containers open
  std::string key_;        // the member of the top object whose value comes next
};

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

// The member's text when it is there and not empty.
std::optional<std::string> text_of(const SettingsTexts& texts, std::string_view key) {
  auto it = texts.find(key);
  if (it == texts.end() || it->second.empty()) return std::nullopt;
  return it->second;
}

// The printed object after storing `value` under `key`, `version` made a positive whole
// number; none past the limit.
std::optional<std::string> with_member(json doc, std::string_view key, std::string_view value) {
  // nlohmann's object keeps its keys in std::map order: ascending bytes.
  doc[std::string(key)] = std::string(value);
  auto v = doc.find("version");
  if (v == doc.end() || !version_kept(*v)) doc["version"] = 1;
  return printed(doc);
}

// A change that isn't saved because the file couldn't be read or written (`done`): told on
// standard error and given back as the status line's sentence.
std::string unsaved(const std::filesystem::path& path, const char* done, std::error_code ec) {
  std::fprintf(stderr, "settings %s: %s\n", path.c_str(), ec.message().c_str());
  return "The settings file “" + verra::lossy_utf8(path.string()) + "” couldn't be " + done +
         " (" + ec.message() + "), so the change isn't saved.";
}

}  // namespace

std::optional<std::string> setting(const std::filesystem::path& path, std::string_view key) {
  SettingsRead read = read_settings(path);
  if (read.error) return std::nullopt;
  return setting_in(read.text, key);
}

std::optional<std::string> setting_in(const std::string& text, std::string_view key) {
  return text_of(settings_texts(text), key);
}

SettingsRead read_settings(const std::filesystem::path& path) {
  SettingsRead read;
  read.error = verra::read_file(path, read.text, MAX_BYTES);
  return read;
}

SettingsTexts settings_texts(const std::string& text) {
  if (!verra::valid_utf8(text)) return {};
  MemberTexts members;
  if (!json::sax_parse(text.begin(), text.end(), &members, json::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false))
    return {};
  return std::move(members.texts);
}

std::optional<std::string> settings_with(const std::optional<std::string>& old,
                                         std::string_view key, std::string_view value) {
  json doc = json::object();
  if (old) {
    if (auto d = object_of(*old).doc) doc = std::move(*d);
  }
  return with_member(std::move(doc), key, value);
}

std::optional<std::string> keep_setting(const std::filesystem::path& path, std::string_view key,
                                        std::string_view value) {
  SettingsRead read = read_settings(path);
  return keep_setting(path, read, key, value);
}

std::optional<std::string> keep_setting(const std::filesystem::path& path, SettingsRead& read,
                                        std::string_view key, std::string_view value) {
  std::optional<json> old;
  std::optional<std::string> unusable;  // why the file's content cannot be kept in it
  if (!read.error) {
    // An empty file holds nothing to keep.
    if (read.text.find_first_not_of(" \t\r\n") == std::string::npos) {
      old = json::object();
    } else {
      Parsed p = object_of(read.text);
      if (p.doc) {
        old = std::move(p.doc);
      } else {
        unusable = p.why;
      }
    }
  } else if (read.error == std::errc::file_too_large) {
    unusable = TOO_LARGE;
  } else if (read.error != std::errc::no_such_file_or_directory) {
    // The file is there but could not be read this time: writing now would drop every other
    // choice it holds.
    return unsaved(path, "read", read.error);
  }
  std::optional<std::string> out = with_member(old ? std::move(*old) : json::object(), key, value);
  if (!out && old) {
    unusable = "it would grow past 16 MB";
    out = with_member(json::object(), key, value);
  }
  if (!out) return unsaved(path, "written", std::make_error_code(std::errc::file_too_large));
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
    // A file kept aside may have been moved there: what stands now is read again.
    if (unusable) read = read_settings(path);
    return unsaved(path, "written", wec);
  }
  read = SettingsRead{{}, std::move(*out)};
  return note;
}

void SettingsFile::read_at_start() {
  if (!path) return;
  Held h{read_settings(*path), {}};
  if (!h.read.error) h.texts = settings_texts(h.read.text);
  held_ = std::move(h);
}

std::optional<std::string> SettingsFile::get(std::string_view key) const {
  if (held_) return text_of(held_->texts, key);
  if (!path) return std::nullopt;
  return setting(*path, key);
}

void SettingsFile::keep(std::string_view key, std::string_view value) {
  if (!path) return;
  std::optional<std::string> said;
  if (held_) {
    said = keep_setting(*path, held_->read, key, value);
    held_->texts = held_->read.error ? SettingsTexts{} : settings_texts(held_->read.text);
  } else {
    said = keep_setting(*path, key, value);
  }
  if (said) note = std::move(said);
}

}  // namespace fretverra::live
