/*
 * Runs the sound thread's block cycle. take() drains commands, then timed events, into a min-heap
 * ordered by frame and arrival. render() pops the events due before the block's end and places
 * each at its frame offset in the engines. It then mixes every live engine with per-block gain
 * ramps, retires engines that have faded or gone idle, applies the output gain or limiter, feeds
 * the recorder, and gathers peaks and cost. done() must follow each render, because only it
 * advances the frame counter the next render starts from. engines_ holds the oldest engine first
 * and the current one last, with retiring_[i] describing engines_[i] and one entry shorter.
 */
#include "app/player/renderer.h"
#include "base/db.h"

#include <algorithm>
#include <cmath>

#include "app/player/in_blocks.h"
#include "app/player/limit_as_live.h"
#include "base/convert.h"
#include "base/result.h"
#include "engine/stream/layers/layer_mix.h"

namespace fretverra::player {

using fretverra_core::midi::EventKind;
using fretverra_core::midi::Tag;
using fretverra_core::stream::BLOCK;
using fretverra_core::stream::Engine;
using fretverra_core::stream::StageTimes;
using Clock = std::chrono::steady_clock;

namespace {

// Samples at or below this magnitude count as quiet.
constexpr float QUIET = 0.000032f;

// (time, sequence) order, the smallest on top of the heap.
bool later(const Scheduled& a, const Scheduled& b) {
  // Ties on time fall back to sequence, so events for the same frame leave in the order schedule()
  // received them; push_heap and pop_heap with this greater-than test keep the earliest event at
  // front().
  return a.time != b.time ? a.time > b.time : a.sequence > b.sequence;
}

// The pedal's index 0..2 (sustain, sostenuto, soft), or 3 for other events.
std::size_t pedal_index(Tag t) {
  switch (t) {
    case Tag::Sustain: return 0;
    case Tag::Sostenuto: return 1;
    case Tag::Soft: return 2;
    default: return 3;
  }
}

// The inverse of pedal_index for 0..2; any other index yields a soft-pedal event, so callers pass
// only 0..2.
EventKind pedal_event(std::size_t index, uint8_t value) {
  switch (index) {
    case 0: return EventKind::Sustain(value);
    case 1: return EventKind::Sostenuto(value);
    default: return EventKind::Soft(value);
  }
}

// A note-on with velocity 0 does not count here, so it neither marks a key held, nor starts a
// take, nor is routed to the current engine alone.
bool note_on(EventKind e) { return e.tag() == Tag::NoteOn && e.velocity() > 0; }

// Whether a report of a note-on or a pressed pedal on `channel` is shown, and which of the
// layers 0..3 listen to it.
struct Listening {
  bool shown = true;
  std::array<bool, 4> layers{};
};

// With no layer mix the default result stands: shown, with no layers marked. With at least one
// layer, the channel is shown only if some layer's mask has its bit set; for example, a mask of
// 0b101 hears channels 0 and 2 but not 1. Only slots 0..3 are reported per layer, though later
// slots still count towards shown.
Listening listening(Engine& current, uint8_t channel) {
  Listening out;
  auto* mix = current.layers();
  if (!mix) return out;
  bool any = false;
  bool heard = false;
  for (std::size_t slot = 0; slot < fretverra_core::stream::layers::SLOTS; ++slot) {
    const auto* layer = mix->layer(slot);
    if (!layer) continue;
    any = true;
    const bool hears = (layer->settings.channels >> channel) & 1u;
    heard = heard || hears;
    if (slot < 4) out.layers[slot] = hears;
  }
  out.shown = !any || heard;
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Recorder

Recorder::Recorder(Sender<Rec> reports, double rate)
    : reports_(std::move(reports)), rate_(rate), second_(verra::sat_cast<uint64_t>(rate)) {
  // Two floats per frame for one second of interleaved stereo; at 48000 Hz that is 96000 floats,
  // the pre-roll a take starts with.
  history_.assign(2 * second_, 0.0f);
}

// True while any key on any channel has a note-on without its note-off; a held key holds off the
// quiet and idle-limit endings.
bool Recorder::any_held() const {
  for (const auto& keys : held_) {
    if (keys.any()) return true;
  }
  return false;
}

// Only an idle recorder arms, so arming again while armed or recording is ignored and a running
// take keeps its limit. The ring is emptied so the pre-roll holds only audio rendered after this
// arm.
void Recorder::arm(Stats& stats, std::optional<double> limit_seconds) {
  if (stats.recorder_state.load(std::memory_order_relaxed) != RECORDER_IDLE) return;
  history_pos_ = 0;
  history_len_ = 0;
  // A take without a limit must not inherit the limit of the one before.
  limit_.reset();
  // The limit is converted to frames, e.g. 2.5 s at 48000 Hz gives 120000, and block() compares it
  // with the frames since the last recorded event.
  if (limit_seconds) limit_ = verra::sat_cast<uint64_t>(*limit_seconds * rate_);
  tail_on_ = false;
  tail_left_ = 0;
  stats.recorder_state.store(RECORDER_ARMED, std::memory_order_relaxed);
}

// The first stop while recording starts a four-second tail (192000 frames at 48000 Hz) that
// block() counts down. A second stop during the tail ends the take at once, untrimmed. Stopping
// while armed just disarms.
void Recorder::record_off(Stats& stats) {
  const uint8_t state = stats.recorder_state.load(std::memory_order_relaxed);
  if (state == RECORDER_RECORDING) {
    if (!tail_on_) {
      tail_on_ = true;
      tail_left_ = verra::sat_cast<uint64_t>(4.0 * rate_);
    } else {
      end(stats, 0);
    }
  } else if (state == RECORDER_ARMED) {
    stats.recorder_state.store(RECORDER_IDLE, std::memory_order_relaxed);
  }
}

void Recorder::start_take(Stats& stats, uint64_t start) {
  std::vector<float> preroll(2 * second_, 0.0f);
  // Zeros where less than a second was rendered since arming, then the history, oldest first.
  const std::size_t size = history_.size();
  const std::size_t zeros = size - history_len_;
  // first is the ring index of the oldest sample. With a 96000-float ring, history_len_ 40000 and
  // history_pos_ 40000, first is 0 and the first 56000 floats of preroll stay zero; once the ring
  // has wrapped, history_len_ equals the size and first is history_pos_. The max guards the modulo
  // when a rate below 1 leaves the ring empty.
  const std::size_t first = (history_pos_ + size - history_len_) % std::max<std::size_t>(size, 1);
  for (std::size_t i = 0; i < history_len_; ++i) preroll[zeros + i] = history_[(first + i) % size];
  history_pos_ = 0;
  history_len_ = 0;
  // The pre-roll fills the second before `start`, so take times count from one second earlier and
  // recorded_ begins at one second; take_start_ is negative if fewer than second_ frames have been
  // rendered.
  take_start_ = static_cast<int64_t>(start) - static_cast<int64_t>(second_);
  recorded_ = second_;
  quiet_ = 0;
  since_event_ = 0;
  tail_on_ = false;
  tail_left_ = 0;
  reports_.send(Rec{Rec::Start{std::move(preroll)}});
  // Pedals already down are replayed at take time 0, so the take opens with the pedal state the
  // engines already have.
  for (uint8_t ch = 0; ch < 16; ++ch) {
    for (std::size_t p = 0; p < 3; ++p) {
      if (pedals_[ch][p] != 0)
        reports_.send(Rec{Rec::Event{0, ch, pedal_event(p, pedals_[ch][p])}});
    }
  }
  stats.take_length.store(recorded_, std::memory_order_relaxed);
  // The state is set last: place() checks for recording right after this returns, so the note-on
  // that triggered the take is sent as its first note.
  stats.recorder_state.store(RECORDER_RECORDING, std::memory_order_relaxed);
}

// Any recorded event restarts the idle-limit count. Times are relative to take_start_ and clamped
// at 0; e.g. start 100000 with second_ 48000 gives take_start_ 52000, so an event at 100512 goes
// out at 48512.
void Recorder::send_event(uint64_t report_time, uint8_t channel, EventKind e) {
  since_event_ = 0;
  const int64_t at = static_cast<int64_t>(report_time) - take_start_;
  reports_.send(Rec{Rec::Event{at > 0 ? static_cast<uint64_t>(at) : 0, channel, e}});
}

// trim travels in the End report: block() passes the quiet frames beyond 1.5 s, and every other
// ending passes 0.
void Recorder::end(Stats& stats, uint64_t trim) {
  reports_.send(Rec{Rec::End{trim}});
  tail_on_ = false;
  stats.recorder_state.store(RECORDER_IDLE, std::memory_order_relaxed);
}

void Recorder::block(Stats& stats, std::span<const float> left, std::span<const float> right) {
  const std::size_t frames = left.size();
  const uint8_t state = stats.recorder_state.load(std::memory_order_relaxed);
  // While armed, the block is written interleaved into the ring. history_pos_ stays even on an
  // even-sized ring, so pos + 1 is in range, and history_len_ saturates at the ring size.
  if (state == RECORDER_ARMED) {
    const std::size_t size = history_.size();
    if (size == 0) return;
    for (std::size_t i = 0; i < frames; ++i) {
      history_[history_pos_] = left[i];
      history_[history_pos_ + 1] = right[i];
      history_pos_ = (history_pos_ + 2) % size;
    }
    history_len_ = std::min(size, history_len_ + 2 * frames);
    return;
  }
  if (state != RECORDER_RECORDING) return;
  // While recording, the block goes out interleaved, and it counts as quiet only if every sample
  // on both sides is within QUIET.
  std::vector<float> samples(2 * frames);
  bool quiet = true;
  for (std::size_t i = 0; i < frames; ++i) {
    samples[2 * i] = left[i];
    samples[2 * i + 1] = right[i];
    quiet = quiet && std::fabs(left[i]) <= QUIET && std::fabs(right[i]) <= QUIET;
  }
  reports_.send(Rec{Rec::Block{std::move(samples)}});
  recorded_ += frames;
  stats.take_length.store(recorded_, std::memory_order_relaxed);
  const bool held = any_held();
  // Quiet frames accumulate only across consecutive quiet blocks with no key held; a loud block or
  // a held key resets the count to 0.
  quiet_ = quiet && !held ? quiet_ + frames : 0;
  since_event_ += frames;
  if (tail_on_) tail_left_ = tail_left_ > frames ? tail_left_ - frames : 0;
  const uint64_t three = verra::sat_cast<uint64_t>(3.0 * rate_);
  // Quiet takes priority: after 3 s of it the take ends, trimmed so that 1.5 s of quiet remains.
  // At 48000 Hz with 1024-frame blocks, quiet_ first reaches 144384, which trims 72384 frames.
  // Otherwise the take ends untrimmed when the tail runs out, when no key is held and the limit
  // has passed since the last event, or after an hour of frames (172800000 at 48000 Hz).
  if (quiet_ >= three) {
    const uint64_t keep = verra::sat_cast<uint64_t>(1.5 * rate_);
    end(stats, quiet_ - keep);
  } else if ((tail_on_ && tail_left_ == 0) || (!held && limit_ && since_event_ >= *limit_) ||
             recorded_ >= verra::sat_cast<uint64_t>(3600.0 * rate_)) {
    end(stats, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// Renderer

Renderer::Renderer(std::unique_ptr<Engine> engine, Receiver<TimedEvent> events,
                   Receiver<Cmd> commands, double rate, std::shared_ptr<Stats> stats,
                   std::shared_ptr<Keys> keys, Recorder recorder, bool piece_mode)
    : limiter(live_limiter(rate)),
      recorder_(std::move(recorder)),
      events_(std::move(events)),
      commands_(std::move(commands)),
      interval_start_(Clock::now()),
      stats_(std::move(stats)),
      keys_(std::move(keys)),
      rate_(rate),
      gain_(output_gain(stats_->volume.load())),
      piece_mode_(piece_mode) {
  VERRA_ASSERT(engine != nullptr && stats_ != nullptr && keys_ != nullptr);
  // Capacities are reserved up front so that queuing, engine swaps and level changes within these
  // sizes do not allocate later; the scratch and mix buffers are BLOCK long, and render() uses
  // only their first `frames`.
  engines_.reserve(16);
  retiring_.reserve(16);
  heap_.reserve(MAX_PENDING);
  levels_.reserve(16);
  engine_left_.assign(BLOCK, 0.0f);
  engine_right_.assign(BLOCK, 0.0f);
  mix_left_.assign(BLOCK, 0.0f);
  mix_right_.assign(BLOCK, 0.0f);
  // In piece mode, an engine whose pieces() is false is wrapped in InBlocks; new_engine() does the
  // same for replacements.
  if (piece_mode_ && !engine->pieces()) engine = std::make_unique<InBlocks>(std::move(engine));
  engines_.push_back(std::move(engine));
}

Renderer::~Renderer() = default;

uint64_t Renderer::frames_of(double seconds) const {
  return verra::sat_cast<uint64_t>(seconds * rate_);
}

// Commands go first, so a panic in this batch clears only events queued before it, and an engine
// swap is in place before this batch's note-ons prefetch on the current engine.
void Renderer::take() {
  while (auto cmd = commands_.try_receive()) command(std::move(*cmd));
  while (auto ev = events_.try_receive()) {
    if (ev->event.tag() == Tag::Dropped) break;  // ends this pass; the rest come next time
    schedule(ev->time, ev->channel, ev->event);
  }
}

// A swap carrying no engine is ignored, and a layer edit applies to the current engine's mix only
// if it has one.
void Renderer::command(Cmd cmd) {
  if (auto* e = std::get_if<Cmd::Engine>(&cmd.what)) {
    if (e->engine) new_engine(std::move(e->engine));
  } else if (std::holds_alternative<Cmd::Panic>(cmd.what)) {
    panic();
  } else if (auto* r = std::get_if<Cmd::Record>(&cmd.what)) {
    if (r->on) {
      recorder_.arm(*stats_, r->limit);
    } else {
      recorder_.record_off(*stats_);
    }
  } else if (auto* l = std::get_if<Cmd::Layers>(&cmd.what)) {
    if (auto* mix = current().layers()) l->edit(*mix);
  }
}

// The incoming engine is given every held pedal and every channel level at offset 0, so it starts
// in the state built up so far. The engine that was current gets a retiring entry ending 6 s from
// now with a 4 s fade: full gain for 2 s, then a ramp to silence.
void Renderer::new_engine(std::unique_ptr<Engine> e) {
  const uint64_t two = frames_of(2.0);
  const uint64_t four = frames_of(4.0);
  const uint64_t quarter = frames_of(0.25);
  if (piece_mode_ && !e->pieces()) e = std::make_unique<InBlocks>(std::move(e));
  const auto& pedals = recorder_.pedals();
  for (uint8_t ch = 0; ch < 16; ++ch) {
    for (std::size_t p = 0; p < 3; ++p) {
      if (pedals[ch][p] != 0) e->event_on(0, ch, pedal_event(p, pedals[ch][p]));
    }
  }
  for (const auto& [ch, db] : levels_) e->event_on(0, ch, EventKind::Level(db));
  // This is pushed before the new engine, so the entry lands at the old current engine's index.
  retiring_.push_back({rendered_ + two + four, four});
  engines_.push_back(std::move(e));
  // With three or more engines ringing out, all but the two newest are cut short. Each keeps its
  // present gain share, remaining/fade capped at 1, and falls silent within share × 0.25 s; the
  // fade becomes 0.25 s so the gain does not jump. At 48000 Hz, remaining 96000 and fade 192000
  // give share 0.5 and g 6000, with gain still 0.5 now. An end only ever moves earlier.
  if (retiring_.size() >= 3) {
    for (std::size_t i = 0; i + 2 < retiring_.size(); ++i) {
      Retiring& r = retiring_[i];
      const uint64_t remaining = r.end > rendered_ ? r.end - rendered_ : 0;
      const double share = std::min(
          static_cast<double>(remaining) / static_cast<double>(std::max<uint64_t>(r.fade, 1)), 1.0);
      const uint64_t g = verra::sat_cast<uint64_t>(share * static_cast<double>(quarter));
      if (rendered_ + g < r.end) {
        r.end = rendered_ + g;
        r.fade = quarter;
      }
    }
  }
}

void Renderer::panic() {
  // Every engine, ringing-out ones included, gets a note-off for each key in range and all three
  // pedals released on all 16 channels, at offset 0, and then forget_announced().
  for (auto& e : engines_) {
    for (uint8_t ch = 0; ch < 16; ++ch) {
      for (uint8_t key = fretverra_core::midi::KEY_LOW; key <= fretverra_core::midi::KEY_HIGH;
           ++key) {
        e->event_on(0, ch, EventKind::NoteOff(key));
      }
      e->event_on(0, ch, EventKind::Sustain(0));
      e->event_on(0, ch, EventKind::Sostenuto(0));
      e->event_on(0, ch, EventKind::Soft(0));
    }
    e->forget_announced();
  }
  // Pedal values, pending events, the key display (via KEY_RESET) and held keys are cleared. The
  // recorder state and levels_ are left as they are, so a running take continues.
  recorder_.pedals_ = {};
  heap_.clear();
  keys_->send({rendered_, KEY_RESET, 0});
  for (auto& keys : recorder_.held_) keys.reset();
}

void Renderer::schedule(uint64_t time, uint8_t channel, EventKind event) {
  // Once MAX_PENDING events wait, new ones are dropped without notice. A note-on is announced to
  // the current engine when queued, ahead of its frame, and the increasing sequence_ keeps equal
  // times in arrival order.
  if (heap_.size() >= MAX_PENDING) return;
  if (note_on(event)) current().prefetch_on(channel, event.key(), event.velocity());
  heap_.push_back({event, time, sequence_++, channel});
  std::push_heap(heap_.begin(), heap_.end(), later);
}

void Renderer::place(const Scheduled& s, uint64_t start) {
  const EventKind e = s.event;
  // The channel is masked to 0..15 so it can index the 16-entry arrays.
  const uint8_t ch = s.channel & 15;
  // A late event is counted and placed at offset 0; `at`, the frame reported to the key display
  // and the take, is never earlier than the block's first frame.
  if (s.time < start) stats_->late_events.fetch_add(1, std::memory_order_relaxed);
  const std::size_t offset = s.time < start ? 0 : static_cast<std::size_t>(s.time - start);
  const uint64_t at = std::max(s.time, start);
  const Tag tag = e.tag();
  const std::size_t pedal = pedal_index(tag);

  // Key display and levels.
  if (e.is_note_off()) {
    keys_->send({at, e.key(), 0});
  } else if (pedal < 3 && e.value() == 0) {
    keys_->send({at, static_cast<uint8_t>(KEY_SUSTAIN + pedal), 0});
  } else if (tag == Tag::Level) {
    // A level replaces any earlier one on its channel and moves to the end, so levels_ keeps one
    // entry per channel in order of latest change, and new_engine() replays them in that order.
    const float db = e.level_db();
    auto it =
        std::find_if(levels_.begin(), levels_.end(), [ch](const auto& l) { return l.first == ch; });
    if (it != levels_.end()) levels_.erase(it);
    levels_.emplace_back(ch, db);
    stats_->channel_levels[ch].store(db);
  } else if (tag == Tag::NoteOn || pedal < 3) {
    // Note-ons and pressed pedals are shown only on a channel some layer hears; a note-on also
    // lights each of layers 0..3 that hears it.
    const Listening l = listening(current(), ch);
    if (l.shown) {
      if (pedal < 3) {
        keys_->send({at, static_cast<uint8_t>(KEY_SUSTAIN + pedal), e.value()});
      } else {
        keys_->send({at, e.key(), 1});
        for (uint8_t layer = 0; layer < 4; ++layer) {
          if (l.layers[layer]) keys_->send({at, static_cast<uint8_t>(KEY_LAYER + layer), 1});
        }
      }
    }
  }

  // Held keys, pedals and the take.
  bool recordable = false;
  if (note_on(e)) {
    // Held keys are tracked whether or not a take runs. The first note-on while armed starts the
    // take before the send below, so this note is recorded.
    recorder_.held_[ch].set(e.key() & 127);
    recordable = true;
    if (stats_->recorder_state.load(std::memory_order_relaxed) == RECORDER_ARMED) {
      recorder_.start_take(*stats_, start);
    }
  } else if (e.is_note_off()) {
    // A note-off enters the take only if its key was held, so releases without a matching note-on
    // are left out.
    recordable = recorder_.held_[ch].test(e.key() & 127);
    recorder_.held_[ch].reset(e.key() & 127);
  } else if (pedal < 3) {
    recorder_.pedals_[ch][pedal] = e.value();
    recordable = true;
  }
  if (recordable && stats_->recorder_state.load(std::memory_order_relaxed) == RECORDER_RECORDING) {
    recorder_.send_event(at, ch, e);
  }

  // A new note goes to the current engine only; everything else, releases included, to every
  // engine alive, so that retiring engines let go of their notes too.
  if (note_on(e) || tag == Tag::NoteArt || tag == Tag::Strum) {
    // NoteArt and Strum take the same route as note-ons.
    current().event_on(offset, ch, e);
  } else {
    for (auto& engine : engines_) engine->event_on(offset, ch, e);
  }
}

void Renderer::mix_engines(std::size_t frames, uint64_t start, uint64_t end, StageTimes& sums) {
  const bool measuring = fretverra_core::stream::MEASURING.load(std::memory_order_relaxed);
  // Each engine renders into this shared scratch, which is added to the mix before the next engine
  // reuses it. In piece mode the spans are cut to `frames`; otherwise the engine always gets a
  // full BLOCK.
  const std::span<float> el(engine_left_.data(), piece_mode_ ? frames : BLOCK);
  const std::span<float> er(engine_right_.data(), piece_mode_ ? frames : BLOCK);
  for (std::size_t i = 0; i < engines_.size(); ++i) {
    Engine& e = *engines_[i];
    if (piece_mode_) {
      e.process_piece(el, er);
    } else {
      e.process(el, er);
    }
    if (measuring) sums.combine(e.last_piece());
    float g0 = 1.0f, g1 = 1.0f;
    // The current engine has no retiring entry and plays at gain 1. A retiring one ramps linearly
    // from g0 at the block's start to g1 at its end, each min((end − t)/fade, 1); e.g. end = start
    // + 2000 with fade 4000 over 1024 frames gives g0 0.5 and g1 976/4000 = 0.244.
    if (i < retiring_.size()) {
      const double fade = static_cast<double>(std::max<uint64_t>(retiring_[i].fade, 1));
      const uint64_t e_end = retiring_[i].end;
      g0 = static_cast<float>(
          std::min(static_cast<double>(e_end > start ? e_end - start : 0) / fade, 1.0));
      g1 = static_cast<float>(
          std::min(static_cast<double>(e_end > end ? e_end - end : 0) / fade, 1.0));
    }
    const float step = (g1 - g0) / static_cast<float>(frames);
    // Engine 0 overwrites the mix, so the mix is never cleared first; engines_ always holds at
    // least the current engine.
    if (i == 0) {
      // The first engine writes the mix (an engine at gain 1 keeps its exact samples).
      if (g0 == 1.0f && g1 == 1.0f) {
        std::copy_n(engine_left_.begin(), frames, mix_left_.begin());
        std::copy_n(engine_right_.begin(), frames, mix_right_.begin());
      } else {
        for (std::size_t j = 0; j < frames; ++j) {
          const float g = g0 + step * static_cast<float>(j);
          mix_left_[j] = engine_left_[j] * g;
          mix_right_[j] = engine_right_[j] * g;
        }
      }
    } else {
      for (std::size_t j = 0; j < frames; ++j) {
        const float g = g0 + step * static_cast<float>(j);
        mix_left_[j] += engine_left_[j] * g;
        mix_right_[j] += engine_right_[j] * g;
      }
    }
  }
}

void Renderer::retire(uint64_t start) {
  for (std::size_t i = 0; i < retiring_.size();) {
    // Only indices below retiring_.size() are checked, so the current engine is never removed. An
    // engine leaves when it reports idle or when its fade ended by this block's start. Its part
    // timings are merged before it is destroyed, and both vectors are erased together to stay
    // paired.
    if (engines_[i]->idle() || retiring_[i].end <= start) {
      interval_.parts.combine(engines_[i]->take_parts());
      engines_.erase(engines_.begin() + static_cast<std::ptrdiff_t>(i));
      retiring_.erase(retiring_.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
}

void Renderer::render(std::size_t frames) {
  VERRA_ASSERT(frames <= BLOCK && (piece_mode_ || frames == BLOCK));
  const uint64_t start = rendered_;
  const uint64_t end = start + frames;
  if (frames == 0) return;

  // 1. Events due in this block.
  while (!heap_.empty() && heap_.front().time < end) {
    std::pop_heap(heap_.begin(), heap_.end(), later);
    const Scheduled s = heap_.back();
    heap_.pop_back();
    place(s, start);
  }

  // 2-4. The engines, then those that have rung out leave.
  const Clock::time_point before = Clock::now();
  StageTimes sums;
  mix_engines(frames, start, end, sums);
  retire(start);

  // 5. Gain and limiter.
  const float target = output_gain(stats_->volume.load());
  const std::span<float> left(mix_left_.data(), frames);
  const std::span<float> right(mix_right_.data(), frames);
  float smallest = 1.0f;
  // The limiter gets both the previous and the new gain, and its return value is taken as the
  // smallest gain. Without a limiter, the gain ramps from gain_ to target across the block, so a
  // volume change never steps.
  if (limiter) {
    const Clock::time_point lim = Clock::now();
    smallest = limiter->run(left, right, gain_, target);
    if (fretverra_core::stream::MEASURING.load(std::memory_order_relaxed)) {
      interval_.limiter_ns += static_cast<uint64_t>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - lim).count());
    }
  } else if (gain_ != 1.0f || target != 1.0f) {
    const float step = (target - gain_) / static_cast<float>(frames);
    for (std::size_t j = 0; j < frames; ++j) {
      const float g = gain_ + step * static_cast<float>(j);
      left[j] *= g;
      right[j] *= g;
    }
  }
  gain_ = target;
  // Reduction in dB from the smallest gain, floored at 1e-6 so it never exceeds 120 dB; a smallest
  // gain of 0.5 reports about 6.02 dB, and with no limiter it stays 0.
  const double reduction =
      std::fmax(-verra::gain_to_db(std::fmax(static_cast<double>(smallest), 1e-6)), 0.0);
  interval_.limiter_db = std::fmax(interval_.limiter_db, static_cast<float>(reduction));
  stats_->limiter_window.raise(static_cast<float>(reduction));
  stats_->limiter_osc.raise(static_cast<float>(reduction));

  // 6. The take gets the block as it leaves.
  recorder_.block(*stats_, left, right);

  // 7. What the block cost.
  const auto took = Clock::now() - before;
  render_time_ += std::chrono::duration_cast<std::chrono::nanoseconds>(took);
  // Cost is the time spent over the block's audio duration: 2 ms for 1024 frames at 48000 Hz (21.3
  // ms) gives about 0.094. The costliest block of the interval keeps its stage times.
  const double cost =
      std::chrono::duration<double>(took).count() * rate_ / static_cast<double>(frames);
  if (cost > interval_.busiest_fraction) {
    interval_.busiest_fraction = cost;
    interval_.busiest_piece = sums;
    interval_.busiest_frames = frames;
  }

  // 8. Peaks.
  float peak_l = 0.0f, peak_r = 0.0f;
  for (std::size_t j = 0; j < frames; ++j) {
    // (Comparisons, not fmax: a NaN never raises the peak either way.)
    const float a = std::fabs(left[j]);
    const float b = std::fabs(right[j]);
    peak_l = a > peak_l ? a : peak_l;
    peak_r = b > peak_r ? b : peak_r;
  }
  stats_->peak_left.raise(peak_l);
  stats_->peak_right.raise(peak_r);
}

void Renderer::done(std::size_t frames) {
  // This is the only place rendered_ advances, so done() must follow each render() with the same
  // frame count.
  rendered_ += frames;
  stats_->frames_rendered.store(rendered_, std::memory_order_relaxed);
  interval_frames_ += frames;
  // Started is set once more than 2047 frames, two full blocks, have been rendered.
  if (rendered_ > 2047) stats_->started.store(true, std::memory_order_relaxed);
  uint64_t voices = 0;
  for (auto& e : engines_) voices += e->active_voices();
  stats_->voices.store(voices, std::memory_order_relaxed);
  // All engines but the current one count as retiring.
  stats_->retiring_engines.store(engines_.size() - 1, std::memory_order_relaxed);

  const Clock::time_point now = Clock::now();
  // The rest runs once at least a second has passed. Load is spent time over audio time in
  // thousandths: 0.25 s spent on 1 s of audio gives 250, and the 1e-9 floor avoids dividing by
  // zero.
  if (now - interval_start_ < std::chrono::seconds(1)) return;
  const double audio = static_cast<double>(interval_frames_) / rate_;
  const double spent = std::chrono::duration<double>(render_time_).count();
  const uint64_t load = verra::sat_cast<uint64_t>(spent / std::fmax(audio, 1e-9) * 1000.0);
  stats_->load.store(load, std::memory_order_relaxed);
  const bool measuring = fretverra_core::stream::MEASURING.load(std::memory_order_relaxed);
  // Part timings are gathered only while measuring; otherwise they are cleared.
  if (measuring) {
    for (auto& e : engines_) interval_.parts.combine(e->take_parts());
  } else {
    interval_.parts = {};
  }
  interval_.parts_measured = measuring;
  interval_.audio_seconds = audio;
  interval_.load = load;
  interval_.engines = engines_.size();
  {
    // With try_to_lock, if a reader holds the lock, this interval's measurement is dropped rather
    // than the sound thread waiting.
    std::unique_lock<std::mutex> slot(stats_->measurement_lock, std::try_to_lock);
    if (slot.owns_lock()) stats_->measurement = interval_;
  }
  interval_ = Measurement{};
  render_time_ = std::chrono::nanoseconds{0};
  interval_frames_ = 0;
  interval_start_ = now;
}

}  // namespace fretverra::player
