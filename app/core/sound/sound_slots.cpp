// The sound slots' own bookkeeping: the working copy packed into its slot and back, what is
// heard, the arrangement kept for undo, the change tests, the shared room's slot and the range
// watcher.
#include "app/core/sound/sound_slots.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace fretverra::live {
namespace {

using fretverra_core::params::Params;

}  // namespace

// A joinable std::thread must not be destroyed, so the range watcher's thread is joined first.
SoundSlots::~SoundSlots() { range_thread_join(); }

// The sounds and name are copied but the undo points are moved, leaving the working undo empty
// until unpack or put_slot hands a record back.
SlotRecord SoundSlots::pack() {
  return SlotRecord{current_sound, opened_sound, preset_id, std::move(undo)};
}

void SoundSlots::unpack(SlotRecord r) {
  current_sound = std::move(r.sound);
  opened_sound = std::move(r.saved);
  preset_id = std::move(r.name);
  undo = std::move(r.undo);
}

// The slot's fields are left moved from until put_slot fills them again.
SlotRecord SoundSlots::take_slot(std::size_t slot) {
  Slot& s = slots[slot];
  return SlotRecord{std::move(s.sound), std::move(s.opened), std::move(s.name), std::move(s.undo)};
}

void SoundSlots::put_slot(std::size_t slot, SlotRecord r) {
  Slot& s = slots[slot];
  s.sound = std::move(r.sound);
  s.opened = std::move(r.saved);
  s.name = std::move(r.name);
  s.undo = std::move(r.undo);
}

const Params& SoundSlots::sound_of(std::size_t slot) const {
  return slot == edited ? current_sound : slots[slot].sound;
}

// Hearing the compared preset silences every slot. Otherwise a slot is heard when on and not
// muted, and either no slot that is on is soloed or this one is: with A and B on and B soloed,
// only B is heard. A solo on a slot that is off counts for nothing.
bool SoundSlots::heard(std::size_t position) const {
  const bool theirs = compare && compare->hearing_theirs;
  if (position >= 4) return theirs;
  if (theirs) return false;
  const Slot& s = slots[position];
  if (!s.in_use || s.muted) return false;
  const bool any_solo =
      std::any_of(slots.begin(), slots.end(), [](const Slot& x) { return x.in_use && x.solo; });
  return !any_solo || s.solo;
}

std::uint8_t SoundSlots::heard_mask() const {
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (heard(i)) mask |= std::uint8_t(1u << i);
  }
  return mask;
}

// With A and C on the mask is 0b0101, which is 5; with A alone it is 0.
std::uint8_t SoundSlots::layered_mask() const {
  std::uint8_t mask = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    if (slots[i].in_use) mask |= std::uint8_t(1u << i);
  }
  return __builtin_popcount(mask) >= 2 ? mask : 0;
}

Layout SoundSlots::snapshot() const {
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

HeardLayers SoundSlots::heard_layers() const {
  HeardLayers h;
  for (std::size_t s = 0; s < 4; ++s) {
    if (heard(s)) h.layers.push_back(LayerPreset{sound_of(s), s, slots[s].layer, s == room});
  }
  h.room = room;
  h.layered = layered_mask();
  const bool room_taken = std::any_of(h.layers.begin(), h.layers.end(),
                                      [&](const LayerPreset& l) { return l.slot == room; });
  // When layers are on but the room's slot is not heard, that slot is added anyway, flagged as the
  // room with room_only set, so renders keep the shared room.
  if (h.layered != 0 && !room_taken) {
    h.layers.push_back(LayerPreset{sound_of(room), room, slots[room].layer, true});
    h.room_only = true;
  }
  return h;
}

// Any new undo point drops the layout kept from a load. At 50 points, one is erased (50 - 50 + 1)
// before the push, so the count stays at 50.
void SoundSlots::push_undo() {
  kept_layout.reset();
  if (undo.size() >= MOST_UNDO)
    undo.erase(undo.begin(), undo.begin() + std::ptrdiff_t(undo.size() - MOST_UNDO + 1));
  undo.push_back(current_sound);
}

// Unlike slot_changed, this also compares the curves, pair by pair in order, by index and bars.
bool SoundSlots::changed() const {
  if (values_differ(current_sound, opened_sound)) return true;
  const auto& a = current_sound.curves;
  const auto& b = opened_sound.curves;
  if (a.size() != b.size()) return true;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].index != b[i].index || a[i].bars != b[i].bars) return true;
  }
  return false;
}

bool SoundSlots::slot_changed(std::size_t slot) const {
  return slot == edited ? values_differ(current_sound, opened_sound)
                        : values_differ(slots[slot].sound, slots[slot].opened);
}

// The edited slot counts even when off; other slots count only when on.
bool SoundSlots::unsaved() const {
  if (changed()) return true;
  for (std::size_t s = 0; s < 4; ++s) {
    if (s != edited && slots[s].in_use && slot_changed(s)) return true;
  }
  return false;
}

void SoundSlots::settle_room() {
  std::size_t on = 0, before = 0;
  for (std::size_t s = 0; s < 4; ++s) {
    on += slots[s].in_use ? 1 : 0;
    before += prev_on[s] ? 1 : 0;
  }
  // The room moves only when two or more slots are on and the layout did not already have two or
  // more on with the room slot still on. With A alone, switching B on while editing B puts the
  // room on B. With A and B on and the room on A, switching C on keeps it on A.
  if (on >= 2 && !(before >= 2 && slots[room].in_use)) {
    if (slots[edited].in_use) {
      room = edited;
    } else {
      for (std::size_t s = 0; s < 4; ++s) {
        if (slots[s].in_use) {
          room = s;
          break;
        }
      }
    }
  }
  for (std::size_t s = 0; s < 4; ++s) prev_on[s] = slots[s].in_use;
}

// A recorded range is only valid while the measured sound still equals the working sound.
std::optional<double> SoundSlots::own_range() const {
  if (!range_record || !(range_record->first == current_sound)) return std::nullopt;
  return range_record->second;
}

// The new receiver replaces any earlier one before the join, which waits for the previous thread
// to finish. The thread measures its own copy, so edits made meanwhile cannot race with it.
void SoundSlots::watch_own_range() {
  auto [sender, receiver] = player::make_channel<std::pair<Params, double>>();
  range_watch.emplace(std::move(receiver));
  range_thread_join();
  range_thread = std::thread([copy = current_sound, sender = std::move(sender)]() mutable {
    const double r = copy.get("dynamic_range");
    sender.send({std::move(copy), r});
  });
}

void SoundSlots::range_thread_join() {
  if (range_thread.joinable()) range_thread.join();
}

// While an answer is awaited, nothing new starts. A new measurement starts only when no builds
// run, no rebuild is pending and no range is recorded for the current sound.
void SoundSlots::range_tick() {
  if (range_watch) {
    if (auto answer = range_watch->try_receive()) {
      range_record = std::move(*answer);
      range_watch.reset();
      range_thread_join();
    } else {
      return;
    }
  }
  if (builds.empty() && !rebuild_at && !own_range()) watch_own_range();
}

}  // namespace fretverra::live
