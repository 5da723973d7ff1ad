// The slots and their engine builds: which sound each slot holds, which slot is edited, and
// the builds that run on threads of their own and land in the layer mixer.
#include <algorithm>
#include <utility>

#include "app/core/app.h"
#include "app/preset_text.h"
#include "app/presets.h"
#include "app/product.h"
#include "engine/stream/layers/layer_mix.h"
#include "base/text.h"

namespace fretverra::live {
namespace {

using fretverra_core::params::Params;
using fretverra_core::stream::layers::LayerMix;
using fretverra_core::stream::layers::LayerSettings;

}  // namespace

std::string slot_letter(std::size_t slot) { return std::string(1, char('A' + slot)); }

// The platform's hook wins when set; otherwise the edit goes to the player if there is one, and
// with neither the edit is dropped.
void App::send_layers(player::LayersEdit edit) {
  if (platform_.send_layers) {
    platform_.send_layers(std::move(edit));
  } else if (player) {
    player->layers(std::move(edit));
  }
}

// Only one build per slot runs at a time: asking again while one is in flight just marks
// build_again, and collect_builds starts a fresh build once the first lands, using the sound as it
// is then. Position 4 is the compared preset.
void App::start_build_slot(std::size_t slot) {
  for (const PendingBuild& b : sound.builds) {
    if (b.slot == slot) {
      sound.build_again[slot] = true;
      return;
    }
  }
  // Position 4 builds the compared preset's sound, or the working sound when there is no
  // comparison; slots 0 to 3 go through sound_of, which gives the working copy for the edited
  // slot.
  Params params = slot == 4 ? (sound.compare ? sound.compare->theirs : sound.current_sound)
                            : sound.sound_of(slot);
  // With no player, engines are built for 48000 samples a second.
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
  // The thread gets its own copies of spec, params and rate, so later edits in the App cannot
  // reach it. It sends first and then sets ended with release order, so a reader that sees ended
  // with acquire order will already find the result in the channel.
  pending.thread = std::thread([build = std::move(build), params = std::move(params), rate, spec,
                                sender = std::move(sender), ended = pending.ended] {
    sender.send(build(spec, params, rate));
    ended->store(true, std::memory_order_release);
  });
  sound.builds.push_back(std::move(pending));
}

// Called repeatedly to drain finished builds; entries still running stay in builds for a later
// call.
void App::collect_builds() {
  std::vector<std::pair<std::size_t, BuildResult>> landed;
  for (auto it = sound.builds.begin(); it != sound.builds.end();) {
    // Read before receiving: a thread that has ended has sent whatever it sends.
    const bool ended = it->ended->load(std::memory_order_acquire);
    if (auto r = it->result.try_receive()) {
      landed.emplace_back(it->slot, std::move(*r));
      it = sound.builds.erase(it);
    } else if (ended) {
      it = sound.builds.erase(it);
    } else {
      ++it;
    }
  }
  // Results are handled after the scan so that start_build_slot, which appends to builds, cannot
  // disturb the iteration above.
  for (auto& [slot, result] : landed) {
    // A failed build leaves the mixer as it was; only the status line reports the error, with its
    // trailing dots trimmed.
    if (!result) {
      status = "The sound could not be updated: " + verra::without_end_dots(result.error()) + ".";
    } else if (slot == 4 && !sound.compare) {
      sound.build_again[4] = false;
      continue;
    } else if (slot == 4 || sound.slots[slot].in_use) {
      // The compared preset plays with the edited slot's layer settings.
      const LayerSettings settings = sound.slots[slot == 4 ? sound.edited : slot].layer;
      const bool silent = !sound.heard(slot);
      send_layers(
          [slot = slot, engine = std::move(*result), settings, silent](LayerMix& mix) mutable {
            mix.set(slot, std::move(engine), settings);
            mix.set_muted(slot, silent);
          });
      sync_layers();
      // keep_status holds a message such as a load report until every build has finished.
      if (!sound.keep_status) status.clear();
    }
    // A rebuild asked for during the build starts only if the slot is still on, or the comparison
    // still exists.
    if (sound.build_again[slot]) {
      sound.build_again[slot] = false;
      if (slot == 4 ? sound.compare.has_value() : sound.slots[slot].in_use) start_build_slot(slot);
    }
  }
  if (sound.builds.empty()) sound.keep_status = false;
}

// An empty list changes nothing, and no layout is kept for undo.
void App::load_layers(std::vector<LayerPreset> layers, const std::string& label) {
  if (layers.empty()) return;
  // Taken before anything changes, so undo can restore the slots exactly as they were.
  sound.kept_layout = sound.snapshot();
  // Slot numbers above D are folded onto D: slot 6 becomes 3.
  for (LayerPreset& l : layers) l.slot = std::min<std::size_t>(l.slot, 3);
  layers = one_layer_a_slot(std::move(layers));
  auto among = [&](std::size_t s) {
    return std::any_of(layers.begin(), layers.end(),
                       [&](const LayerPreset& l) { return l.slot == s; });
  };
  std::vector<std::size_t> to_vacate;
  // Slots that the new preset does not use are reset to the default sound only when the slots
  // already hold a preset's layout; otherwise they keep their sounds and are only switched off.
  if (sound.preset_layout) {
    for (std::size_t s = 0; s < 4; ++s) {
      if (sound.slots[s].in_use && !among(s)) to_vacate.push_back(s);
    }
  }
  // When the preset leaves the edited slot empty, the working copy is parked in its slot and
  // editing moves to the first loaded layer's slot.
  if (!among(sound.edited)) {
    sound.put_slot(sound.edited, sound.pack());
    sound.edited = layers.front().slot;
    sound.unpack(sound.take_slot(sound.edited));
  }
  for (Slot& s : sound.slots) s.in_use = s.muted = s.solo = false;
  // The first layer flagged as the room wins; with none flagged, the first layer's slot holds the
  // room.
  sound.room = layers.front().slot;
  for (const LayerPreset& l : layers) {
    if (l.room) {
      sound.room = l.slot;
      break;
    }
  }
  std::string letters;
  for (LayerPreset& l : layers) {
    sound.slots[l.slot].in_use = true;
    sound.slots[l.slot].layer = l.settings;
    if (!letters.empty()) letters += ", ";
    letters += slot_letter(l.slot);
    // The edited slot's layer becomes the working copy with a cleared undo; every other layer is
    // stored with its opened sound equal to its sound, so it counts as unchanged.
    if (l.slot == sound.edited) {
      sound.opened_sound = l.params;
      sound.current_sound = l.params;
      sound.preset_id = label;
      sound.undo.clear();
    } else {
      sound.put_slot(l.slot, SlotRecord{l.params, l.params, label, {}});
    }
  }
  for (std::size_t s : to_vacate) vacate(s);
  // Setting prev_on to the new layout stops settle_room from moving the room chosen above, since
  // the room slot is already on among two or more.
  for (std::size_t s = 0; s < 4; ++s) sound.prev_on[s] = sound.slots[s].in_use;
  // The pending timed rebuild is dropped because build_all_on rebuilds every slot that is on.
  sound.rebuild_at.reset();
  build_all_on();
  sync_layers();
  sound.keep_status = true;
  status = "Loaded " + label + ": " + std::to_string(layers.size()) + " layers (" + letters +
           "). Undo brings back the slots as they were.";
  sound.preset_layout = true;
}

void App::build_all_on() {
  for (std::size_t s = 0; s < 4; ++s) {
    if (sound.slots[s].in_use) start_build_slot(s);
  }
  if (sound.compare) start_build_slot(4);
}

// When the default preset cannot be loaded, the slot is left as it was.
void App::vacate(std::size_t slot) {
  auto fresh = player_preset("default");
  if (!fresh) return;
  sound.put_slot(slot,
                 SlotRecord{*fresh, *fresh, std::string(product::current().default_preset), {}});
}

// Copying onto the edited slot does nothing. The copy takes the working sound, its opened sound
// and its name, but starts with no undo points.
void App::copy_to_slot(std::size_t slot) {
  if (slot == sound.edited) return;
  sound.preset_layout = false;
  sound.put_slot(slot, SlotRecord{sound.current_sound, sound.opened_sound, sound.preset_id, {}});
  if (sound.slots[slot].in_use) start_build_slot(slot);
  status = "Slot " + slot_letter(sound.edited) + " copied to " + slot_letter(slot) + ".";
}

// Returns true only when a single slot is on, that slot is the edited one, and the sound moves to
// the new slot with it: with only A on while editing A, switching to C turns A off and C on.
// Otherwise only the edited slot changes.
bool App::switch_slot(std::size_t slot) {
  if (slot == sound.edited) return false;
  std::size_t on = 0;
  for (const Slot& s : sound.slots) on += s.in_use ? 1 : 0;
  const bool moving = on == 1 && sound.slots[sound.edited].in_use;
  const std::size_t old = sound.edited;
  SlotRecord packed = sound.pack();
  SlotRecord taken = sound.take_slot(slot);
  sound.put_slot(slot, SlotRecord{packed.sound, packed.saved, packed.name, packed.undo});
  sound.put_slot(old, std::move(packed));
  sound.edited = slot;
  sound.unpack(std::move(taken));
  // When the sound now edited equals the one left in the old slot, its built engine can move over
  // in the mixer instead of being rebuilt.
  const bool same = sound.current_sound == sound.slots[old].sound;
  sound.rebuild_at.reset();
  if (!moving) {
    status = sound.slots[slot].in_use
                 ? "Editing slot " + slot_letter(slot) + "."
                 : "Editing slot " + slot_letter(slot) + ". It is off: On in its box turns it on.";
    return false;
  }
  sound.slots[old].in_use = false;
  sound.slots[slot].in_use = true;
  // An engine still building for the old slot would land in the old position, so a move is not
  // done in that case.
  const bool old_building = std::any_of(sound.builds.begin(), sound.builds.end(),
                                        [&](const PendingBuild& b) { return b.slot == old; });
  if (!old_building && same && sound.slots[old].layer == sound.slots[slot].layer) {
    const LayerSettings settings = sound.slots[slot].layer;
    send_layers([old, slot, settings](LayerMix& mix) {
      mix.move_layer(old, slot);
      mix.mix(slot, settings);
    });
  } else {
    start_build_slot(slot);
  }
  push_audible();
  status = "Slot " + slot_letter(slot) + (sound.heard(slot) ? "" : " (muted)") + ".";
  return true;
}

void App::switch_keys(std::size_t slot) {
  Params& keys = slot == sound.edited ? sound.current_sound : sound.slots[slot].sound;
  // Values of 0.5 or more count as keyboard mode on and flip to 0.0; anything lower flips to 1.0.
  const double next = keys.get("keyboard_mode") >= 0.5 ? 0.0 : 1.0;
  (void)keys.set("keyboard_mode", next);
  // The edited slot is rebuilt after a delay through rebuild_at; another slot that is on is
  // rebuilt at once, and an off slot just keeps the change.
  if (slot == sound.edited) {
    sound.rebuild_at = now();
  } else if (sound.slots[slot].in_use) {
    start_build_slot(slot);
  }
  status = next == 1.0 ? "Slot " + slot_letter(slot) +
                             ": Keyboard mode on. Every key you play rings as its own note, as "
                             "on a keyboard."
                       : "Slot " + slot_letter(slot) +
                             ": Keyboard mode off. One note a string, as a guitar plays.";
}

// Mute and solo are not kept in a layout, so they come back cleared. prev_on is set to the
// restored on flags so that settle_room keeps the restored room.
void App::restore_layout(Layout layout) {
  sound.preset_layout = false;
  sound.edited = layout.edited_index;
  for (std::size_t s = 0; s < 4; ++s) {
    sound.put_slot(s, std::move(layout.slots[s]));
    sound.slots[s].layer = layout.settings[s];
    sound.slots[s].in_use = layout.on[s];
    sound.slots[s].muted = sound.slots[s].solo = false;
  }
  sound.room = layout.room;
  sound.prev_on = layout.on;
  sound.unpack(std::move(layout.edited));
  sound.rebuild_at.reset();
  build_all_on();
  sync_layers();
  sound.keep_status = true;
}

}  // namespace fretverra::live
