// Layers: slots on and off, their level, delay, channels and octave, solo and mute, and the
// room the layers share, each sent to the sound thread's layer mixer as an edit.
#include <algorithm>
#include <cmath>

#include "app/core/app.h"
#include "app/live/preset_names.h"
#include "base/numfmt.h"
#include "engine/stream/layers/layer_mix.h"

namespace fretverra::live {
namespace {

using fretverra_core::stream::layers::LayerMix;
using fretverra_core::stream::layers::LayerSettings;
using fretverra_core::stream::layers::SharedRoom;

}  // namespace

// The on flags and compare state are captured by value for the edit sent to the mixer. Each slot
// not in use is retired, and layer 4 is retired unless a comparison is open.
void App::sync_layers() {
  std::array<bool, 4> on{};
  for (std::size_t s = 0; s < 4; ++s) on[s] = sound.slots[s].in_use;
  const bool comparing = sound.compare.has_value();
  send_layers([on, comparing](LayerMix& mix) {
    for (std::size_t s = 0; s < 4; ++s) {
      if (!on[s]) mix.retire(s, true);
    }
    if (!comparing) mix.retire(4, true);
  });
  // Which slots sound decides the shared room, so it is sent again.
  push_room();
}

void App::push_mix(std::size_t slot) {
  const LayerSettings settings = sound.slots[slot].layer;
  send_layers([slot, settings](LayerMix& mix) { mix.mix(slot, settings); });
}

// Five players: the four slots and layer 4. Each one that heard() rejects is muted, then the room
// is sent again.
void App::push_audible() {
  std::array<bool, 5> silent{};
  for (std::size_t p = 0; p < 5; ++p) silent[p] = !sound.heard(p);
  send_layers([silent](LayerMix& mix) {
    for (std::size_t p = 0; p < 5; ++p) mix.set_muted(p, silent[p]);
  });
  push_room();
}

void App::push_room() {
  // settle_room runs before the layered mask and room are read, so the mixer gets the room as
  // settled.
  sound.settle_room();
  const SharedRoom shared{sound.layered_mask(), sound.room};
  send_layers([shared](LayerMix& mix) { mix.shared_room = shared; });
}

void App::toggle_layer(std::size_t slot) {
  sound.preset_layout = false;
  if (sound.slots[slot].in_use) {
    std::vector<std::size_t> others;
    for (std::size_t s = 0; s < 4; ++s) {
      if (s != slot && sound.slots[s].in_use) others.push_back(s);
    }
    // The last slot in use can't be turned off, so at least one slot always sounds.
    if (others.empty()) {
      status = "Slot " + slot_letter(slot) +
               " is the only one sounding, so it stays on. Turn another on first.";
      return;
    }
    sound.slots[slot].in_use = false;
    sync_layers();
    push_audible();
    status = "Slot " + slot_letter(slot) + " is off.";
    // When exactly one other slot remains and it isn't the edited one, editing moves to it: the
    // edited sound is packed into its own slot, the remaining slot's sound is unpacked, and any
    // pending rebuild is dropped. With slots A and B on, turning off the edited slot A moves
    // editing to B.
    if (others.size() == 1 && others.front() != sound.edited) {
      const std::size_t next = others.front();
      sound.put_slot(sound.edited, sound.pack());
      sound.edited = next;
      sound.unpack(sound.take_slot(next));
      sound.rebuild_at.reset();
      status = "Slot " + slot_letter(slot) + " is off. Editing slot " + slot_letter(next) +
               ", the one that sounds.";
    }
    return;
  }
  sound.slots[slot].in_use = true;
  start_build_slot(slot);
  push_audible();
  std::string sounding;
  for (std::size_t s = 0; s < 4; ++s) {
    if (!sound.slots[s].in_use) continue;
    if (!sounding.empty()) sounding += " + ";
    sounding += slot_letter(s);
  }
  // The edited slot's name lives in preset_id; other slots keep theirs in the slot.
  const std::string& name = slot == sound.edited ? sound.preset_id : sound.slots[slot].name;
  status = "Slot " + slot_letter(slot) + " is on (" + name + "). Sounding now: " + sounding + ".";
  sound.keep_status = true;
}

void App::layer_edit(LayerEdit edit) {
  if (!dialog) return;
  const auto* box = std::get_if<Dialog::Layer>(&dialog->kind);
  if (!box) return;
  const std::size_t s = box->slot;
  const std::string letter = slot_letter(s);
  // Edits work on a copy written back at the end; Toggle and Close return before that, so they
  // send no mix.
  LayerSettings l = sound.slots[s].layer;
  switch (edit.kind) {
    case LayerEdit::Kind::Toggle: toggle_layer(s); return;
    case LayerEdit::Kind::Close: dialog.reset(); return;
    case LayerEdit::Kind::Level:
      // Level moves in whole steps of dB held between -40 and +12: -39 with a step of -5 gives
      // -40.
      l.level_db = std::clamp(l.level_db + float(edit.step), -40.0f, 12.0f);
      status = "Slot " + letter + " is at " + (l.level_db >= 0.0f ? "+" : "") +
               verra::fmt_fixed(l.level_db, 0) + " dB in the mix.";
      break;
    case LayerEdit::Kind::Octave: {
      l.octave = std::int8_t(std::clamp(int(l.octave) + int(edit.step), -3, 3));
      const int n = std::abs(int(l.octave));
      status = l.octave == 0 ? "Slot " + letter + " plays at pitch."
                             : "Slot " + letter + " plays " + std::to_string(n) + " octave" +
                                   (n == 1 ? "" : "s") + (l.octave > 0 ? " up." : " down.");
      break;
    }
    case LayerEdit::Kind::Delay:
      // Each step is 5 ms, held between 0 and 250 ms.
      l.delay_ms = std::clamp(l.delay_ms + 5.0f * float(edit.step), 0.0f, 250.0f);
      status = l.delay_ms > 0.0f ? "Slot " + letter + " plays everything " +
                                       verra::fmt_fixed(l.delay_ms, 0) + " ms later."
                                 : "Slot " + letter + " plays without delay.";
      break;
    case LayerEdit::Kind::AllChannels:
    case LayerEdit::Kind::Channel: {
      if (edit.kind == LayerEdit::Kind::AllChannels) {
        l.channels = 0xFFFF;
      } else {
        // The step's low four bits pick one of the sixteen channels; 0xFFFF means all of them.
        const std::uint16_t bit = std::uint16_t(1u << (std::uint8_t(edit.step) & 15));
        // From all channels, a press keeps only that channel; pressing the only channel left
        // returns to all; otherwise the bit toggles. The mask is never empty: with channels 1 and
        // 3, pressing 3 leaves channel 1.
        if (l.channels == 0xFFFF) {
          l.channels = bit;
        } else if (l.channels == bit) {
          l.channels = 0xFFFF;
        } else {
          l.channels ^= bit;
        }
      }
      const int count = __builtin_popcount(l.channels);
      status = "Slot " + letter + " listens to " +
               (l.channels == 0xFFFF ? std::string("all channels")
                                     : "channel" + std::string(count > 1 ? "s " : " ") +
                                           channels_label(l.channels)) +
               ".";
      break;
    }
  }
  sound.slots[s].layer = l;
  sound.preset_layout = false;
  push_mix(s);
}

void App::solo_or_mute(std::size_t slot, bool solo) {
  Slot& s = sound.slots[slot];
  std::string what;
  // Solo and mute exclude each other on a slot: turning one either way clears the other.
  if (solo) {
    s.solo = !s.solo;
    s.muted = false;
    what = s.solo ? " is solo" : " is no longer solo";
  } else {
    s.muted = !s.muted;
    s.solo = false;
    what = s.muted ? " is muted" : " is no longer muted";
  }
  push_audible();
  std::string now_heard;
  for (std::size_t p = 0; p < 4; ++p) {
    if (!sound.heard(p)) continue;
    if (!now_heard.empty()) now_heard += " + ";
    now_heard += slot_letter(p);
  }
  status = "Slot " + slot_letter(slot) + what + (s.in_use ? "" : " (it is off)") +
           ". Heard now: " + (now_heard.empty() ? "nothing" : now_heard) + ".";
}

void App::use_room(std::size_t slot) {
  std::size_t on = 0;
  for (const Slot& s : sound.slots) on += s.in_use ? 1 : 0;
  // A room is chosen only from a slot in use while at least two slots are in use.
  if (sound.slots[slot].in_use && on >= 2) {
    sound.room = slot;
    push_room();
    status = "The layers play in slot " + slot_letter(slot) + "'s room.";
  } else {
    status = "Slot " + slot_letter(slot) + "'s room is used once it is on with another slot.";
  }
}

}  // namespace fretverra::live
