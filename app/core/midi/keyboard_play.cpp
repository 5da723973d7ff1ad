// The window's keyboard and its pedal: one key held at a time and three pedals, stamped one
// render-ahead delay ahead like the MIDI input, kept in the keyboard take, and played on the
// engine or, while MIDI thru holds a port, on that port as channel 1 messages; and the keyboard
// take recorded and played.
#include "app/core/midi/keyboard_play.h"

#include <algorithm>
#include <mutex>

#include "app/core/midi/keyboard_take.h"
#include "app/core/midi/midi_routing.h"
#include "app/player/pace.h"

namespace fretverra::live {
namespace {

using fretverra_core::midi::EventKind;

// Pedal index 0, 1 and 2 map to MIDI controllers 64 (sustain), 66 (sostenuto) and 67 (soft), so a
// pedal index must be below 3.
constexpr std::uint8_t PEDAL_CONTROLLERS[3] = {64, 66, 67};

std::uint8_t held_velocity(std::uint8_t velocity) {
  // A note-on of velocity 0 would read as a note-off, so held velocities stay in 1..127: 0 becomes
  // 1 and 200 becomes 127.
  return std::clamp<std::uint8_t>(velocity, 1, 127);
}

bool has_port(player::ThruPort& thru) {
  // The lock guards the read of the port pointer; the answer can change as soon as the lock is
  // released.
  std::lock_guard lock(thru.lock);
  return thru.port != nullptr;
}

// " round and round" when the take loops.
std::string looping(const std::atomic<bool>& loop) {
  return loop.load() ? ", round and round" : "";
}

}  // namespace

// Uses the edited slot when it is in use, otherwise the first slot in use. Returns the lowest
// channel in that slot's mask, or 0 when no slot is in use or the mask is empty or holds all 16
// channels. For example, mask 0x0008 gives channel 3.
std::uint8_t screen_channel(std::span<const Slot> slots, std::size_t edited) {
  std::size_t slot = edited;
  if (edited >= slots.size() || !slots[edited].in_use) {
    for (std::size_t s = 0; s < slots.size(); ++s) {
      if (slots[s].in_use) {
        slot = s;
        break;
      }
    }
  }
  if (slot >= slots.size()) return 0;
  const std::uint16_t mask = slots[slot].layer.channels;
  if (mask == 0 || mask == 0xFFFF) return 0;
  // The mask is non-zero here, which __builtin_ctz needs; its trailing zeros are the lowest
  // channel's index.
  return std::uint8_t(__builtin_ctz(mask));
}

std::uint64_t live_time(const player::Player& player) {
  // The frame now being heard plus the render-ahead delay, so events stamped with it sound one
  // delay later, like the MIDI input.
  return player.clock->heard() + player.delay_frames;
}

void KeyboardPlay::hold(bool down, std::uint8_t key, std::uint8_t velocity, player::Player& player,
                        player::ThruPort& thru, std::uint8_t channel) {
  if (down) {
    velocity = held_velocity(velocity);
    // When the curve applies to every input, the velocity is shaped by its table. last_touch packs
    // a touch count into the top 16 bits, the input velocity into bits 8 to 15 and the shaped
    // value into the low 8 bits; count 3, input 100 and shaped 90 give (3 << 16) | (100 << 8) |
    // 90. The count changes on every touch, even when both velocities repeat.
    if (player.velocity->all.load()) {
      const std::uint8_t shaped = player.velocity->table[velocity].load();
      const std::uint32_t count = (player.velocity->last_touch.load() >> 16) + 1;
      player.velocity->last_touch.store((count << 16) | (std::uint32_t(velocity) << 8) | shaped);
      velocity = shaped;
    }
  }
  const std::uint64_t at = live_time(player);
  // The take records the release and the press whichever way they are then sent.
  if (held_key) player.take->played(at, EventKind::NoteOff(*held_key));
  if (down) player.take->played(at, EventKind::NoteOn(key, held_velocity(velocity)));
  const std::optional<std::uint8_t> was = held_key;
  held_key.reset();
  if (has_port(thru)) {
    // Status 0x80 and 0x90 are note-off and note-on on channel 1 (low nibble 0).
    if (was) MidiRouting::thru_send(thru, {0x80, *was, 0});
    if (down) {
      MidiRouting::thru_send(thru, {0x90, key, held_velocity(velocity)});
      held_key = key;
    }
    return;
  }
  const std::uint64_t time = live_time(player);
  if (was) {
    (void)player.events.send(player::TimedEvent{time, channel, EventKind::NoteOff(*was)});
    // A released key is remembered with its release time; pressing that key again removes the
    // entry.
    released_keys.emplace_back(*was, time);
  }
  if (down) {
    std::erase_if(released_keys, [key](const auto& r) { return r.first == key; });
    (void)player.events.send(
        player::TimedEvent{time, channel, EventKind::NoteOn(key, held_velocity(velocity))});
    held_key = key;
  }
}

void KeyboardPlay::pedal(std::size_t pedal, std::uint8_t value, player::Player& player,
                         player::ThruPort& thru) {
  // The pedal goes into the take first. When thru_send reports a port it has been sent there;
  // otherwise it goes to all 16 channels so every slot's channels hear it.
  player.take->played(live_time(player), pedal_event(pedal, value));
  if (MidiRouting::thru_send(
          thru, {0xB0, PEDAL_CONTROLLERS[pedal], std::min<std::uint8_t>(value, 127)})) {
    return;
  }
  const std::uint64_t time = live_time(player);
  for (std::uint8_t ch = 0; ch < 16; ++ch) {
    (void)player.events.send(player::TimedEvent{time, ch, pedal_event(pedal, value)});
  }
}

// Toggles recording. Stopping builds the take up to now; when nothing was played, the earlier take
// is kept and a message says so. Starting stops any playing take first.
std::string KeyboardPlay::record(player::Player& player) {
  keytake::KeyTake& recorder = *player.take;
  if (recorder.recording()) {
    const std::uint64_t end = live_time(player);
    const auto list = recorder.take();
    auto made = keyboard_take(list ? std::span<const keytake::Played>(*list)
                                   : std::span<const keytake::Played>(),
                              end, player.rate);
    if (!made) return "Nothing was played: the take before is kept.";
    std::string said = "Took " + take_count(*made) + ": Play plays it" + looping(*take_loop) + ".";
    key_take = std::make_shared<const keytake::Take>(std::move(*made));
    return said;
  }
  take_player.reset();  // raises its stop flag and waits for it
  recorder.start();
  return "Recording the keyboard: play, then Stop. It starts at the first note.";
}

std::string KeyboardPlay::play(player::Player& player,
                               const std::shared_ptr<player::ThruPort>& thru,
                               std::uint8_t channel) {
  // A running recording is finished first, so Play plays what was just taken. A second Play while
  // the take plays stops it.
  if (player.take->recording()) (void)record(player);
  if (take_player) {
    take_player.reset();
    return "The keyboard's take stopped.";
  }
  if (!key_take) return "No take yet: Rec, play a few keys, then Stop.";
  std::string said = "Playing " + take_count(*key_take) + looping(*take_loop) + ".";
  playing_said = said;
  // The channel is shared with the take player and can still change during playback, which tick
  // does.
  take_channel->store(channel);
  take_player =
      keytake::play(keytake::PlayArgs{player.events, thru, player::output_pace(player.clock),
                                      key_take, take_channel, take_loop, player.delay_frames});
  return said;
}

// Called regularly: it passes the current channel on, and it returns true once, when a take player
// has finished, releasing that player.
bool KeyboardPlay::tick(std::uint8_t channel) {
  take_channel->store(channel);
  if (!take_player || !take_player->finished->load()) return false;
  take_player.reset();
  return true;
}

}  // namespace fretverra::live
