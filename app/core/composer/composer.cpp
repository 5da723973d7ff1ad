// Answering the composer: its video, part render, channel, room and preset requests.
#include <array>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/core/app.h"
#include "app/core/composer/composer_requests.h"
#include "app/live/preset_names.h"
#include "app/osc/reply.h"
#include "app/presets.h"
#include "app/preset_text.h"
#include "app/product.h"
#include "app/video/hand/picture_colour.h"
#include "app/video/hand/request.h"
#include "app/video/song.h"
#include "base/convert.h"
#include "base/text.h"
#include "base/utf8.h"
#include "engine/selections.h"

namespace fretverra::live {
namespace {

using osc::Arg;

// The most characters of a video's title.
constexpr std::size_t MOST_TITLE_CHARS = 200;

std::string product_name() { return std::string(product::current().name); }

// The result of send_reply is discarded, so a reply that fails to send does not change how the
// request is handled.
void send(const osc::PeerAddress& to, std::string_view address, std::vector<Arg> args) {
  (void)osc::send_reply(to, address, args);
}

// A missing argument and one that is not a string are both treated as not given.
std::optional<std::string> text_at(const std::vector<Arg>& args, std::size_t i) {
  if (i < args.size() && args[i].is_str()) return args[i].s;
  return std::nullopt;
}

// On or off from a number; anything else is not given.
std::optional<bool> switch_at(const std::vector<Arg>& args, std::size_t i) {
  if (i >= args.size()) return std::nullopt;
  // For example the integer 2 gives on, the float 0.0 gives off, and the string "1" gives nothing.
  if (args[i].is_int()) return args[i].i != 0;
  if (args[i].is_float()) return args[i].f != 0.0f;
  return std::nullopt;
}

std::optional<std::int64_t> whole_at(const std::vector<Arg>& args, std::size_t i) {
  if (i >= args.size()) return std::nullopt;
  if (args[i].is_int()) return args[i].i;
  // A float argument is turned into a whole number through round_sat; a string argument is not
  // given.
  if (args[i].is_float()) return verra::round_sat<std::int64_t>(double(args[i].f));
  return std::nullopt;
}

// A path that the preset list does not give (a file outside the presets folder). Whether such
// a file is missing or is no preset, the asker is told the same, so the answers tell nothing of
// the files of this computer.
bool unlisted_path(std::string_view id, const std::filesystem::path& data_folder) {
  // Built-in and set ids name no file, so they are never treated as outside the list.
  if (id.starts_with("builtin:") || id.starts_with("set:")) return false;
  // The "file:" prefix is removed, and an id without a prefix is compared as a path just as it
  // stands.
  const std::string_view path = id.starts_with("file:") ? id.substr(5) : id;
  for (const auto& f : preset_files(data_folder)) {
    // Only an exact string match with a listed preset file counts, so the same file written
    // another way is still unlisted.
    if (f.string() == path) return false;
  }
  return true;
}

bool blank(const std::string& text) {
  // The text is read as UTF-8 characters, and empty text also counts as blank because the loop
  // never runs.
  for (char32_t c : verra::utf8_chars(text)) {
    if (!verra::is_white_space(c)) return false;
  }
  return true;
}

// The video request of a "/kv/make_video" message, its arguments read by position.
video::hand::Request request_of(const osc::VideoAsk& ask) {
  const std::vector<Arg>& a = ask.args;
  video::hand::Request r;
  // A missing MIDI argument leaves an empty path.
  r.midi = text_at(a, 0).value_or("");
  const std::optional<std::string> title = text_at(a, 1);
  // A blank or missing title falls back to the song's own title, and either one is cut to its
  // first 200 characters.
  r.title = std::string(verra::first_chars(
      title && !blank(*title) ? *title : video::song::title_of(r.midi), MOST_TITLE_CHARS));
  r.preset = text_at(a, 2);
  // A picture that is missing and one that cannot be used are refused alike (the picture is
  // the first choice checked).
  const std::optional<std::string> picture = text_at(a, 9);
  // The check starts as a success, so when no picture or an empty picture is given the choices are
  // read as usual.
  verra::Result<void> opens = {};
  if (picture && !picture->empty()) opens = video::hand::asked_picture(*picture);
  if (!opens) {
    // On a failed picture the whole choices value carries the picture's error, and arguments 3 to
    // 7 and 10 to 12 are not read.
    r.choices = verra::Result<video::hand::Choices>(verra::err(opens.error()));
  } else {
    r.choices = video::hand::choices_sent(text_at(a, 3), text_at(a, 4), text_at(a, 5),
                                          switch_at(a, 6), switch_at(a, 7), switch_at(a, 11),
                                          picture, text_at(a, 10), whole_at(a, 12));
  }
  // The folder is read whether or not the choices succeeded.
  r.folder = video::hand::folder_sent(text_at(a, 8));
  r.reply = ask.asker;
  r.asked = true;
  return r;
}

// The room names of the space table, in its order.
std::string room_names() {
  std::string out;
  for (const auto& row : fretverra_core::selections::space().rows) {
    // Names are joined with ", " and nothing is added before the first one; an empty table gives
    // empty text.
    if (!out.empty()) out += ", ";
    out += row.name;
  }
  return out;
}

// The slots a preset request is for: the edited one for channel 0, else each slot on that
// listens on the channel.
std::vector<std::size_t> preset_targets(const SoundSlots& sound, std::uint8_t number) {
  std::vector<std::size_t> targets;
  if (number == 0) {
    // Channel 0 always targets the edited slot, whether or not it is in use.
    targets.push_back(sound.edited);
  } else {
    for (std::size_t s = 0; s < 4; ++s) {
      // Bit number-1 of the layer's channel mask marks that channel: channel 3 tests the value 4,
      // and a mask of 0xFFFF listens on every channel.
      if (sound.slots[s].in_use && (sound.slots[s].layer.channels >> (number - 1) & 1u) != 0) {
        targets.push_back(s);
      }
    }
  }
  return targets;
}

// The kept id of the preset the first target plays, when it is one of the list; empty if not.
std::string first_preset(const App& app, const std::vector<std::size_t>& targets) {
  // Without a target no preset is named.
  if (targets.empty()) return {};
  const SoundSlots& sound = app.sound;
  const std::size_t t = targets.front();
  // The edited slot's name is kept in preset_id; every other slot keeps it in its own name.
  const std::string& name = t == sound.edited ? sound.preset_id : sound.slots[t].name;
  std::string first;
  // The remembered id is used only while its shown name still equals preset_id.
  if (t == sound.edited && sound.opened_preset && sound.opened_preset->second == sound.preset_id) {
    first = sound.opened_preset->first;
  } else {
    // Otherwise the first preset in the shown order with the same name gives the id.
    for (const auto& [id, shown] : app.preset_order()) {
      if (shown == name) {
        first = id;
        break;
      }
    }
  }
  // Only a found id goes through kept_preset_id; no match stays empty.
  return first.empty() ? first : kept_preset_id(first);
}

// The arguments of "/kv/presets_list": the first target's preset, whether the targets have
// unsaved changes, then (id, name, family) of every preset; for one channel, only the presets
// of one layer.
std::vector<Arg> preset_list(const App& app, std::uint8_t number,
                             const std::vector<std::size_t>& targets) {
  bool changes = false;
  // Channel 0 asks about the whole program; a channel asks about its target slots only, and no
  // targets means no changes.
  if (number == 0) {
    changes = app.unsaved();
  } else {
    for (std::size_t t : targets) changes = changes || app.slot_changed(t);
  }
  std::vector<Arg> args{Arg::Str(first_preset(app, targets)), Arg::Int(changes ? 1 : 0)};
  const auto add = [&](std::string id, std::string name, std::string family) {
    args.push_back(Arg::Str(std::move(id)));
    args.push_back(Arg::Str(std::move(name)));
    args.push_back(Arg::Str(std::move(family)));
  };
  const bool one_layer = number != 0;
  // The default preset is always listed first, with the family "Session".
  add("builtin:default", std::string(product::current().default_preset), "Session");
  for (const BuiltIn& b : built_ins()) {
    if (one_layer) {
      // For one channel, a built-in that reads as layered is left out; one that cannot be read
      // stays listed.
      auto read = preset_layers(b.text, b.name, "default");
      if (read && read->layered) continue;
    }
    add("set:" + b.name, b.name, b.family);
  }
  for (const auto& f : preset_files(app.data_folder)) {
    if (one_layer && layers_in(f)) continue;
    // File presets are listed under the lossy UTF-8 form of their path, with their file stem as
    // the shown name.
    add("file:" + verra::lossy_utf8(f.string()), stem_text(f), "Your presets");
  }
  return args;
}

}  // namespace

void ComposerRequests::video_tick(App& app) {
  // With OSC off there is no queue to read.
  if (!osc) return;
  auto ask = osc->take_video();
  if (!ask) return;
  // A cancel only marks the running video job, if there is one, and opens no new video.
  if (ask->cancel) {
    if (app.video.video_job) app.video.video_job->progress->cancel.store(true);
    return;
  }
  app.open_video(request_of(*ask));
}

void ComposerRequests::requests_tick(App& app) {
  // Part renders are handled before the OSC check here, because part_render_tick checks for the
  // service itself.
  part_render_tick(app);
  if (!osc) return;
  if (auto ask = osc->take_channels()) {
    const std::vector<std::int64_t>& list = ask->channels;
    std::string written;
    // An empty list is refused, as is any channel outside 0 to 16: [1, 17] is answered with "(1,
    // 17)".
    bool bad = list.empty();
    for (std::int64_t c : list) {
      written += (written.empty() ? "" : ", ") + std::to_string(c);
      bad = bad || c < 0 || c > 16;
    }
    if (bad) {
      send(ask->asker, "/kv/channels_set",
           {Arg::Str("Nothing changed: the channels asked for (" + written +
                     ") are not one to 4 channels, each 1 to 16 or 0 for all.")});
    } else if (list.size() > 4) {
      send(ask->asker, "/kv/channels_set",
           {Arg::Str("Nothing changed: " + product_name() + " has 4 slots, and " +
                     std::to_string(list.size()) + " channels were asked for.")});
    } else {
      set_channels(app, list, ask->asker);
    }
  }
  if (auto ask = osc->take_space()) {
    const auto& table = fretverra_core::selections::space();
    const auto* row = table.find(ask->name);
    if (!row) {
      // An unknown room name is answered with the name that was asked for and the list of every
      // room.
      send(ask->asker, "/kv/space_error",
           {Arg::Str(ask->name), Arg::Str(product_name() + " has no space called \"" + ask->name +
                                          "\"; its spaces: " + room_names() + ".")});
    } else {
      // The room is written into the current and opened sound of the edited slot and of every
      // slot, whether or not it is in use, so later comparisons to the opened sound do not count
      // the room as a change.
      table.apply(*row, app.sound.current_sound);
      table.apply(*row, app.sound.opened_sound);
      for (Slot& s : app.sound.slots) {
        table.apply(*row, s.sound);
        table.apply(*row, s.opened);
      }
      app.sound.rebuild_at.reset();
      for (std::size_t s = 0; s < 4; ++s) {
        // Only the slots in use are rebuilt, plus slot 4 while compare is on.
        if (app.sound.slots[s].in_use) app.start_build_slot(s);
      }
      if (app.sound.compare) app.start_build_slot(4);
      app.status = "ScoreVerra set the band's room: " + std::string(row->name) + ".";
      app.sound.keep_status = true;
      send(ask->asker, "/kv/space_set", {Arg::Str(std::string(row->name))});
    }
  }
  if (auto ask = osc->take_preset()) preset_answer(app, *ask);
}

void ComposerRequests::set_channels(App& app, const std::vector<std::int64_t>& list,
                                    const osc::PeerAddress& asker) {
  // The layers are the in-use slots in slot order; copies for added layers come from the first of
  // them, or from the edited slot when none is in use.
  std::vector<std::size_t> layers;
  for (std::size_t s = 0; s < 4; ++s) {
    if (app.sound.slots[s].in_use) layers.push_back(s);
  }
  const std::size_t source = layers.empty() ? app.sound.edited : layers.front();
  const auto name_of = [&app](std::size_t s) {
    return s == app.sound.edited ? app.sound.preset_id : app.sound.slots[s].name;
  };
  std::vector<std::string> entries;
  // The i-th listed channel goes to the i-th layer in use; any entry beyond them adds a layer in
  // the first slot not in use.
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::string on = list[i] == 0 ? "all channels" : "channel " + std::to_string(list[i]);
    const std::string number = std::to_string(i + 1);
    std::size_t slot = 0;
    if (i < layers.size()) {
      slot = layers[i];
      entries.push_back("layer " + number + " (slot " + slot_letter(slot) + ", " + name_of(slot) +
                        ") on " + on);
    } else {
      while (app.sound.slots[slot].in_use) ++slot;
      SlotRecord copy{
          app.sound.sound_of(source),
          source == app.sound.edited ? app.sound.opened_sound : app.sound.slots[source].opened,
          name_of(source),
          {}};
      // When the free slot is the edited one, the copy is unpacked into the edited state instead
      // of being stored as a slot.
      if (slot == app.sound.edited) {
        app.sound.unpack(std::move(copy));
      } else {
        app.sound.put_slot(slot, std::move(copy));
      }
      // The new slot takes the source's layer settings before toggle_layer, and its channel mask
      // is then set below.
      app.sound.slots[slot].layer = app.sound.slots[source].layer;
      app.toggle_layer(slot);
      layers.push_back(slot);
      entries.push_back("layer " + number + " (slot " + slot_letter(slot) + ", added: " +
                        name_of(slot) + ", as slot " + slot_letter(source) + ") on " + on);
    }
    // 0 gives the mask 0xFFFF for every channel, and channel n a single bit: channel 3 gives
    // 0x0004.
    app.sound.slots[slot].layer.channels =
        list[i] == 0 ? std::uint16_t(0xFFFF) : std::uint16_t(1u << (list[i] - 1));
    app.push_mix(slot);
  }
  app.sound.preset_layout = false;
  std::string summary;
  for (const std::string& e : entries) summary += (summary.empty() ? "" : "; ") + e;
  // The entries all begin with "layer", so replacing the first character turns "layer 1 … on
  // channel 2" into "Layer 1 … on channel 2.".
  summary = "L" + summary.substr(1) + ".";
  app.status = "ScoreVerra set the channels: " + summary;
  app.sound.keep_status = true;
  send(asker, "/kv/channels_set", {Arg::Str(summary)});
}

void ComposerRequests::preset_answer(App& app, const osc::PresetAsk& ask) {
  const std::vector<std::size_t> targets = preset_targets(app.sound, ask.number);
  // A request without a name asks for the list rather than for a choice.
  if (!ask.name) {
    send(ask.asker, "/kv/presets_list", preset_list(app, ask.number, targets));
    return;
  }
  const std::string product = product_name();
  const auto error = [&](const std::string& name, const std::string& text) {
    send(ask.asker, "/kv/preset_error", {Arg::Str(name), Arg::Str(text)});
  };
  const std::string& asked = *ask.name;
  const std::optional<std::string> id = list_preset_id(asked);
  // Without an id, preset holds an error, so the check below answers it as no preset.
  auto preset = id ? app.preset_by_id(*id) : verra::err(std::string());
  // A name that maps to no id, or a path outside the list that fails to load, gets the same "no
  // preset" answer.
  if (!id || (!preset && unlisted_path(*id, app.data_folder))) {
    error(asked, product + " has no preset " + preset_name_of(asked) + ".");
    return;
  }
  // A listed preset that fails to load has its detail written to stderr, while the asker is sent
  // only a general sentence.
  if (!preset) {
    const std::string shown = preset_name_of(*id);
    std::cerr << "preset " << shown << ": " << preset.error() << "\n";
    error(asked, "Can't open the preset “" + shown +
                     "”: the file is damaged or was made by another version of " + product + ".");
    return;
  }
  if (ask.number == 0) {
    // "unsaved" is sent as a token and nothing changes; the composer can ask again with force to
    // replace the changes.
    if (app.unsaved() && !ask.force) {
      error(asked, "unsaved");
      return;
    }
    app.open_preset(*id);
    app.status = "ScoreVerra chose the preset " + preset->name + ".";
    app.sound.keep_status = true;
    send(ask.asker, "/kv/preset_set", {Arg::Str(asked), Arg::Str(preset->name), Arg::Int(0)});
    return;
  }
  const std::string channel = std::to_string(ask.number);
  // A layered preset can only replace the whole program, so it is refused for a single channel.
  if (preset->layered) {
    error(asked, preset->name + " has several layers: it is for the whole program, not one layer.");
    return;
  }
  if (targets.empty()) {
    error(asked, "No layer of " + product + " listens on channel " + channel + ".");
    return;
  }
  if (!ask.force) {
    // One changed target is enough to refuse the request unless force is set.
    for (std::size_t t : targets) {
      if (app.slot_changed(t)) {
        error(asked, "unsaved");
        return;
      }
    }
  }
  std::string letters;
  for (std::size_t t : targets) {
    if (t == app.sound.edited) {
      // The edited slot's state is set directly, and opened_preset keeps the id with the name so
      // that first_preset finds this id without searching by name.
      app.sound.current_sound = preset->params;
      app.sound.opened_sound = preset->params;
      app.sound.preset_id = preset->name;
      app.sound.opened_preset.emplace(*id, preset->name);
    } else {
      app.sound.put_slot(t, SlotRecord{preset->params, preset->params, preset->name, {}});
    }
    // Every target is rebuilt, and its slot letter is added to the status text.
    app.start_build_slot(t);
    letters += (letters.empty() ? "" : ", ") + slot_letter(t);
  }
  app.sound.preset_layout = false;
  app.status =
      "ScoreVerra chose " + preset->name + " for channel " + channel + " (slot " + letters + ").";
  app.sound.keep_status = true;
  send(ask.asker, "/kv/preset_set",
       {Arg::Str(asked), Arg::Str(preset->name), Arg::Int(std::int32_t(ask.number))});
}

}  // namespace fretverra::live
