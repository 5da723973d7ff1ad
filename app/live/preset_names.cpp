/*
 * Turns preset ids into names, kept forms and openable forms, and turns names into safe file
 * names. The ids take four shapes: "builtin:" plus a name, "set:" plus a position or a name in the
 * running product's built-in list, "file:" plus a path, or a bare path. Unicode casing goes
 * through ICU on UTF-16 text, so text is converted from UTF-8 to UTF-16 and back around each ICU
 * call. The rest lists the presets folder, counts a preset file's layers, writes channel masks as
 * text and measures UTF-8 text by characters.
 */
#include "app/live/preset_names.h"

#include <algorithm>
#include <system_error>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <nlohmann/json.hpp>

#include "app/preset_text.h"
#include "app/presets.h"
#include "app/product.h"
#include "base/files.h"
#include "base/utf8.h"

namespace fretverra::live {
namespace {

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Code points from U+10000 up become a surrogate pair. For example, U+1F600 gives 0xF600 after the
// subtraction, so the high unit is 0xD800 + 0x3D = 0xD83D and the low unit is 0xDC00 + 0x200 =
// 0xDE00.
std::u16string to_u16(std::string_view text) {
  std::u16string out;
  for (char32_t c : verra::utf8_chars(text)) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(char16_t(0xD800 + (c >> 10)));
      out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(char16_t(c));
    }
  }
  return out;
}

std::string from_u16(const std::u16string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // A high surrogate followed by any further unit is combined with it into one code point. A
    // high surrogate in the last position, or any other unit, is written as its own value.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < text.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t(text[i + 1]) - 0xDC00);
      ++i;
    }
    verra::append_utf8(out, c);
  }
  return out;
}

template <typename F>
std::string recase(std::string_view text, F icu_case) {
  const std::u16string in = to_u16(text);
  // ICU case mapping can lengthen text, so the buffer gets three units per input unit plus four.
  // If the result still does not fit, ICU reports an error status.
  std::u16string out(in.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = icu_case(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()),
                             reinterpret_cast<const UChar*>(in.data()), int32_t(in.size()), "",
                             &status);
  // Any ICU error, including a result too long for the buffer, returns the input text unchanged
  // rather than a partial result. The empty locale string selects ICU's root rules.
  if (U_FAILURE(status) || n < 0) return std::string(text);
  out.resize(std::size_t(n));
  return from_u16(out);
}

// The path part of a file id: without "file:".
std::string_view path_part(std::string_view id) {
  return starts(id, "file:") ? id.substr(5) : id;
}

}  // namespace

std::string unicode_lower(std::string_view text) { return recase(text, u_strToLower); }
std::string unicode_upper(std::string_view text) { return recase(text, u_strToUpper); }

// ASCII capitals are lowered directly, and all other code points below 192 pass through. Only code
// points from 192 on go to ICU's simple lower-case mapping.
char32_t fold_letter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c < 192) return c;
  return char32_t(u_tolower(UChar32(c)));
}

// Accepts "set:" followed by an optional "+" and one to nine decimal digits. The nine-digit limit
// keeps the value far from overflowing `size_t`. For example, "set:+3" gives 3 when the list has
// at least four entries. "set:" alone, "set:x" and "set:-1" give none.
std::optional<std::size_t> set_position(std::string_view id) {
  if (!starts(id, "set:")) return std::nullopt;
  std::string_view rest = id.substr(4);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || rest.size() > 9) return std::nullopt;
  std::size_t n = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + std::size_t(c - '0');
  }
  if (n >= built_ins().size()) return std::nullopt;
  return n;
}

std::string stem_text(const std::filesystem::path& path) {
  std::string file = verra::lossy_utf8(path.filename().string());
  const std::size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot == 0) return file;
  return file.substr(0, dot);
}

// The order of the checks matters. "builtin:default" is caught before the general "builtin:" case.
// A "set:" id that is not a valid position, such as "set:Warm", shows its text after the prefix.
// Anything else is treated as a path, with an optional "file:" prefix, and shows its stem.
std::string preset_name_of(std::string_view id) {
  if (id == "builtin:default") return std::string(product::current().default_preset);
  if (starts(id, "builtin:")) return std::string(id.substr(8));
  if (auto n = set_position(id)) return built_ins()[*n].name;
  if (starts(id, "set:")) return std::string(id.substr(4));
  return stem_text(std::filesystem::path(std::string(path_part(id))));
}

std::string kept_preset_id(std::string_view id) {
  // Rewrites "set:2" as "set:" plus the name at position 2, so the kept id survives a reordering
  // of the list. Every other id is kept as given.
  if (auto n = set_position(id)) return "set:" + built_ins()[*n].name;
  return std::string(id);
}

// Inverse of `kept_preset_id`. A named "set:" id is turned back into its current position, found
// by exact name match after `current_name`. Built-in ids are checked with `player_preset`. Paths
// must still exist as regular files; an empty path or a failed check gives none.
std::optional<std::string> list_preset_id(std::string_view kept) {
  if (kept.size() > 7 && starts(kept, "builtin:")) {
    if (player_preset(kept.substr(8))) return std::string(kept);
    return std::nullopt;
  }
  if (kept.size() >= 4 && starts(kept, "set:")) {
    const std::string name = current_name(kept.substr(4));
    const auto& list = built_ins();
    for (std::size_t i = 0; i < list.size(); ++i) {
      if (list[i].name == name) return "set:" + std::to_string(i);
    }
    return std::nullopt;
  }
  const std::string_view path = path_part(kept);
  if (path.empty()) return std::nullopt;
  // A regular file only (links followed): a folder or a FIFO names no preset.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::path(std::string(path)), ec)) {
    return std::nullopt;
  }
  return std::string(kept);
}

std::string preset_file_name(std::string_view name) {
  std::u32string kept;
  for (char32_t c : verra::utf8_chars(name)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) continue;
    if (std::u32string_view(U"\\/:*?\"<>|").find(c) != std::u32string_view::npos) continue;
    kept.push_back(c);
  }
  while (!kept.empty() && (kept.back() == U'.' || kept.back() == U' ')) kept.pop_back();
  std::size_t a = 0, b = kept.size();
  while (a < b && u_isUWhiteSpace(UChar32(kept[a]))) ++a;
  while (b > a && u_isUWhiteSpace(UChar32(kept[b - 1]))) --b;
  std::string trimmed;
  for (std::size_t i = a; i < b; ++i) verra::append_utf8(trimmed, kept[i]);
  const std::string upper = unicode_upper(trimmed);
  const bool device = upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" ||
                      (upper.size() == 4 && (starts(upper, "COM") || starts(upper, "LPT")) &&
                       upper[3] >= '0' && upper[3] <= '9');
  return device ? trimmed + " preset" : trimmed;
}

std::vector<std::filesystem::path> preset_files(const std::filesystem::path& data_folder) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  // A missing or unreadable folder, or an error while iterating, ends the listing quietly with
  // what was gathered so far, possibly nothing.
  std::filesystem::directory_iterator it(data_folder / "presets", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::filesystem::path& p = it->path();
    const std::string file = p.filename().string();
    const std::size_t dot = file.rfind('.');
    // The extension must be exactly "json", compared case-sensitively. A name that is only
    // ".json", with its dot first, is skipped.
    if (dot == std::string::npos || dot == 0 || file.substr(dot + 1) != "json") continue;
    out.push_back(p);
  }
  std::sort(out.begin(), out.end(),
            [](const auto& x, const auto& y) { return x.native() < y.native(); });
  return out;
}

std::optional<std::size_t> layers_in(const std::filesystem::path& path) {
  std::string text;
  // A true result from `read_file` is taken as failure and yields none. The byte limit is passed
  // so that oversized files are not read in full.
  if (verra::read_file(path, text, PRESET_MAX_BYTES)) return std::nullopt;
  return layers_in_text(text);
}

std::optional<std::size_t> layers_in_text(std::string_view text) {
  if (text.size() > PRESET_MAX_BYTES) return std::nullopt;
  // Parsing with exceptions turned off. Malformed text gives a discarded value, which fails the
  // object check below.
  const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  const auto it = doc.find("layers");
  if (it == doc.end() || !it->is_array()) return std::nullopt;
  return it->size();
}

// Walks the 16 bits from channel 1 up. A run of three or more set bits is written as "first-last";
// runs of one or two are listed one by one. For example, bits 0, 1, 2 and 4 give "1-3,5", and bits
// 0, 1 and 4 give "1,2,5".
std::string channels_label(std::uint16_t mask) {
  std::string out;
  int n = 0;
  while (n < 16) {
    if (!(mask & (1u << n))) {
      ++n;
      continue;
    }
    int end = n;
    while (end + 1 < 16 && (mask & (1u << (end + 1)))) ++end;
    auto piece = [&](int c) {
      if (!out.empty()) out += ',';
      out += std::to_string(c + 1);
    };
    if (end - n >= 2) {
      piece(n);
      out += '-' + std::to_string(end + 1);
    } else {
      for (int c = n; c <= end; ++c) piece(c);
    }
    n = end + 1;
  }
  return out;
}

std::string preset_text(const nlohmann::json& document) {
  // Indent of two spaces and no ASCII escaping. Invalid UTF-8 in strings is replaced with U+FFFD
  // instead of throwing.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx) as a character start. For
// "aéb", stored as a, C3, A9, b, n = 2 gives 3 and n = 5 gives 4.
std::size_t byte_at(std::string_view text, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (count == n) return i;
      ++count;
    }
  }
  return text.size();
}

}  // namespace fretverra::live
