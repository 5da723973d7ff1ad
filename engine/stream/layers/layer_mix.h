// The layer mixer: up to five engines side by side as one engine, each with its own MIDI
// channels, octave shift, delay and level; replaced engines ring out; the layers' rooms run
// here, so layers can share one room and a new engine can take over the room tail of the one
// it replaces.
#pragma once

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/midi_events.h"
#include "engine/stream/engine.h"
#include "engine/stream/layers/layer_settings.h"
#include "engine/stream/layers/workers.h"

namespace fretverra_core::stream::layers {

inline constexpr std::size_t SLOTS = 5;
inline constexpr std::size_t CHANNELS = 16;

// A channel's last Level event: its gain and stamp (0 = never set).
struct ChannelLevel {
  float gain = 1.0f;
  uint64_t stamp = 0;
};

// The gain of the newest Level event among the mask's channels (ties to the higher channel);
// 1.0 when none of them had one.
float band_level(const std::array<ChannelLevel, CHANNELS>& levels, uint16_t mask);

// Keys held and pedals down, as the events an engine was given leave them.
struct Held {
  std::bitset<128> keys;
  bool sustain = false;
  bool sostenuto = false;

  void apply(midi::EventKind e);
  bool any() const { return keys.any() || sustain || sostenuto; }
  void clear() { *this = Held{}; }
};

// An event waiting for its frame.
struct Delayed {
  uint64_t frame;
  midi::EventKind kind;
};

// A room run by the mixer.
struct Hall {
  std::string room_key;
  std::vector<float> in_left, in_right;  // 1024 frames each
  std::unique_ptr<room::Room> room;      // absent: the room is off
  float out_gain = 1.0f;
};

// A layer leaving one hall for another.
struct Crossfade {
  std::size_t from = 0;  // the hall it leaves
  uint64_t left = 0;     // frames to go
  uint64_t length = 1;
};

// Events waiting out a layer's delay, in arrival order. A list with room reserved when the
// layer is set (a deque would allocate as it grows and shrinks on the sound thread).
using DelayQueue = std::vector<Delayed>;
inline constexpr std::size_t kDelayRoom = 1024;

// An occupied slot.
struct Layer {
  std::optional<std::size_t> own_hall;
  std::optional<std::size_t> routed_hall;
  std::optional<Crossfade> crossfade;
  DelayQueue queue;
  Held held;
  std::unique_ptr<Engine> engine;
  float out_gain = 1.0f;
  LayerSettings settings;
  float gain = 0.0f;
  bool muted = false;
};

// A retired engine still sounding.
struct Ringing {
  std::optional<std::size_t> hall;
  DelayQueue queue;
  Held held;
  std::unique_ptr<Engine> engine;
  uint64_t life = 0;       // frames it may keep holding keys or pedals
  std::size_t slot = 0;    // the slot it came from
  uint64_t remaining = 0;  // frames until it is dropped
  uint64_t fade = 1;       // frames of the final fade
  float out_gain = 1.0f;
  LayerSettings settings;
  float gain = 0.0f;
  float factor = 1.0f;  // 0 while muted
  bool muted = false;
};

// Layers whose bit is set in `mask` share the hall of layer `slot`; mask 0 shares nothing.
struct SharedRoom {
  uint8_t mask = 0;
  std::size_t slot = 0;
};

class LayerMix final : public Engine {
 public:
  explicit LayerMix(double rate);
  ~LayerMix() override;

  // Installs a freshly built engine in slot 0..4; the slot's old engine rings out.
  void set(std::size_t slot, std::unique_ptr<Engine> engine, LayerSettings settings);
  // Moves the slot's engine to the ringing engines; with `hush` its notes and pedals are
  // released at once.
  void retire(std::size_t slot, bool hush);
  // New settings for an occupied slot; a change of channels or octave releases what the
  // engine holds and brings it into the new channels' state.
  void mix(std::size_t slot, LayerSettings settings);
  // Mutes or unmutes a slot and the engines that ring out from it.
  void set_muted(std::size_t slot, bool muted);
  // Moves the engine of slot `from` to slot `to`, whose engine first retires with release;
  // nothing when `from` is empty.
  void move_layer(std::size_t from, std::size_t to);

  SharedRoom shared_room;

  // What the mixer holds, for the application's views and for tests.
  const Layer* layer(std::size_t slot) const;
  const std::deque<Ringing>& ringing() const { return ringing_; }
  const std::vector<std::optional<Hall>>& halls() const { return halls_; }
  double rate() const { return rate_; }
  uint64_t clock() const { return clock_; }
  const SpreadStats& last_spread() const { return spreader_.last(); }
  // Renders every engine on the calling thread (for comparisons); off by default.
  void render_on_calling_thread(bool on) { serial_ = on; }

  // Engine.
  void event(std::size_t offset, midi::EventKind kind) override { event_on(offset, 0, kind); }
  void event_on(std::size_t offset, uint8_t channel, midi::EventKind kind) override;
  void process(std::span<float> left, std::span<float> right) override;
  bool pieces() override;
  void process_piece(std::span<float> left, std::span<float> right) override;
  bool idle() override;
  std::size_t active_voices() override;
  void prefetch(uint8_t key, uint8_t velocity) override;
  void prefetch_on(uint8_t channel, uint8_t key, uint8_t velocity) override;
  void forget_announced() override;
  std::size_t notes_ahead() override;
  StageTimes take_parts() override;
  StageTimes last_piece() override;
  LayerMix* layers() override { return this; }

 private:
  struct Stamped {
    uint8_t value = 0;
    uint64_t stamp = 0;  // 0 = never set
  };
  // One engine's share of a call.
  struct Send {
    Engine* engine = nullptr;
    std::optional<std::size_t> hall;
    float out_gain = 1.0f;
    std::optional<std::size_t> old_hall;  // crossfading from
    float r0 = 0.0f, r1 = 0.0f;           // fraction sent to the old hall, first frame, after last
    float g0 = 1.0f, g1 = 1.0f;           // gain ramp
    float* left = nullptr;
    float* right = nullptr;
  };

  // A call's stages, in order: due events, routing, sends, rendering, mixing, halls.
  void run(std::span<float> left, std::span<float> right, std::size_t n);
  void deliver_due(std::size_t n);
  void gather_sends(std::size_t n);
  bool render_sends(float* left, float* right, std::size_t n);
  void mix_sends(float* left, float* right, std::size_t n, bool straight, uint64_t& hall_ns);
  void run_halls(float* left, float* right, std::size_t n, uint64_t& hall_ns);
  void deliver(DelayQueue& queue, Engine& engine, std::size_t n);
  void route();
  void as_they_stand(Engine& engine, Held& held, uint16_t mask);
  void release_all(Engine& engine, Held& held, DelayQueue& queue);
  void give(DelayQueue& queue, Held& held, Engine& engine, const LayerSettings& s,
            std::size_t offset, midi::EventKind e);
  float level_gain(const LayerSettings& s) const;
  uint64_t delay_frames(const LayerSettings& s) const;
  std::size_t add_hall(Hall hall);
  void run_hall(Hall& hall, float* left, float* right, std::size_t n, float send_gain,
                uint64_t& hall_ns);
  void drop_finished();
  void hasten();
  StageTimes records(bool take);
  Hall& hall_at(std::size_t index);

  double rate_;
  std::array<std::optional<Layer>, SLOTS> slots_;
  std::deque<Ringing> ringing_;
  std::vector<std::optional<Hall>> halls_;
  std::array<std::array<Stamped, 3>, CHANNELS> pedals_{};  // sustain, sostenuto, soft
  std::array<Stamped, CHANNELS> keys_mode_{};
  std::array<Stamped, CHANNELS> lead_style_{};
  std::array<ChannelLevel, CHANNELS> levels_{};
  uint64_t state_stamp_ = 0;
  uint64_t level_stamp_ = 0;
  uint64_t clock_ = 0;
  bool in_pieces_ = false;
  uint64_t hall_time_ = 0;
  uint64_t last_hall_time_ = 0;

  // Work lists kept from call to call.
  std::vector<std::array<std::vector<float>, 2>> scratch_;
  std::vector<Send> sends_;
  std::vector<Job> jobs_;
  std::vector<uint32_t> senders_;
  std::vector<char> needed_;
  std::vector<Delayed> due_;
  std::vector<std::size_t> order_;
  Spreader spreader_;
  bool serial_ = false;
};

}  // namespace fretverra_core::stream::layers
