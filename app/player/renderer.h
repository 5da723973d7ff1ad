// The work of one block of the sound thread (or of the host's audio thread): take the commands
// and timed events, place every event on its frame, render the engines (a replaced engine
// rings out and fades), record takes, apply the output gain and the limiter, and report keys
// and statistics. Used by one thread only; it never waits, locks or, in steady state,
// allocates.
#pragma once

#include <array>
#include <bitset>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "app/player/channel.h"
#include "app/player/commands.h"
#include "app/player/keys.h"
#include "dsp/limiter.h"
#include "engine/midi_events.h"
#include "engine/stream/engine.h"

namespace fretverra::player {

// An event waiting in the schedule; equal times keep their arrival order (`sequence`).
struct Scheduled {
  fretverra_core::midi::EventKind event;
  uint64_t time = 0;
  uint64_t sequence = 0;
  uint8_t channel = 0;
};

// The take recorder, with the held keys and pedals the sound thread keeps whether a take runs
// or not. Its state (idle, armed, recording) lives in `Stats`.
class Recorder {
 public:
  Recorder(Sender<Rec> reports, double rate);

  // Keys whose note-on was played and whose note-off was not, per channel.
  const std::array<std::bitset<128>, 16>& held() const { return held_; }
  // The last sustain, sostenuto and soft values played, per channel.
  const std::array<std::array<uint8_t, 3>, 16>& pedals() const { return pedals_; }

 private:
  friend class Renderer;

  bool any_held() const;
  void arm(Stats& stats, std::optional<double> limit_seconds);
  void record_off(Stats& stats);
  // Starts the take at the first note-on while armed; `start` is the block's first frame.
  void start_take(Stats& stats, uint64_t start);
  // After the block's output is final.
  void block(Stats& stats, std::span<const float> left, std::span<const float> right);
  void end(Stats& stats, uint64_t trim);
  void send_event(uint64_t report_time, uint8_t channel, fretverra_core::midi::EventKind e);

  std::optional<uint64_t> limit_;  // frames
  bool tail_on_ = false;
  uint64_t tail_left_ = 0;
  Sender<Rec> reports_;
  std::vector<float> history_;  // ring of the last second, interleaved
  std::size_t history_pos_ = 0;
  std::size_t history_len_ = 0;
  std::array<std::bitset<128>, 16> held_{};
  std::array<std::array<uint8_t, 3>, 16> pedals_{};
  double rate_;
  uint64_t second_;         // trunc(rate): frames of one second
  int64_t take_start_ = 0;  // output frame of the take's first sample (negative early on)
  uint64_t recorded_ = 0;
  uint64_t quiet_ = 0;
  uint64_t since_event_ = 0;
};

class Renderer {
 public:
  // Most events the schedule holds; later arrivals are dropped.
  static constexpr std::size_t MAX_PENDING = std::size_t{1} << 20;

  Renderer(std::unique_ptr<fretverra_core::stream::Engine> engine, Receiver<TimedEvent> events,
           Receiver<Cmd> commands, double rate, std::shared_ptr<Stats> stats,
           std::shared_ptr<Keys> keys, Recorder recorder, bool piece_mode);
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Drains the commands, then the timed events.
  void take();
  // Queues `event` for frame `time`; a note-on is announced to the current engine at once.
  void schedule(uint64_t time, uint8_t channel, fretverra_core::midi::EventKind event);
  // Renders `frames` (1024; in piece mode any count up to 1024) from the present frame into
  // left() and right().
  void render(std::size_t frames);
  // Counts the frames just rendered and publishes the statistics.
  void done(std::size_t frames);

  // The output of the last render (its first `frames` samples are meaningful).
  std::span<const float> left() const { return mix_left_; }
  std::span<const float> right() const { return mix_right_; }
  uint64_t rendered() const { return rendered_; }
  double rate() const { return rate_; }
  bool piece_mode() const { return piece_mode_; }
  Stats& stats() { return *stats_; }
  const Recorder& recorder() const { return recorder_; }
  // Engines alive: the current one and those ringing out.
  std::size_t engines() const { return engines_.size(); }
  fretverra_core::stream::Engine& current() { return *engines_.back(); }
  std::size_t pending() const { return heap_.size(); }

  // The output limiter (the live one at construction); none plays the mix unlimited.
  std::optional<fretverra_core::loudness::Limiter> limiter;

 private:
  struct Retiring {
    uint64_t end = 0;   // frame at which it is silent
    uint64_t fade = 1;  // frames of its fade
  };

  void command(Cmd cmd);
  void new_engine(std::unique_ptr<fretverra_core::stream::Engine> e);
  void panic();
  void place(const Scheduled& s, uint64_t start);
  void mix_engines(std::size_t frames, uint64_t start, uint64_t end,
                   fretverra_core::stream::StageTimes& sums);
  void retire(uint64_t start);
  uint64_t frames_of(double seconds) const;

  Recorder recorder_;
  Receiver<TimedEvent> events_;
  Receiver<Cmd> commands_;
  std::chrono::nanoseconds render_time_{0};
  std::chrono::steady_clock::time_point interval_start_;
  Measurement interval_;
  std::vector<std::unique_ptr<fretverra_core::stream::Engine>> engines_;
  std::vector<Retiring> retiring_;  // entry i belongs to engines_[i]
  std::vector<Scheduled> heap_;
  std::vector<float> engine_left_, engine_right_;
  std::vector<float> mix_left_, mix_right_;
  std::vector<std::pair<uint8_t, float>> levels_;  // in order of arrival
  std::shared_ptr<Stats> stats_;
  std::shared_ptr<Keys> keys_;
  uint64_t sequence_ = 0;
  uint64_t rendered_ = 0;
  uint64_t interval_frames_ = 0;
  double rate_;
  float gain_;
  bool piece_mode_;
};

}  // namespace fretverra::player
