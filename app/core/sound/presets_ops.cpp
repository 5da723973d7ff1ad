// Presets of the application: opening by id, the order the user steps through, the chooser's
// rows, and saving and deleting the user's own preset files.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/core/app.h"
#include "app/core/settings.h"
#include "app/live/preset_names.h"
#include "app/presets.h"
#include "app/product.h"
#include "base/files.h"
#include "base/utf8.h"

namespace fretverra::live {
namespace {

using fretverra_core::params::PARAMS;
using fretverra_core::params::Params;

// substr clamps to the string's length, so a string shorter than the prefix simply doesn't match.
bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

struct ReadPreset {
  std::vector<LayerPreset> layers;
  bool layered = false;
  std::string label;
};

// The preset of an id, read by its form.
verra::Result<ReadPreset> read_preset(const std::string& id) {
  // Three id forms are read: "builtin:<name>" as a single player preset, a set position as the
  // built-in's text, and anything else as a file path, with or without the "file:" prefix. The 8
  // and 5 are the lengths of those prefixes.
  ReadPreset out;
  out.label = preset_name_of(id);
  if (starts(id, "builtin:")) {
    auto p = player_preset(std::string_view(id).substr(8));
    if (!p) return verra::err(p.error());
    out.layers.push_back(LayerPreset{std::move(*p), 0, {}, true});
    return out;
  }
  // Starts as an error with an empty message; both branches below replace it.
  verra::Result<PresetLayers> read = verra::err(std::string());
  if (auto n = set_position(id)) {
    const BuiltIn& b = built_ins()[*n];
    read = preset_layers(b.text, b.name, "default");
  } else {
    const std::string_view path = starts(id, "file:") ? std::string_view(id).substr(5) : id;
    read = load_preset_layers(std::filesystem::path(std::string(path)), "default");
  }
  if (!read) return verra::err(read.error());
  out.layers = std::move(read->layers);
  out.layered = read->layered;
  return out;
}

void cannot_open(App& app, const std::string& name, const std::string& error) {
  // The reader's own error goes to standard error; the status line gets a plain sentence.
  std::cerr << "preset " << name << ": " << error << "\n";
  app.status = "Can't open the preset “" + name +
               "”: the file is damaged or was made by another version of " +
               std::string(product::current().name) + ".";
}

// Each parameter is written under its PARAMS name, with the value at the same index in p.values.
nlohmann::json params_json(const Params& p) {
  nlohmann::json params = nlohmann::json::object();
  for (std::size_t i = 0; i < PARAMS.size(); ++i) params[std::string(PARAMS[i].name)] = p.values[i];
  return params;
}

nlohmann::json sound_json(const Params& p) {
  nlohmann::json o = nlohmann::json::object();
  o["base"] = "default";
  o["params"] = params_json(p);
  with_curves(o, p);
  return o;
}

std::string system_text(std::error_code ec) {
  std::string text = ec.message();
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

verra::Result<PresetById> App::preset_by_id(const std::string& id) const {
  auto read = read_preset(id);
  if (!read) return verra::err(read.error());
  // Only the first layer's parameters are given back, with the label and the layered flag.
  return PresetById{std::move(read->layers.front().params), read->label, read->layered};
}

void App::open_preset(const std::string& id) {
  auto read = read_preset(id);
  if (!read) {
    cannot_open(*this, preset_name_of(id), read.error());
    return;
  }
  // A layered preset goes to load_layers; a single sound goes on in the edited slot.
  if (read->layered) {
    load_layers(std::move(read->layers), read->label);
  } else {
    // When the slots' layout came from a layered preset, every other slot in use is vacated and
    // turned off and all four slots' layer settings, mute and solo are reset before the single
    // sound goes in.
    if (sound.preset_layout) {
      sound.preset_layout = false;
      for (std::size_t s = 0; s < 4; ++s) {
        if (s != sound.edited && sound.slots[s].in_use) {
          vacate(s);
          sound.slots[s].in_use = false;
        }
        sound.slots[s].layer = {};
        sound.slots[s].muted = sound.slots[s].solo = false;
      }
      sync_layers();
      push_mix(sound.edited);
      push_audible();
    }
    Params opened = std::move(read->layers.front().params);
    sound.opened_sound = opened;
    sound.current_sound = std::move(opened);
    sound.preset_id = read->label;
    sound.rebuild_at = now();
  }
  // The id is stored in the form kept_preset_id gives; opened_preset pairs the id with its label
  // so preset_step and delete_preset can tell whether the sound is still that preset.
  keep_setting("preset", kept_preset_id(id));
  sound.opened_preset.emplace(id, read->label);
}

void App::open_kept_preset(const std::string& kept) {
  auto id = list_preset_id(kept);
  // A kept id that list_preset_id can't resolve leaves the sound as it is and says so.
  if (!id) {
    const product::Product& p = product::current();
    say("The preset “" + preset_name_of(kept) + "” isn't there any more. " + std::string(p.name) +
        " starts on " + std::string(p.default_preset) + ".");
    return;
  }
  open_preset(*id);
  const Instant start = std::chrono::steady_clock::now();
  // Ticks every 2 ms until no builds remain and no rebuild is due, for at most 30 seconds.
  while ((!sound.builds.empty() || sound.rebuild_at) &&
         std::chrono::steady_clock::now() - start < std::chrono::seconds(30)) {
    tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// The default comes first, then the built-ins as "set:<index>", then the files in the data folder.
std::vector<std::pair<std::string, std::string>> App::preset_order() const {
  std::vector<std::pair<std::string, std::string>> order;
  order.emplace_back("builtin:default", std::string(product::current().default_preset));
  const auto& list = built_ins();
  for (std::size_t i = 0; i < list.size(); ++i) order.emplace_back("set:" + std::to_string(i), list[i].name);
  for (const auto& f : preset_files(data_folder)) {
    order.emplace_back("file:" + verra::lossy_utf8(f.string()), stem_text(f));
  }
  return order;
}

std::optional<std::string> App::preset_step(
    const std::vector<std::pair<std::string, std::string>>& order, bool forward) const {
  std::optional<std::size_t> at;
  // The opened id locates the preset only while its label still equals preset_id; otherwise the
  // position is found by name.
  if (sound.opened_preset && sound.opened_preset->second == sound.preset_id) {
    for (std::size_t i = 0; i < order.size() && !at; ++i) {
      if (order[i].first == sound.opened_preset->first) at = i;
    }
  }
  for (std::size_t i = 0; i < order.size() && !at; ++i) {
    if (order[i].second == sound.preset_id) at = i;
  }
  std::ptrdiff_t target;
  if (at) {
    target = std::ptrdiff_t(*at) + (forward ? 1 : -1);
  } else {
    // An unknown position starts at the first entry going forward or the last going back. There is
    // no wrapping: stepping forward from the last of 10 entries gives index 10 and so none.
    target = forward ? 0 : std::ptrdiff_t(order.size()) - 1;
  }
  if (target < 0 || target >= std::ptrdiff_t(order.size())) return std::nullopt;
  return order[std::size_t(target)].first;
}

void App::step_preset(bool forward) {
  auto target = preset_step(preset_order(), forward);
  if (!target) return;
  // Unsaved changes ask first; the dialog carries the target to open.
  if (unsaved()) {
    dialog = Dialog{Dialog::Ask{"Open preset", Then{Then::Open{*target}},
                                "Open this preset? The changes you have made are not saved."}};
  } else {
    open_preset(*target);
  }
}

std::vector<std::pair<std::string, std::string>> App::preset_items(
    const std::filesystem::path& folder) const {
  std::vector<std::pair<std::string, std::string>> rows;
  const product::Product& p = product::current();
  rows.emplace_back("heading:Session", "Session");
  rows.emplace_back("builtin:default",
                    std::string(p.default_preset) + "\t" + std::string(p.default_description));
  // Starts as "Session" so built-ins of that family stay under the first heading; each change of
  // family from the previous row opens a new heading.
  std::string family = "Session";
  const auto& list = built_ins();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].family != family) {
      family = list[i].family;
      rows.emplace_back("heading:" + family, family);
    }
    rows.emplace_back("set:" + std::to_string(i), list[i].name + "\t" + list[i].description);
  }
  const auto files = preset_files(folder);
  // The heading for saved presets appears only when there are files.
  if (!files.empty()) rows.emplace_back("heading:saved", "Your presets");
  for (const auto& f : files) {
    const auto n = layers_in(f);
    rows.emplace_back("file:" + verra::lossy_utf8(f.string()),
                      stem_text(f) + "\t" +
                          (n ? "Your saved preset, " + std::to_string(*n) + " layers."
                             : std::string("Your saved preset.")));
  }
  return rows;
}

void App::preset_by_letter(char32_t letter) {
  if (!dialog) return;
  auto* list = std::get_if<Dialog::Choose>(&dialog->kind);
  if (!list || list->rows.empty()) return;
  const char32_t want = fold_letter(letter);
  const std::size_t n = list->rows.size();
  // Searches from the row after the selected one, wrapping round, and reaches the selected row
  // itself last.
  for (std::size_t i = 1; i <= n; ++i) {
    const std::size_t r = (list->selected + i) % n;
    if (starts(list->rows[r].first, "heading:")) continue;
    std::string_view label = list->rows[r].second;
    // Radio marks are stripped first. "(•) " is longer than 4 bytes in UTF-8, so its own size is
    // used.
    while (starts(label, "(•) ") || starts(label, "( ) ")) {
      label.remove_prefix(starts(label, "(•) ") ? std::string_view("(•) ").size() : 4);
    }
    // Four bytes hold any single UTF-8 character, enough for the first letter.
    const std::u32string chars = verra::utf8_chars(label.substr(0, 4));
    if (!chars.empty() && fold_letter(chars.front()) == want) {
      list->selected = r;
      return;
    }
  }
}

nlohmann::json App::layer_json(std::size_t slot) const {
  nlohmann::json o = sound_json(sound.sound_of(slot));
  const auto& l = sound.slots[slot].layer;
  o["slot"] = slot_letter(slot);
  o["level"] = double(l.level_db);
  o["delay"] = double(l.delay_ms);
  o["octave"] = int(l.octave);
  // A full mask is written as "all"; otherwise the channels are listed from 1, so a mask of 0b101
  // gives [1, 3].
  if (l.channels == 0xFFFF) {
    o["channels"] = "all";
  } else {
    nlohmann::json ch = nlohmann::json::array();
    for (int c = 0; c < 16; ++c) {
      if (l.channels & (1u << c)) ch.push_back(c + 1);
    }
    o["channels"] = ch;
  }
  return o;
}

std::pair<nlohmann::json, std::vector<std::size_t>> App::preset_json() const {
  std::vector<std::size_t> sounding;
  for (std::size_t s = 0; s < 4; ++s) {
    if (sound.slots[s].in_use) sounding.push_back(s);
  }
  // Fewer than two slots in use save a single sound, the edited one; the list of slots in use also
  // goes back for save_preset's message.
  if (sounding.size() < 2) return {sound_json(sound.current_sound), sounding};
  nlohmann::json layers = nlohmann::json::array();
  for (std::size_t s : sounding) layers.push_back(layer_json(s));
  nlohmann::json doc = nlohmann::json::object();
  doc["base"] = "default";
  doc["room"] = slot_letter(sound.room);
  doc["layers"] = std::move(layers);
  return {std::move(doc), sounding};
}

std::optional<std::filesystem::path> App::existing_preset_file(const std::string& stem) const {
  // Names are compared after unicode_lower, so names that differ only in case are one preset.
  const std::string want = unicode_lower(stem);
  for (const auto& f : preset_files(data_folder)) {
    if (unicode_lower(stem_text(f)) == want) return f;
  }
  return std::nullopt;
}

verra::Status App::save_preset(const std::string& name) {
  const std::filesystem::path folder = data_folder / "presets";
  const std::string stem = preset_file_name(name);
  const std::filesystem::path target = folder / (stem + ".json");
  std::error_code ec;
  // A failure here isn't reported itself; ec is overwritten by the steps below.
  std::filesystem::create_directories(folder, ec);
  auto [doc, sounding] = preset_json();
  const std::string text = preset_text(doc);
  // The new file is written whole beside the target and renamed in; only then does a file of
  // the same name in other capitals go, so a failure leaves the old preset as it was.
  verra::AtomicOutput out;
  // save_fault makes the chosen step fail with a set error instead of calling it.
  ec = save_fault == SaveStep::Open ? std::make_error_code(std::errc::io_error) : out.open(target);
  if (!ec) ec = save_fault == SaveStep::Write ? std::make_error_code(std::errc::no_space_on_device)
                                              : out.write(text);
  if (!ec) ec = save_fault == SaveStep::Commit ? std::make_error_code(std::errc::io_error)
                                               : out.commit();
  if (ec) {
    // Any failed step abandons the partial output and the message becomes the error given back.
    out.abandon();
    status = "The preset could not be saved: " + system_text(ec) + ".";
    return verra::err(status);
  }
  // Errors from these removals are ignored.
  for (const auto& f : preset_files(data_folder)) {
    if (f != target && unicode_lower(stem_text(f)) == unicode_lower(stem)) {
      std::filesystem::remove(f, ec);
    }
  }
  // The saved state becomes the opened one, so the sound no longer counts as changed.
  sound.opened_sound = sound.current_sound;
  sound.preset_id = name;
  const std::string id = "file:" + verra::lossy_utf8(target.string());
  keep_setting("preset", id);
  sound.opened_preset.emplace(id, name);
  status = "Preset saved: " + name + ".";
  if (sounding.size() >= 2) {
    std::string letters;
    // All slot letters but the last are joined by commas and the last follows "and": three slots
    // read "x, y and z".
    for (std::size_t i = 0; i + 1 < sounding.size(); ++i) {
      const std::size_t s = sounding[i];
      if (i > 0) letters += ", ";
      letters += slot_letter(s);
    }
    // The edited slot's state is already recorded in opened_sound and preset_id, so only the other
    // slots are marked as opened under the new name.
    for (std::size_t s : sounding) {
      if (s == sound.edited) continue;
      sound.slots[s].opened = sound.slots[s].sound;
      sound.slots[s].name = name;
    }
    status = "Preset saved: " + name + " (layers " + letters + " and " +
             slot_letter(sounding.back()) + ").";
  }
  return {};
}

void App::delete_preset() {
  std::optional<std::filesystem::path> file;
  // A file comes from the opened id only while its label still matches; a built-in or a set
  // position has none, and the path must name a regular file.
  if (sound.opened_preset && sound.opened_preset->second == sound.preset_id) {
    // The opened preset's own file; a built-in has none.
    const std::string& id = sound.opened_preset->first;
    if (!starts(id, "builtin:") && !set_position(id)) {
      const std::string_view path = starts(id, "file:") ? std::string_view(id).substr(5) : id;
      std::error_code ec;
      const std::filesystem::path p{std::string(path)};
      if (std::filesystem::is_regular_file(p, ec)) file = p;
    }
  } else {
    // Otherwise a saved preset whose name matches preset_id, ignoring case, is looked up.
    file = existing_preset_file(preset_file_name(sound.preset_id));
  }
  if (!file) {
    status = "A built-in preset can't be deleted. Only your own presets can.";
    return;
  }
  dialog = Dialog{Dialog::Ask{"Delete", Then{Then::Delete{*file, sound.preset_id}},
                              "Delete the preset “" + sound.preset_id + "”?"}};
}

void App::delete_preset_file(const std::filesystem::path& path, const std::string& name) {
  // A deleted preset is moved into presets/deleted rather than removed.
  const std::filesystem::path folder = data_folder / "presets" / "deleted";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    status = "The preset " + name + " could not be deleted: " + system_text(ec) + ".";
    return;
  }
  // The move never replaces a file: a clash takes the next free name.
  for (unsigned n = 1;; ++n) {
    const std::string base = preset_file_name(name);
    const std::string file = n == 1 ? base + ".json" : base + "_" + std::to_string(n) + ".json";
    const std::filesystem::path target = folder / file;  // the name made safe as a file name
    // RENAME_NOREPLACE makes the rename fail with EEXIST when the name is taken: with name.json
    // and name_2.json there, the file becomes name_3.json.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      status = "Preset deleted: " + name + ".";
      return;
    }
    const int e = errno;
    // Only a clash retries, up to 100000 names; any other error ends the loop with a message.
    if (e == EEXIST && n < 100000) continue;
    status = "The preset " + name + " could not be deleted: " +
             system_text(std::error_code(e, std::generic_category())) + ".";
    return;
  }
}

}  // namespace fretverra::live
