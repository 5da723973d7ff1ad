// The file feeder: streams a MIDI file's events into a running player as if they arrived live.
// Its thread sends each event one render-ahead delay before it is due, so that it sounds at its
// exact frame wherever the engine's blocks fall.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "app/player/player.h"
#include "engine/midi_events.h"

namespace fretverra::player {

// The feeder's thread; releasing it raises nothing and waits for the thread to end, so its
// owner raises the stop flag first.
class FileFeed {
 public:
  FileFeed() = default;
  FileFeed(FileFeed&&) noexcept = default;
  FileFeed& operator=(FileFeed&&) noexcept;
  ~FileFeed();

  uint64_t start_frame = 0;  // S: the frame of the file's time 0
  uint64_t end_frame = 0;    // where the file's last event is due

 private:
  friend FileFeed feed_events(Sender<TimedEvent>, std::shared_ptr<const OutputClock>, uint64_t,
                              std::vector<fretverra_core::midi::Event>,
                              std::shared_ptr<std::atomic<bool>>,
                              std::shared_ptr<std::atomic<bool>>);
  std::thread thread_;
};

// The frame of an event at `seconds` after the start frame: S + seconds × rate, halves away
// from zero, held to the unsigned 64-bit range.
uint64_t event_frame(uint64_t start, double seconds, double rate);

// Starts the feeder over `events` (time order): S = the player's heard frame + its delay; the
// end frame is S + the last event's time × rate, truncated (S for an empty list). The thread
// waits in 2 ms steps until heard + delay reaches an event's frame, then sends it; a raised
// `stop` ends it early. It raises `done` when it ends, also when the player's channel has
// closed.
FileFeed play_file(Player& player, std::vector<fretverra_core::midi::Event> events,
                   std::shared_ptr<std::atomic<bool>> stop,
                   std::shared_ptr<std::atomic<bool>> done);

// The same over a timed-event sender, the output clock and the delay in frames.
FileFeed feed_events(Sender<TimedEvent> sender, std::shared_ptr<const OutputClock> clock,
                     uint64_t delay, std::vector<fretverra_core::midi::Event> events,
                     std::shared_ptr<std::atomic<bool>> stop,
                     std::shared_ptr<std::atomic<bool>> done);

}  // namespace fretverra::player
