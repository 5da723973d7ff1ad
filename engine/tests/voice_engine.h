// A small playing engine for testing what holds engines: decaying sine voices, pedals, pieces,
// an optional room it runs itself or hands over. Records the events it applied and the threads
// that rendered it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/random.h"
#include "dsp/reverb_irs.h"
#include "dsp/reverb_spec.h"
#include "dsp/room.h"
#include "engine/stream/engine.h"

namespace fretverra_core::stream::testing {

// A short generated room: two decaying noise responses of `len` frames from `seed`.
inline std::unique_ptr<room::Room> small_room(uint64_t seed, double rate = 48000.0,
                                              std::size_t len = 6000) {
  // Builds two responses of len frames each, from uniform noise in ±0.05 scaled by exp(-i/1200).
  // At the default last frame (i = 5999) the envelope is about e^-5, so the tail is near silent.
  // The same seed gives the same room.
  reverb::Irs irs;
  irs.shape = reverb::Irs::Shape::Parallel;
  verra::SplitMix64 rng(seed);
  for (int c = 0; c < 2; ++c) {
    std::vector<float> h(len);
    for (std::size_t i = 0; i < len; ++i) {
      h[i] = static_cast<float>((2.0 * rng.uniform() - 1.0) * 0.05 * std::exp(-double(i) / 1200.0));
    }
    irs.responses.push_back(std::move(h));
  }
  dsp::ReverbSpec spec;
  spec.amount = 0.5;
  return std::make_unique<room::Room>(irs, spec, rate);
}

struct VoiceOptions {
  bool pieces = true;
  // Without a room key the engine has nothing to hand over. "off" hands over no room.
  std::string room_key;
  uint64_t room_seed = 1;
  float out_gain = 1.0f;
  double decay = 0.9995;   // per frame while a key is held
  double release = 0.995;  // per frame once released (unless the sustain pedal is down)
  std::size_t work = 1;    // sines per voice, to make rendering cost something
};

class VoiceEngine : public Engine {
 public:
  using Options = VoiceOptions;

  // One record per event applied by render, stamped with the engine's running frame count at the
  // frame where it took effect.
  struct Applied {
    uint64_t frame;
    midi::EventKind kind;
  };

  // A room is built only for a non-empty key other than "off". For "off", room_ stays null, so
  // take_room hands over the key with no room.
  explicit VoiceEngine(Options o = {}) : o_(std::move(o)) {
    if (!o_.room_key.empty() && o_.room_key != "off") room_ = small_room(o_.room_seed);
  }

  // Events only queue here after clamp_offset; render sorts them and applies them at their frames.
  void event(std::size_t offset, midi::EventKind kind) override {
    queued_.push_back({clamp_offset(offset), kind});
  }
  void process(std::span<float> left, std::span<float> right) override {
    check_buffers(left, right, BLOCK);
    render(left.data(), right.data(), BLOCK, false);
  }
  bool pieces() override { return o_.pieces; }
  void process_piece(std::span<float> left, std::span<float> right) override {
    if (!o_.pieces) Engine::process_piece(left, right);
    const std::size_t n = std::min(left.size(), BLOCK);
    check_buffers(left, right, n);
    if (n > 0) render(left.data(), right.data(), n, true);
  }
  // Idle means no sounding voices and no queued events. While the engine still owns its room, the
  // room must also not be busy; after take_room the room's tail no longer counts.
  bool idle() override {
    return voices_.empty() && queued_.empty() && !(room_ && !taken_ && room_->busy());
  }
  std::size_t active_voices() override { return voices_.size(); }
  // Returns nothing only for an empty key. Otherwise it moves the room out, leaving room_ null,
  // and sets taken_ so render stops running the room and applying out_gain; the receiver gets
  // out_gain in the handover instead.
  std::optional<RoomHandover> take_room() override {
    if (o_.room_key.empty()) return std::nullopt;
    taken_ = true;
    RoomHandover h;
    h.room_key = o_.room_key;
    h.room = std::move(room_);
    h.out_gain = o_.out_gain;
    return h;
  }
  // Hands back the counts summed since the last call and starts a fresh sum.
  StageTimes take_parts() override {
    StageTimes t = parts_;
    parts_ = {};
    return t;
  }
  StageTimes last_piece() override { return last_; }

  std::vector<Applied> applied;
  std::vector<std::thread::id> threads;  // one entry per block or piece

 private:
  struct Voice {
    uint8_t key;
    double amp;
    double phase = 0.0;
    double step;
    bool released = false;
  };
  struct Queued {
    std::size_t offset;
    midi::EventKind kind;
  };

  // A note-on builds an equal-tempered voice from A: key 69 gives 440 Hz and key 81 gives 880 Hz,
  // and velocity 127 starts at amplitude 0.2. The phase step assumes 48000 frames a second. A
  // note-on with velocity 0 falls through and acts as a note-off, marking every voice of that key
  // released.
  void apply(midi::EventKind e) {
    applied.push_back({frame_, e});
    switch (e.tag()) {
      case midi::Tag::NoteOn:
        if (e.velocity() > 0) {
          const double f = 440.0 * std::pow(2.0, (e.key() - 69) / 12.0);
          voices_.push_back({e.key(), e.velocity() / 127.0 * 0.2, 0.0, 2.0 * M_PI * f / 48000.0});
          break;
        }
        [[fallthrough]];
      case midi::Tag::NoteOff:
        for (Voice& v : voices_) {
          if (v.key == e.key()) v.released = true;
        }
        break;
      case midi::Tag::Sustain: sustain_ = e.value() > 63; break;
      default: break;
    }
  }

  void render(float* left, float* right, std::size_t n, bool piece) {
    threads.push_back(std::this_thread::get_id());
    // Stable sort keeps events at the same offset in arrival order. An event applies when frame f
    // reaches its offset, and any event whose offset is at or past n applies at the last frame.
    // For example, with n = 64 an event at offset 100 sounds from frame 63.
    std::stable_sort(queued_.begin(), queued_.end(),
                     [](const Queued& a, const Queued& b) { return a.offset < b.offset; });
    std::size_t next = 0;
    for (std::size_t f = 0; f < n; ++f) {
      for (; next < queued_.size() && (queued_[next].offset == f || f + 1 == n); ++next) {
        apply(queued_[next].kind);
      }
      double l = 0.0, r = 0.0;
      for (Voice& v : voices_) {
        double s = 0.0;
        // With work = 1 this is a plain sine. Larger values add harmonics at 1/w level, costing
        // work sine calls per voice per frame.
        for (std::size_t w = 1; w <= o_.work; ++w) s += std::sin(v.phase * double(w)) / double(w);
        v.phase += v.step;
        // Pan by key: key 60 weighs 0.84 on the left and 0.76 on the right.
        l += s * v.amp * (0.6 + 0.004 * v.key);
        r += s * v.amp * (1.0 - 0.004 * v.key);
        // A released voice keeps the slower held decay while the sustain pedal is down.
        v.amp *= v.released && !sustain_ ? o_.release : o_.decay;
      }
      left[f] = static_cast<float>(l);
      right[f] = static_cast<float>(r);
      ++frame_;
    }
    queued_.clear();
    // Voices are dropped only at the block's end, once below 1e-5. At release 0.995, a voice
    // starting at 0.2 takes about 1976 frames to get there.
    std::erase_if(voices_, [](const Voice& v) { return v.amp < 1e-5; });
    if (room_ && !taken_) {
      // A whole block runs the room over BLOCK frames; a piece runs it over its n frames.
      const std::size_t len = piece ? n : BLOCK;
      room_->run(std::span<float>(left, len), std::span<float>(right, len), piece);
      for (std::size_t i = 0; i < n; ++i) {
        left[i] *= o_.out_gain;
        right[i] *= o_.out_gain;
      }
    }
    // last_ describes only this render, while parts_ keeps adding up until take_parts.
    last_ = {};
    last_.voices = voices_.size();
    last_.piece_count = 1;
    last_.segments = 1;
    parts_.segments += 1;
    parts_.piece_count += 1;
  }

  Options o_;
  std::unique_ptr<room::Room> room_;
  bool taken_ = false;
  bool sustain_ = false;
  uint64_t frame_ = 0;
  std::vector<Voice> voices_;
  std::vector<Queued> queued_;
  StageTimes parts_, last_;
};

}  // namespace fretverra_core::stream::testing
