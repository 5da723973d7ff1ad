// The slots and their engine builds: which sound each slot holds, which slot is edited, and
// the builds that run on threads of their own and land in the layer mixer.
#include <algorithm>
#include <utility>

#include "app/core/app.h"
#include "app/presets.h"
#include "app/product.h"
#include "engine/stream/layers/layer_mix.h"
#include "base/text.h"

namespace fretverra::live {
namespace {

using fretverra_core::params::Params;
using fretverra_core::stream::Engine;
using fretverra_core::stream::layers::LayerMix;
using fretverra_core::stream::layers::LayerSettings;

}  // namespace

std::string slot_letter(std::size_t slot) { return std::string(1, char('A' + slot)); }

void App::send_layers(player::LayersEdit edit) {
  if (platform_.send_layers) {
    platform_.send_layers(std::move(edit));
  } else if (player) {
    player->layers(std::move(edit));
  }
}

SlotRecord App::pack() {
  return SlotRecord{current_sound, opened_sound, preset_id, std::move(undo)};
}

void App::unpack(SlotRecord r) {
  current_sound = std::move(r.sound);
  opened_sound = std::move(r.saved);
  preset_id = std::move(r.name);
  undo = std::move(r.undo);
}

SlotRecord App::take_slot(std::size_t slot) {
  Slot& s = slots[slot];
  return SlotRecord{std::move(s.sound), std::move(s.opened), std::move(s.name), std::move(s.undo)};
}

void App::put_slot(std::size_t slot, SlotRecord r) {
  Slot& s = slots[slot];
  s.sound = std::move(r.sound);
  s.opened = std::move(r.saved);
  s.name = std::move(r.name);
  s.undo = std::move(r.undo);
}

const Params& App::sound_of(std::size_t slot) const {
  return slot == edited ? current_sound : slots[slot].sound;
}

bool App::heard(std::size_t position) const {
  const bool theirs = compare && compare->hearing_theirs;
  if (position >= 4) return theirs;
  if (theirs) return false;
  const Slot& s = slots[position];
  if (!s.in_use || s.muted) return false;
  const bool any_solo =
      std::any_of(slots.begin(), slots.end(), [](const Slot& x) { return x.in_use && x.solo; });
  return !any_solo || s.solo;
}

std::uint8_t App::heard_mask() const {
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (heard(i)) mask |= std::uint8_t(1u << i);
  }
  return mask;
}

std::uint8_t App::layered_mask() const {
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (slots[i].in_use) mask |= std::uint8_t(1u << i);
  }
  return __builtin_popcount(mask) >= 2 ? mask : 0;
}

void App::start_build_slot(std::size_t slot) {
  for (const PendingBuild& b : builds) {
    if (b.slot == slot) {
      build_again[slot] = true;
      return;
    }
  }
  Params sound = slot == 4 ? (compare ? compare->theirs : current_sound) : sound_of(slot);
  const double rate = player ? player->rate : 48000.0;
  const EngineSpec spec = engine_spec;
  EngineBuild build = platform_.build_engine;
  if (!build) {
    build = [](const EngineSpec& s, const Params& p, double r) { return s.build(p, r); };
  }
  auto [sender, receiver] = player::make_channel<BuildResult>();
  PendingBuild pending;
  pending.result = std::move(receiver);
  pending.slot = slot;
  pending.started = now();
  pending.thread = std::thread([build = std::move(build), sound = std::move(sound), rate, spec,
                                sender = std::move(sender), ended = pending.ended] {
    sender.send(build(spec, sound, rate));
    ended->store(true, std::memory_order_release);
  });
  builds.push_back(std::move(pending));
}

void App::collect_builds() {
  std::vector<std::pair<std::size_t, BuildResult>> landed;
  for (auto it = builds.begin(); it != builds.end();) {
    // Read before receiving: a thread that has ended has sent whatever it sends.
    const bool ended = it->ended->load(std::memory_order_acquire);
    if (auto r = it->result.try_receive()) {
      landed.emplace_back(it->slot, std::move(*r));
      it = builds.erase(it);
    } else if (ended) {
      it = builds.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [slot, result] : landed) {
    if (!result) {
      status = "The sound could not be updated: " + verra::without_end_dots(result.error()) + ".";
    } else if (slot == 4 && !compare) {
      build_again[4] = false;
      continue;
    } else if (slot == 4 || slots[slot].in_use) {
      const LayerSettings settings = slots[slot == 4 ? edited : slot].layer;
      const bool silent = !heard(slot);
      send_layers([slot = slot, engine = std::move(*result), settings, silent](LayerMix& mix) mutable {
        mix.set(slot, std::move(engine), settings);
        mix.set_muted(slot, silent);
      });
      sync_layers();
      if (!keep_status) status.clear();
    }
    if (build_again[slot]) {
      build_again[slot] = false;
      if (slot == 4 ? compare.has_value() : slots[slot].in_use) start_build_slot(slot);
    }
  }
  if (builds.empty()) keep_status = false;
}

Layout App::snapshot() const {
  Layout l;
  l.edited = SlotRecord{current_sound, opened_sound, preset_id, undo};
  for (std::size_t i = 0; i < 4; ++i) {
    const Slot& s = slots[i];
    l.slots[i] = SlotRecord{s.sound, s.opened, s.name, s.undo};
    l.settings[i] = s.layer;
    l.on[i] = s.in_use;
  }
  l.edited_index = edited;
  l.room = room;
  return l;
}

void App::load_layers(std::vector<LayerPreset> layers, const std::string& label) {
  if (layers.empty()) return;
  kept_layout = snapshot();
  for (LayerPreset& l : layers) l.slot = std::min<std::size_t>(l.slot, 3);
  auto among = [&](std::size_t s) {
    return std::any_of(layers.begin(), layers.end(), [&](const LayerPreset& l) { return l.slot == s; });
  };
  std::vector<std::size_t> to_vacate;
  if (preset_layout) {
    for (std::size_t s = 0; s < 4; ++s) {
      if (slots[s].in_use && !among(s)) to_vacate.push_back(s);
    }
  }
  if (!among(edited)) {
    put_slot(edited, pack());
    edited = layers.front().slot;
    unpack(take_slot(edited));
  }
  for (Slot& s : slots) s.in_use = s.muted = s.solo = false;
  room = layers.front().slot;
  for (const LayerPreset& l : layers) {
    if (l.room) {
      room = l.slot;
      break;
    }
  }
  std::string letters;
  for (LayerPreset& l : layers) {
    slots[l.slot].in_use = true;
    slots[l.slot].layer = l.settings;
    if (!letters.empty()) letters += ", ";
    letters += slot_letter(l.slot);
    if (l.slot == edited) {
      opened_sound = l.params;
      current_sound = l.params;
      preset_id = label;
      undo.clear();
    } else {
      put_slot(l.slot, SlotRecord{l.params, l.params, label, {}});
    }
  }
  for (std::size_t s : to_vacate) vacate(s);
  for (std::size_t s = 0; s < 4; ++s) prev_on[s] = slots[s].in_use;
  rebuild_at.reset();
  build_all_on();
  sync_layers();
  keep_status = true;
  status = "Loaded " + label + ": " + std::to_string(layers.size()) + " layers (" + letters +
           "). Undo brings back the slots as they were.";
  preset_layout = true;
}

void App::build_all_on() {
  for (std::size_t s = 0; s < 4; ++s) {
    if (slots[s].in_use) start_build_slot(s);
  }
  if (compare) start_build_slot(4);
}

void App::vacate(std::size_t slot) {
  auto sound = player_preset("default");
  if (!sound) return;
  put_slot(slot, SlotRecord{*sound, *sound, std::string(product::current().default_preset), {}});
}

void App::copy_to_slot(std::size_t slot) {
  if (slot == edited) return;
  preset_layout = false;
  put_slot(slot, SlotRecord{current_sound, opened_sound, preset_id, {}});
  if (slots[slot].in_use) start_build_slot(slot);
  status = "Slot " + slot_letter(edited) + " copied to " + slot_letter(slot) + ".";
}

bool App::switch_slot(std::size_t slot) {
  if (slot == edited) return false;
  std::size_t on = 0;
  for (const Slot& s : slots) on += s.in_use ? 1 : 0;
  const bool moving = on == 1 && slots[edited].in_use;
  const std::size_t old = edited;
  SlotRecord packed = pack();
  SlotRecord taken = take_slot(slot);
  put_slot(slot, SlotRecord{packed.sound, packed.saved, packed.name, packed.undo});
  put_slot(old, std::move(packed));
  edited = slot;
  unpack(std::move(taken));
  const bool same = current_sound == slots[old].sound;
  rebuild_at.reset();
  if (!moving) {
    status = slots[slot].in_use
                 ? "Editing slot " + slot_letter(slot) + "."
                 : "Editing slot " + slot_letter(slot) + ". It is off: On in its box turns it on.";
    return false;
  }
  slots[old].in_use = false;
  slots[slot].in_use = true;
  const bool old_building = std::any_of(builds.begin(), builds.end(),
                                        [&](const PendingBuild& b) { return b.slot == old; });
  if (!old_building && same && slots[old].layer == slots[slot].layer) {
    const LayerSettings settings = slots[slot].layer;
    send_layers([old, slot, settings](LayerMix& mix) {
      mix.move_layer(old, slot);
      mix.mix(slot, settings);
    });
  } else {
    start_build_slot(slot);
  }
  push_audible();
  status = "Slot " + slot_letter(slot) + (heard(slot) ? "" : " (muted)") + ".";
  return true;
}

void App::switch_keys(std::size_t slot) {
  Params& sound = slot == edited ? current_sound : slots[slot].sound;
  const double next = sound.get("keyboard_mode") >= 0.5 ? 0.0 : 1.0;
  (void)sound.set("keyboard_mode", next);
  if (slot == edited) {
    rebuild_at = now();
  } else if (slots[slot].in_use) {
    start_build_slot(slot);
  }
  status = next == 1.0 ? "Slot " + slot_letter(slot) +
                             ": Keyboard mode on. Every key you play rings as its own note, as "
                             "on a keyboard."
                       : "Slot " + slot_letter(slot) +
                             ": Keyboard mode off. One note a string, as a guitar plays.";
}

HeardLayers App::heard_layers() const {
  HeardLayers h;
  for (std::size_t s = 0; s < 4; ++s) {
    if (heard(s)) h.layers.push_back(LayerPreset{sound_of(s), s, slots[s].layer, s == room});
  }
  h.room = room;
  h.layered = layered_mask();
  const bool room_taken = std::any_of(h.layers.begin(), h.layers.end(),
                                      [&](const LayerPreset& l) { return l.slot == room; });
  if (h.layered != 0 && !room_taken) {
    h.layers.push_back(LayerPreset{sound_of(room), room, slots[room].layer, true});
    h.room_only = true;
  }
  return h;
}

void App::restore_layout(Layout layout) {
  preset_layout = false;
  edited = layout.edited_index;
  for (std::size_t s = 0; s < 4; ++s) {
    put_slot(s, std::move(layout.slots[s]));
    slots[s].layer = layout.settings[s];
    slots[s].in_use = layout.on[s];
    slots[s].muted = slots[s].solo = false;
  }
  room = layout.room;
  prev_on = layout.on;
  unpack(std::move(layout.edited));
  rebuild_at.reset();
  build_all_on();
  sync_layers();
  keep_status = true;
}

}  // namespace fretverra::live
