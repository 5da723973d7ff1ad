// The application's sound slots: the four slots A to D and which one is edited, the edited
// slot's working copy with its undo, the engine builds that run on threads of their own, the
// shared room, the slot arrangement kept for undo, the comparison with another preset and the
// watcher of the sound's own dynamic range.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "app/core/instant.h"
#include "app/core/sound/sound_state.h"
#include "app/player/channel.h"
#include "base/param_rows.h"
#include "engine/params.h"

namespace fretverra::live {

class SoundSlots {
 public:
  SoundSlots() = default;
  SoundSlots(const SoundSlots&) = delete;
  SoundSlots& operator=(const SoundSlots&) = delete;
  // Joins the range watcher's thread.
  ~SoundSlots();

  // The edited slot's working copy packed and unpacked, a slot's record taken and put back.
  SlotRecord pack();
  void unpack(SlotRecord record);
  SlotRecord take_slot(std::size_t slot);
  void put_slot(std::size_t slot, SlotRecord record);
  // The sound a slot plays (0..3).
  const fretverra_core::params::Params& sound_of(std::size_t slot) const;
  // Whether position 0..3 (a slot) or 4 (the compared preset) is heard now.
  bool heard(std::size_t position) const;
  // Bit i set when slot i (A..D) is heard.
  std::uint8_t heard_mask() const;
  // Bit i set for each slot on, when two or more are: none for a single sound.
  std::uint8_t layered_mask() const;
  // The whole arrangement, to be put back as it was.
  Layout snapshot() const;
  // The layers heard now, for renders and videos.
  HeardLayers heard_layers() const;
  // Keeps the working sound as an undo point; the oldest beyond MOST_UNDO are let go.
  void push_undo();
  // Whether the edited sound, a slot's sound, or any sound on differs from its opened one.
  bool changed() const;
  bool slot_changed(std::size_t slot) const;
  bool unsaved() const;
  // Chooses the slot whose room the layers share once two or more are on, and notes which are
  // on for the next time.
  void settle_room();
  // The dynamic range of the working sound, once the watcher has found it; none before.
  std::optional<double> own_range() const;
  // Starts the watcher on a copy of the working sound.
  void watch_own_range();
  // Per frame: takes in the watcher's answer, and starts it again when the sound has settled
  // on another.
  void range_tick();

  // The edited slot's working copy: its current sound, the sound as opened or saved, its name
  // and undo points (oldest first).
  std::string preset_id;
  fretverra_core::params::Params opened_sound;
  fretverra_core::params::Params current_sound;
  std::vector<fretverra_core::params::Params> undo;
  std::size_t edited = 0;
  std::array<Slot, 4> slots;
  std::size_t room = 0;
  std::array<bool, 4> prev_on{true, false, false, false};
  std::vector<PendingBuild> builds;
  std::array<bool, 5> build_again{};
  std::optional<Instant> rebuild_at;
  bool preset_layout = false;  // the slots are as a layered preset laid them out
  bool keep_status = false;    // the status line stays when the builds land
  std::optional<Layout> kept_layout;
  std::optional<Compare> compare;
  std::optional<std::pair<std::string, std::string>> opened_preset;  // (id, shown name)
  // The curve and value when the curve dialog opened.
  verra::Bars curve_opened{};
  double value_opened = 0.0;
  // What the curve dialog's undo point pushed out, put back when the box is cancelled.
  std::optional<fretverra_core::params::Params> undo_dropped;
  std::optional<Layout> layout_dropped;
  std::optional<std::tuple<fretverra_core::params::Params, std::string, std::string>>
      selections_cache;
  // The preset arrows: whether there is a preset to step to backwards and forwards, worked out
  // again when the preset changes or a second has passed since `last_preset_check`.
  bool preset_back = false;
  bool preset_forward = false;
  std::optional<std::string> last_preset_seen;
  std::optional<Instant> last_preset_check;
  static constexpr std::size_t MOST_UNDO = 50;

  // The range watcher: the sound it last measured with its range, and its running answer.
  std::optional<std::pair<fretverra_core::params::Params, double>> range_record;
  std::optional<player::Receiver<std::pair<fretverra_core::params::Params, double>>> range_watch;
  std::thread range_thread;
  void range_thread_join();
};

}  // namespace fretverra::live
