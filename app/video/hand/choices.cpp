/*
 * Reads and writes the video maker's saved choices as a JSON object in the user's configuration
 * folder. from_json parses strictly and fails on any bad member, and to_json writes every field.
 * read recovers a partly bad file by keeping each member that still parses. keep merges with what
 * is on disk, keeping the file's colours except for keys touched here, along with its unknown
 * members and its version. keep_for_picture and bring_back store and restore the note colour and
 * photo positions for each picture path.
 */
#include "app/video/hand/choices.h"

#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "base/convert.h"
#include "base/files.h"
#include "base/folders.h"
#include "base/utf8.h"

namespace fretverra::video::hand {

using Json = nlohmann::json;

namespace {

// The order of these names matches the Way and ThemeName values, since indices are cast straight
// to those enums and back.
constexpr const char* WAYS[] = {"Eyedropper", "Picker", "Theme"};
constexpr const char* THEMES[] = {"Verra", "Warm", "Light"};
// Files over 16 << 20 bytes are not read, and JSON nested deeper than 512 levels is refused.
constexpr std::size_t MAX_FILE = 16u << 20;
constexpr int MAX_DEPTH = 512;

// A name of a unit enumeration: the name as a string, or an object holding only that name
// with null as its value.
template <std::size_t N>
std::optional<std::size_t> name_index(const Json& v, const char* const (&names)[N]) {
  // In the object form the single key is the name, as in {"Theme": null}. Names match exactly, and
  // the table index is returned.
  const std::string* name = nullptr;
  if (v.is_string()) {
    name = &v.get_ref<const std::string&>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    name = &v.begin().key();
  }
  if (name == nullptr) return std::nullopt;
  for (std::size_t i = 0; i < N; ++i) {
    if (*name == names[i]) return i;
  }
  return std::nullopt;
}

std::optional<Rgb> colour_of(const Json& v) {
  if (!v.is_array() || v.size() != 3) return std::nullopt;
  Rgb c{};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!v[i].is_number_integer()) return std::nullopt;
    // Each value must be an integer from 0 to 255. The unsigned and signed readings are checked
    // apart so a huge unsigned value is never read as a negative int64, and floats such as 1.0 are
    // refused.
    if (v[i].is_number_unsigned()) {
      if (v[i].get<uint64_t>() > 255) return std::nullopt;
      c[i] = static_cast<uint8_t>(v[i].get<uint64_t>());
    } else {
      const int64_t n = v[i].get<int64_t>();
      if (n < 0 || n > 255) return std::nullopt;
      c[i] = static_cast<uint8_t>(n);
    }
  }
  return c;
}

// A position: any number, rounded half away from zero and clamped to 0 .. 1000; else 500.
int64_t position_of(const Json* v) {
  if (v == nullptr || !v->is_number()) return 500;
  const double d = v->get<double>();
  // For example, 1234.5 gives 1000, and −0.5 rounds to −1 and then clamps to 0.
  return std::clamp<int64_t>(verra::sat_cast<int64_t>(verra::round_half_away(d)), 0, 1000);
}

const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<Kept> entry_of(const Json& v) {
  // An entry is either an object with named members or an array [way, colour, tall, wide] whose
  // last two are optional; any missing position becomes 500.
  const Json *way = nullptr, *colour = nullptr, *tall = nullptr, *wide = nullptr;
  if (v.is_object()) {
    way = member(v, "way");
    colour = member(v, "colour");
    tall = member(v, "position_tall");
    wide = member(v, "position_wide");
  } else if (v.is_array() && v.size() >= 2 && v.size() <= 4) {
    way = &v[0];
    colour = &v[1];
    if (v.size() >= 3) tall = &v[2];
    if (v.size() >= 4) wide = &v[3];
  } else {
    return std::nullopt;
  }
  if (way == nullptr || colour == nullptr) return std::nullopt;
  const std::optional<std::size_t> w = name_index(*way, WAYS);
  const std::optional<Rgb> c = colour_of(*colour);
  if (!w || !c) return std::nullopt;
  return Kept{static_cast<Way>(*w), *c, position_of(tall), position_of(wide)};
}

std::optional<NoteColour> note_of(const Json& v) {
  const Json *way = nullptr, *colour = nullptr;
  if (v.is_object()) {
    way = member(v, "way");
    colour = member(v, "colour");
  } else if (v.is_array() && v.size() == 2) {
    way = &v[0];
    colour = &v[1];
  }
  if (way == nullptr || colour == nullptr) return std::nullopt;
  const std::optional<std::size_t> w = name_index(*way, WAYS);
  const std::optional<Rgb> c = colour_of(*colour);
  if (!w || !c) return std::nullopt;
  return NoteColour{static_cast<Way>(*w), *c};
}

Json colour_json(const Rgb& c) { return Json::array({c[0], c[1], c[2]}); }

// Any non-negative integer counts, whether the parser stored it as unsigned or as signed.
bool is_version(const Json& v) {
  return v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0);
}

}  // namespace

std::optional<std::filesystem::path> choices_file() {
  std::filesystem::path base;
  // XDG_CONFIG_HOME is used only when it is absolute; otherwise the file goes under the home
  // folder's .config, and there is no file when the home folder is empty or the root.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x != nullptr && x[0] == '/') {
    base = x;
  } else {
    const std::filesystem::path home = verra::home_folder();
    if (home.empty() || home == "/") return std::nullopt;
    base = home / ".config";
  }
  return base / "Verrawork" / "video.json";
}

std::string picture_key(const std::filesystem::path& picture) {
  return verra::lossy_utf8(picture.native());
}

// Absent members keep the defaults of a new Choices, while any present member of the wrong type
// fails the whole object with one message.
verra::Result<Choices> Choices::from_json(const Json& v) {
  const auto bad = [] { return verra::err("bad choices"); };
  if (!v.is_object()) return bad();
  Choices c;
  if (const Json* m = member(v, "version")) {
    if (!is_version(*m)) return bad();
    c.version = m->get<uint64_t>();
  }
  if (const Json* m = member(v, "second")) {
    if (!m->is_string()) return bad();
    c.second = m->get<std::string>();
  }
  if (const Json* m = member(v, "theme")) {
    const std::optional<std::size_t> t = name_index(*m, THEMES);
    if (!t) return bad();
    c.theme = static_cast<draw::ThemeName>(*t);
  }
  for (auto [key, field] : {std::pair<const char*, bool*>{"tag", &c.tag},
                            {"card", &c.card},
                            {"bar", &c.bar},
                            {"landscape", &c.landscape}}) {
    if (const Json* m = member(v, key)) {
      if (!m->is_boolean()) return bad();
      *field = m->get<bool>();
    }
  }
  // Both picture and note accept null to mean none.
  if (const Json* m = member(v, "picture")) {
    if (m->is_string()) {
      c.picture = std::filesystem::path(m->get<std::string>());
    } else if (!m->is_null()) {
      return bad();
    }
  }
  if (const Json* m = member(v, "note")) {
    if (!m->is_null()) {
      c.note = note_of(*m);
      if (!c.note) return bad();
    }
  }
  // Here one bad colours entry fails everything; read instead drops bad entries one by one.
  if (const Json* m = member(v, "colours")) {
    if (!m->is_object()) return bad();
    for (auto it = m->begin(); it != m->end(); ++it) {
      std::optional<Kept> e = entry_of(it.value());
      if (!e) return bad();
      c.colours.emplace(it.key(), *e);
    }
  }
  return c;
}

// Writes every member, with nulls for no picture or note; fails only when the picture path is not
// valid UTF-8.
verra::Result<Json> Choices::to_json() const {
  Json out = Json::object();
  out["version"] = version;
  out["second"] = second;
  out["theme"] = THEMES[static_cast<std::size_t>(theme) % 3];
  out["tag"] = tag;
  out["card"] = card;
  out["bar"] = bar;
  out["landscape"] = landscape;
  if (picture) {
    if (!verra::valid_utf8(picture->native())) return verra::err("the picture path is not text");
    out["picture"] = picture->native();
  } else {
    out["picture"] = nullptr;
  }
  if (note) {
    out["note"] = Json{{"colour", colour_json(note->colour)},
                       {"way", WAYS[static_cast<std::size_t>(note->way)]}};
  } else {
    out["note"] = nullptr;
  }
  Json colours_json = Json::object();
  for (const auto& [key, e] : colours) {
    colours_json[key] = Json{{"colour", colour_json(e.colour)},
                             {"position_tall", e.position_tall},
                             {"position_wide", e.position_wide},
                             {"way", WAYS[static_cast<std::size_t>(e.way)]}};
  }
  out["colours"] = std::move(colours_json);
  return out;
}

// First tries the strict parse. Otherwise it starts from the defaults' JSON and adds each member
// of the file in turn, undoing any member that makes from_json fail, so a bad member loses only
// itself. Colours entries are filtered one at a time instead of as a whole member.
Choices Choices::read(const Json& object) {
  if (verra::Result<Choices> strict = from_json(object)) return std::move(strict).value();
  Json work = Choices{}.to_json().value();
  if (object.is_object()) {
    for (auto it = object.begin(); it != object.end(); ++it) {
      if (it.key() == "colours") {
        Json kept = Json::object();
        if (it.value().is_object()) {
          for (auto e = it.value().begin(); e != it.value().end(); ++e) {
            if (entry_of(e.value())) kept[e.key()] = e.value();
          }
        }
        work["colours"] = std::move(kept);
        continue;
      }
      std::optional<Json> before;
      if (auto old = work.find(it.key()); old != work.end()) before = *old;
      work[it.key()] = it.value();
      if (!from_json(work)) {
        if (before) {
          work[it.key()] = std::move(*before);
        } else {
          work.erase(it.key());
        }
      }
    }
  }
  // If even the merged object fails, the defaults are returned.
  verra::Result<Choices> result = from_json(work);
  return result ? std::move(result).value() : Choices{};
}

std::optional<Json> read_json_file(const std::filesystem::path& path) {
  std::string text;
  // A truthy result from read_file is taken as failure and gives no value.
  if (verra::read_file(path, text, MAX_FILE)) return std::nullopt;
  return parse_json_text(text);
}

std::optional<Json> parse_json_text(std::string_view text) {
  if (!verra::valid_utf8(text)) return std::nullopt;
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) return std::nullopt;  // the parser would skip it
  bool too_deep = false;
  // Parses without exceptions (the final false), so malformed text gives a discarded value. The
  // callback sets a flag once the depth passes MAX_DEPTH and discards from then on; either case
  // gives nothing.
  Json value = Json::parse(
      text,
      [&](int depth, Json::parse_event_t, Json&) {
        if (depth > MAX_DEPTH) too_deep = true;
        return !too_deep;
      },
      false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

// A missing path, an unreadable file or a non-object all fall back to the defaults; read handles
// everything else.
Choices Choices::load() {
  const std::optional<std::filesystem::path> path = choices_file();
  if (!path) return Choices{};
  const std::optional<Json> value = read_json_file(*path);
  if (!value || !value->is_object()) return Choices{};
  return read(*value);
}

void Choices::keep() const {
  const std::optional<std::filesystem::path> path = choices_file();
  if (!path) return;
  // An unreadable or non-object file counts as absent, and this Choices is then written as it is.
  std::optional<Json> old = read_json_file(*path);
  if (old && !old->is_object()) old.reset();
  Choices copy = *this;
  if (old) {
    // Colours come from the file, read leniently, and only keys touched since loading take this
    // object's entries, so entries the file holds for other pictures survive.
    copy.colours = read(*old).colours;
    for (const std::string& key : touched) {
      if (auto it = colours.find(key); it != colours.end()) copy.colours[key] = it->second;
    }
  }
  verra::Result<Json> made = copy.to_json();
  if (!made) return;
  Json out = std::move(made).value();
  if (old) {
    const Json* v = member(*old, "version");
    // The file's version is kept, with 0 becoming 1, and a missing or bad version also gives 1.
    uint64_t version = v != nullptr && is_version(*v) ? v->get<uint64_t>() : 1;
    out["version"] = version == 0 ? 1 : version;
    // Colour entries that read dropped as bad, and members this code does not know, are copied
    // back from the old file so that none are lost.
    const Json* old_colours = member(*old, "colours");
    if (old_colours != nullptr && old_colours->is_object() && out["colours"].is_object()) {
      for (auto it = old_colours->begin(); it != old_colours->end(); ++it) {
        if (!out["colours"].contains(it.key())) out["colours"][it.key()] = it.value();
      }
    }
    for (auto it = old->begin(); it != old->end(); ++it) {
      if (!out.contains(it.key())) out[it.key()] = it.value();
    }
  }
  (void)fretverra::write_whole(*path, out.dump(2, ' ', false, Json::error_handler_t::replace));
}

// Stores the current note colour and both positions under the picture's key and marks the key
// touched so keep writes it; does nothing unless there is both a picture and a note colour.
void Choices::keep_for_picture() {
  if (!picture || !note) return;
  const std::string key = picture_key(*picture);
  colours[key] = Kept{note->way, note->colour, tall_position, wide_position};
  touched.insert(key);
}

// Resets to no note colour and centred positions, then restores the ones saved for the current
// picture, if there are any.
void Choices::bring_back() {
  note.reset();
  tall_position = 500;
  wide_position = 500;
  if (!picture) return;
  if (auto it = colours.find(picture_key(*picture)); it != colours.end()) {
    note = NoteColour{it->second.way, it->second.colour};
    tall_position = it->second.position_tall;
    wide_position = it->second.position_wide;
  }
}

}  // namespace fretverra::video::hand
