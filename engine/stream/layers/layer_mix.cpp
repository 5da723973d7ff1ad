/*
 * Mixes up to SLOTS engine layers into one stereo engine. Each layer listens to a mask of MIDI
 * channels and has its own octave shift, level and delay. Incoming events are stored as
 * per-channel state, shifted, and then either given to each listening engine or queued by absolute
 * frame. Replaced or moved engines keep ringing on a fading gain until they go quiet. Each run
 * delivers due events, routes layers to their halls, gathers one send per engine, renders the
 * sends, and mixes them into the outputs or into hall inputs that are summed and run afterwards.
 * Halls sit in an index-stable list whose empty entries are reused, so layers and ringing engines
 * refer to them by index.
 */
#include "engine/stream/layers/layer_mix.h"
#include "base/db.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "base/convert.h"
#include "base/fpmode.h"
#include "base/result.h"
#include "base/sort_in_place.h"

namespace fretverra_core::stream::layers {

using midi::EventKind;
using midi::Tag;

namespace {

// The newest of the mask's channels by `stamp_of` (the lowest channel first, each higher one
// taking over on an equal or greater stamp); none when that stamp is 0.
template <typename StampOf>
std::optional<std::size_t> newest(uint16_t mask, StampOf stamp_of) {
  // taken stays empty until the first masked channel is seen. The >= lets a higher channel win a
  // tie, so mask 0b101 with stamps 5 and 5 gives channel 2.
  std::optional<std::size_t> taken;
  uint64_t stamp = 0;
  for (std::size_t c = 0; c < CHANNELS; ++c) {
    if ((mask >> c & 1u) == 0) continue;
    if (!taken || stamp_of(c) >= stamp) {
      taken = c;
      stamp = stamp_of(c);
    }
  }
  // A stamp of 0 counts as never set, so the result is none both for an empty mask and when the
  // winning channel's stamp is 0.
  if (!taken || stamp == 0) return std::nullopt;
  return taken;
}

bool listens(uint16_t channels, std::size_t c) { return (channels >> c & 1u) != 0; }

// A note-on with velocity 0 is not a start, so it reaches ringing engines like a note-off and
// survives erase_note_ons.
bool starts_note(EventKind e) { return e.tag() == Tag::NoteOn && e.velocity() > 0; }

// Indices 0, 1 and 2 follow the order in which event_on fills the per-channel pedal array:
// sustain, sostenuto, soft.
EventKind pedal_event(std::size_t pedal, uint8_t value) {
  switch (pedal) {
    case 0: return EventKind::Sustain(value);
    case 1: return EventKind::Sostenuto(value);
    default: return EventKind::Soft(value);
  }
}

EventKind with_byte1(EventKind e, uint8_t v) {
  e.bytes[1] = v;
  return e;
}

uint64_t frames(double v) { return verra::sat_cast<uint64_t>(v); }

// Gain of frame i of a linear ramp from a (first frame) towards b (the frame after the last).
inline float ramp(float a, float b, std::size_t i, std::size_t n) {
  // The ramp never reaches b within a call: a=0, b=1, n=4 gives 0, 0.25, 0.5 and 0.75. The next
  // call starts at b, so consecutive calls join without a step.
  return a + (b - a) * (static_cast<float>(i) / static_cast<float>(n));
}

void add_ramped(float* out, const float* in, float g0, float g1, std::size_t n) {
  // Equal ends skip the per-frame division.
  if (g0 == g1) {
    for (std::size_t i = 0; i < n; ++i) out[i] += in[i] * g0;
  } else {
    for (std::size_t i = 0; i < n; ++i) out[i] += in[i] * ramp(g0, g1, i, n);
  }
}

// Only pending note starts are dropped; delayed note-offs and pedal changes stay queued, so the
// engine still releases what it started.
void erase_note_ons(DelayQueue& queue) {
  std::erase_if(queue, [](const Delayed& d) { return starts_note(d.kind); });
}

}  // namespace

// Events without a key pass unchanged. A shifted key outside KEY_LOW..KEY_HIGH becomes Dropped,
// which give and the prefetch calls skip. The copy has byte 3 of a note-on, or bytes 2 and 3 of a
// note-off, zeroed.
EventKind LayerSettings::shifted(int8_t octave, EventKind event) {
  if (!event.keyed()) return event;
  // The sum is worked in int, so a negative octave gives a plain negative result: octave -1 on key
  // 60 gives 48.
  const int k = int(octave) * 12 + int(event.key());
  if (k < midi::KEY_LOW || k > midi::KEY_HIGH) return EventKind::Dropped();
  EventKind out = event;
  out.bytes[1] = static_cast<uint8_t>(k);
  if (event.tag() == Tag::NoteOn) {
    out.bytes[3] = 0;
  } else if (event.tag() == Tag::NoteOff) {
    out.bytes[2] = 0;
    out.bytes[3] = 0;
  }
  return out;
}

// The gain of the newest Level event among the mask's channels, or 1 when none of them has had
// one.
float band_level(const std::array<ChannelLevel, CHANNELS>& levels, uint16_t mask) {
  const auto c = newest(mask, [&](std::size_t ch) { return levels[ch].stamp; });
  return c ? levels[*c].gain : 1.0f;
}

// A note-on with velocity 0 clears its key like a note-off. Sustain and sostenuto count as down
// above 63, and the soft pedal is not tracked.
void Held::apply(EventKind e) {
  switch (e.tag()) {
    case Tag::NoteOn: keys.set(e.key() & 127, e.velocity() > 0); break;
    case Tag::NoteOff: keys.reset(e.key() & 127); break;
    case Tag::Sustain: sustain = e.value() > 63; break;
    case Tag::Sostenuto: sostenuto = e.value() > 63; break;
    default: break;
  }
}

// Sends a call can have without growing its lists: every slot and as many ringing engines.
constexpr std::size_t kMostSends = 2 * SLOTS;

// The scratch buffers hold BLOCK frames per channel, one pair for each possible send.
LayerMix::LayerMix(double rate) : rate_(rate) {
  // The work lists are built whole now, so that calls hand out work without allocating.
  scratch_.reserve(kMostSends);
  while (scratch_.size() < kMostSends)
    scratch_.push_back({std::vector<float>(BLOCK, 0.0f), std::vector<float>(BLOCK, 0.0f)});
  sends_.reserve(kMostSends);
  jobs_.reserve(kMostSends);
  senders_.reserve(kMostSends);
  needed_.reserve(kMostSends);
  halls_.reserve(kMostSends);
  due_.reserve(256);
  order_.reserve(kMostSends);
}
LayerMix::~LayerMix() = default;

// Null for an out-of-range or empty slot.
const Layer* LayerMix::layer(std::size_t slot) const {
  return slot < SLOTS && slots_[slot] ? &*slots_[slot] : nullptr;
}

// The channel band's newest level times the layer's own level in dB. gather_sends ramps toward
// this value each call, so a change to either takes effect without a step.
float LayerMix::level_gain(const LayerSettings& s) const {
  return band_level(levels_, s.channels) *
         static_cast<float>(verra::db_to_gain(static_cast<double>(s.level_db)));
}

// Zero, negative and NaN delays give 0, and longer ones are held to 250 ms. At a rate of 48000, 10
// ms gives 480 frames and 400 ms gives 12000.
uint64_t LayerMix::delay_frames(const LayerSettings& s) const {
  const double ms = s.delay_ms;
  if (!(ms > 0.0)) return 0;
  return frames(verra::round_half_away(std::min(ms, 250.0) * 0.001 * rate_));
}

// Stops the program for an index past the list or for a hall already dropped. gather_sends calls
// it to check every index a send names.
Hall& LayerMix::hall_at(std::size_t index) {
  if (index >= halls_.size() || !halls_[index]) {
    verra::invariant_failed("a layer's room", __FILE__, __LINE__);
  }
  return *halls_[index];
}

// Fills the first empty entry before growing the list. Because drop_finished empties entries
// rather than erasing them, indices held elsewhere stay valid.
std::size_t LayerMix::add_hall(Hall hall) {
  for (std::size_t i = 0; i < halls_.size(); ++i) {
    if (!halls_[i]) {
      halls_[i] = std::move(hall);
      return i;
    }
  }
  halls_.push_back(std::move(hall));
  return halls_.size() - 1;
}

// ---- editing ----

void LayerMix::as_they_stand(Engine& engine, Held& held, uint16_t mask) {
  for (std::size_t p = 0; p < 3; ++p) {
    const auto c = newest(mask, [&](std::size_t ch) { return pedals_[ch][p].stamp; });
    if (c && pedals_[*c][p].value != 0) {
      const EventKind e = pedal_event(p, pedals_[*c][p].value);
      engine.event(0, e);
      held.apply(e);
    }
  }
  if (const auto c = newest(mask, [&](std::size_t ch) { return keys_mode_[ch].stamp; })) {
    engine.event(0, with_byte1(EventKind::Keys(false), keys_mode_[*c].value));
  }
  if (const auto c = newest(mask, [&](std::size_t ch) { return lead_style_[ch].stamp; })) {
    engine.event(0, EventKind::LeadStyle(lead_style_[*c].value));
  }
}

// Sends a note-off for every key and lifts all three pedals at offset 0, then drops the queued
// delayed events. Nothing started earlier can then sound or arrive later.
void LayerMix::release_all(Engine& engine, Held& held, DelayQueue& queue) {
  for (unsigned k = midi::KEY_LOW; k <= midi::KEY_HIGH; ++k) {
    engine.event(0, EventKind::NoteOff(static_cast<uint8_t>(k)));
  }
  engine.event(0, EventKind::Sustain(0));
  engine.event(0, EventKind::Sostenuto(0));
  engine.event(0, EventKind::Soft(0));
  held.clear();
  queue.clear();
}

// The old engine of the slot moves to the ringing list with only its pending note starts dropped,
// so its held notes and tail fade out under the new one.
void LayerMix::set(std::size_t slot, std::unique_ptr<Engine> engine, LayerSettings settings) {
  if (slot >= SLOTS) verra::invariant_failed("a layer slot above 4", __FILE__, __LINE__);
  VERRA_ASSERT(engine != nullptr);
  // A mix already asked for pieces passes that notice to the new engine before it renders.
  if (in_pieces_) (void)engine->pieces();

  // Mute and the previous own hall carry over from the engine being replaced.
  bool muted = false;
  std::optional<std::size_t> old_own;
  if (slots_[slot]) {
    muted = slots_[slot]->muted;
    old_own = slots_[slot]->own_hall;
  }
  retire(slot, false);

  Layer layer;
  // Once the engine has handed over its room, the mix runs that room as a hall and applies the
  // engine's output gain after it.
  if (std::optional<RoomHandover> handover = engine->take_room()) {
    // Reuse needs the old hall to be still present with a byte-equal room key; in that case the
    // handed-over room is discarded when handover goes out of scope.
    if (old_own && *old_own < halls_.size() && halls_[*old_own] &&
        halls_[*old_own]->room_key == handover->room_key) {
      layer.own_hall = old_own;  // the room tail rings on under the new engine
    } else {
      Hall hall;
      hall.room_key = std::move(handover->room_key);
      hall.in_left.assign(BLOCK, 0.0f);
      hall.in_right.assign(BLOCK, 0.0f);
      hall.room = std::move(handover->room);
      hall.out_gain = handover->out_gain;
      layer.own_hall = add_hall(std::move(hall));
    }
    layer.out_gain = handover->out_gain;
  }
  // State is replayed before the engine is stored. The gain starts at its target (0 when muted),
  // so the first call has no ramp.
  as_they_stand(*engine, layer.held, settings.channels);
  layer.gain = muted ? 0.0f : level_gain(settings);
  layer.engine = std::move(engine);
  layer.settings = settings;
  layer.muted = muted;
  // Reserving kDelayRoom lets give queue that many delayed events without growing the vector.
  layer.queue.reserve(kDelayRoom);
  slots_[slot] = std::move(layer);
}

// hush releases everything at once, as when move_layer overwrites a slot. Otherwise only pending
// note starts are dropped and held notes keep sounding.
void LayerMix::retire(std::size_t slot, bool hush) {
  if (slot >= SLOTS) verra::invariant_failed("a layer slot above 4", __FILE__, __LINE__);
  if (!slots_[slot]) return;
  Layer layer = std::move(*slots_[slot]);
  slots_[slot].reset();

  if (hush) {
    release_all(*layer.engine, layer.held, layer.queue);
  } else {
    erase_note_ons(layer.queue);
  }

  // The ringing engine keeps the hall it was sending into. life is 60 s, after which its held keys
  // are cleared. remaining starts at 6 s and counts down only while nothing is held or queued.
  // fade is 4 s, so the gain stays full for 2 s and then falls linearly to 0.
  Ringing r;
  r.hall = layer.routed_hall ? layer.routed_hall : layer.own_hall;
  r.queue = std::move(layer.queue);
  r.held = layer.held;
  r.engine = std::move(layer.engine);
  r.life = frames(rate_ * 60.0);
  r.slot = slot;
  r.remaining = frames(rate_ * 2.0) + frames(rate_ * 4.0);
  r.fade = std::max<uint64_t>(frames(rate_ * 4.0), 1);
  r.out_gain = layer.out_gain;
  r.settings = layer.settings;
  // For a muted layer, gain holds the level it would have, and factor holds the fraction actually
  // sent: 0 once gather_sends has ramped the layer down. The 1e-9 floor avoids dividing by a zero
  // level; unmuting later ramps factor to 1.
  if (layer.muted) {
    const float would = level_gain(layer.settings);
    r.gain = would;
    r.factor = layer.gain / std::max(would, 1e-9f);
  } else {
    r.gain = layer.gain;
    r.factor = 1.0f;
  }
  r.muted = layer.muted;
  ringing_.push_back(std::move(r));
  hasten();
}

// Keeps at most three ringing engines on their normal fade.
void LayerMix::hasten() {
  if (ringing_.size() <= 3) return;
  // Those holding nothing go first; all but the last three in that order fade quickly.
  order_.clear();
  for (std::size_t i = 0; i < ringing_.size(); ++i) {
    if (!ringing_[i].held.any()) order_.push_back(i);
  }
  for (std::size_t i = 0; i < ringing_.size(); ++i) {
    if (ringing_[i].held.any()) order_.push_back(i);
  }
  // quick is 0.25 s, and ratio is the fade level reached now. The time left is cut to ratio*quick
  // and the gain is scaled by ratio, so the level carries on unchanged. At rate 48000 with
  // remaining 96000 and fade 192000, ratio is 0.5, now is 6000 and the gain halves, so the first
  // frame is still at 0.5 of the old gain.
  const uint64_t quick = frames(rate_ * 0.25);
  for (std::size_t j = 0; j + 3 < order_.size(); ++j) {
    Ringing& r = ringing_[order_[j]];
    const double ratio = std::min(
        static_cast<double>(r.remaining) / static_cast<double>(std::max<uint64_t>(r.fade, 1)), 1.0);
    const uint64_t now = frames(ratio * static_cast<double>(quick));
    // An engine already closer to silence than the quick fade keeps its own fade.
    if (now < r.remaining) {
      r.gain *= static_cast<float>(ratio);
      r.remaining = now;
      r.fade = std::max<uint64_t>(now, 1);
    }
  }
}

// A change of channels or octave releases all notes and replays state for the new channels,
// because later note-offs would no longer reach the keys the engine holds. Level and delay changes
// simply take effect. A missing slot is ignored.
void LayerMix::mix(std::size_t slot, LayerSettings settings) {
  if (slot >= SLOTS || !slots_[slot]) return;
  Layer& layer = *slots_[slot];
  if (settings.channels != layer.settings.channels || settings.octave != layer.settings.octave) {
    release_all(*layer.engine, layer.held, layer.queue);
    as_they_stand(*layer.engine, layer.held, settings.channels);
  }
  layer.settings = settings;
}

// The target's engine is hushed and retired first; the moved layer keeps its settings, halls and
// queue.
void LayerMix::move_layer(std::size_t from, std::size_t to) {
  if (from >= SLOTS || to >= SLOTS || from == to || !slots_[from]) return;
  retire(to, true);
  slots_[to] = std::move(slots_[from]);
  slots_[from].reset();
}

// Ringing engines that came from this slot follow its mute, and gather_sends ramps the change over
// one call.
void LayerMix::set_muted(std::size_t slot, bool muted) {
  if (slot >= SLOTS) return;
  if (slots_[slot]) slots_[slot]->muted = muted;
  for (Ringing& r : ringing_) {
    if (r.slot == slot) r.muted = muted;
  }
}

// ---- events ----

void LayerMix::give(DelayQueue& queue, Held& held, Engine& engine, const LayerSettings& s,
                    std::size_t offset, EventKind e) {
  // held is updated when the event is given, before any delay, so it records what the engine will
  // receive.
  const EventKind shifted = LayerSettings::shifted(s.octave, e);
  if (shifted.tag() == Tag::Dropped) return;
  held.apply(shifted);
  const uint64_t delay = delay_frames(s);
  // A non-empty queue forces queuing even without a delay, so a direct event never overtakes
  // earlier delayed ones. Queued frames are absolute, counted from clock_, which is the start of
  // the next call.
  if (delay == 0 && queue.empty()) {
    engine.event(offset, shifted);
  } else {
    queue.push_back({clock_ + offset + delay, shifted});
  }
}

// Pedal, keys-mode and lead-style changes are stored per channel under one increasing stamp, for
// later replay, and are then forwarded. Level only sets the channel's gain under its own stamp and
// is never forwarded, since level_gain applies it.
void LayerMix::event_on(std::size_t offset, uint8_t channel, EventKind kind) {
  const std::size_t c = channel & 15u;
  switch (kind.tag()) {
    case Tag::Sustain:
    case Tag::Sostenuto:
    case Tag::Soft:
      // The pedal index is the tag's distance from Sustain, matching pedal_event's order.
      pedals_[c][static_cast<std::size_t>(kind.tag()) - static_cast<std::size_t>(Tag::Sustain)] = {
          kind.value(), ++state_stamp_};
      break;
    case Tag::Keys: keys_mode_[c] = {kind.bytes[1], ++state_stamp_}; break;
    case Tag::LeadStyle: lead_style_[c] = {kind.bytes[1], ++state_stamp_}; break;
    case Tag::Level:
      levels_[c] = {static_cast<float>(verra::db_to_gain(static_cast<double>(kind.level_db()))),
                    ++level_stamp_};
      return;
    default: break;
  }
  // Offsets past the block land on its last frame, delayed or not.
  offset = clamp_offset(offset);
  for (auto& slot : slots_) {
    if (slot && listens(slot->settings.channels, c)) {
      give(slot->queue, slot->held, *slot->engine, slot->settings, offset, kind);
    }
  }
  // Ringing engines get no new note starts, but they still get note-offs and pedal changes on
  // their channels, so their held notes can end.
  if (starts_note(kind)) return;
  for (Ringing& r : ringing_) {
    if (listens(r.settings.channels, c)) give(r.queue, r.held, *r.engine, r.settings, offset, kind);
  }
}

// Unlike prefetch_on, this reaches every layer whatever its channels; keys shifted out of range
// are not announced.
void LayerMix::prefetch(uint8_t key, uint8_t velocity) {
  for (auto& slot : slots_) {
    if (!slot) continue;
    const EventKind e =
        LayerSettings::shifted(slot->settings.octave, EventKind::NoteOn(key, velocity));
    if (e.tag() != Tag::Dropped) slot->engine->prefetch(e.key(), velocity);
  }
}

void LayerMix::prefetch_on(uint8_t channel, uint8_t key, uint8_t velocity) {
  const std::size_t c = channel & 15u;
  for (auto& slot : slots_) {
    if (!slot || !listens(slot->settings.channels, c)) continue;
    const EventKind e =
        LayerSettings::shifted(slot->settings.octave, EventKind::NoteOn(key, velocity));
    if (e.tag() != Tag::Dropped) slot->engine->prefetch(e.key(), velocity);
  }
}

// Clears the queued note starts of live layers only; ringing engines never receive new starts.
void LayerMix::forget_announced() {
  for (auto& slot : slots_) {
    if (!slot) continue;
    erase_note_ons(slot->queue);
    slot->engine->forget_announced();
  }
}

// ---- rendering ----

void LayerMix::process(std::span<float> left, std::span<float> right) {
  check_buffers(left, right, BLOCK);
  run(left, right, BLOCK);
}

// A zero-frame piece returns before run, so no queued event is delivered and clock_ does not move.
void LayerMix::process_piece(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), BLOCK);
  check_buffers(left, right, n);
  if (n == 0) return;
  run(left, right, n);
}

// Takes the events due before clock_ + n. With clock_ 2048 and n 1024, an event at frame 2100 goes
// at offset 52 and one at 3072 waits; frames already past land at offset 0.
void LayerMix::deliver(DelayQueue& queue, Engine& engine, std::size_t n) {
  if (queue.empty()) return;
  const uint64_t end = clock_ + n;
  due_.clear();
  for (auto it = queue.begin(); it != queue.end();) {
    if (it->frame < end) {
      due_.push_back(*it);
      it = queue.erase(it);
    } else {
      ++it;
    }
  }
  // In frame order, equal frames as they came (a stable sort that allocates nothing).
  verra::sort_in_place(due_.begin(), due_.end(),
                         [](const Delayed& a, const Delayed& b) { return a.frame < b.frame; });
  for (const Delayed& d : due_) {
    engine.event(d.frame > clock_ ? static_cast<std::size_t>(d.frame - clock_) : 0, d.kind);
  }
}

// A room is shared only when the named slot is in the mask and holds an engine with its own hall,
// and at least two masked slots have own halls. Masked layers then all send to that slot's hall;
// the others send to their own.
void LayerMix::route() {
  const SharedRoom sr = shared_room;
  bool sharing = false;
  if (sr.slot < SLOTS && (sr.mask >> sr.slot & 1u) != 0 && slots_[sr.slot] &&
      slots_[sr.slot]->own_hall) {
    std::size_t with_hall = 0;
    for (std::size_t s = 0; s < SLOTS; ++s) {
      if ((sr.mask >> s & 1u) != 0 && slots_[s] && slots_[s]->own_hall) ++with_hall;
    }
    sharing = with_hall >= 2;
  }
  // A change of target crossfades from the previous hall over 40 ms, and over at least one frame:
  // 1920 frames at 48000.
  const uint64_t fade = std::max<uint64_t>(1, frames(rate_ * 0.04));
  for (std::size_t s = 0; s < SLOTS; ++s) {
    if (!slots_[s]) continue;
    Layer& layer = *slots_[s];
    // A layer without its own room sends straight to the outputs.
    if (!layer.own_hall) {
      layer.routed_hall.reset();
      continue;
    }
    const std::size_t target =
        sharing && (sr.mask >> s & 1u) != 0 ? *slots_[sr.slot]->own_hall : *layer.own_hall;
    if (layer.routed_hall && *layer.routed_hall != target) {
      layer.crossfade = Crossfade{*layer.routed_hall, fade, fade};
    }
    layer.routed_hall = target;
  }
}

// The input comes at send_gain, and the hall applies its own out_gain after the room, so the input
// is first scaled by their ratio. A send at 0.5 into a hall with gain 2 is scaled by 0.25 and ends
// at 0.5. The room sees n frames when running in pieces and the whole BLOCK-long buffer otherwise.
void LayerMix::run_hall(Hall& hall, float* left, float* right, std::size_t n, float send_gain,
                        uint64_t& hall_ns) {
  if (send_gain != hall.out_gain) {
    const float k = send_gain / hall.out_gain;
    for (std::size_t i = 0; i < n; ++i) {
      left[i] *= k;
      right[i] *= k;
    }
  }
  if (hall.room) {
    const std::size_t len = in_pieces_ ? n : BLOCK;
    // Room time is measured only while statistics are wanted, and is added to the caller's
    // hall_ns.
    if (MEASURING.load(std::memory_order_relaxed)) {
      const auto t0 = std::chrono::steady_clock::now();
      hall.room->run(std::span<float>(left, len), std::span<float>(right, len), in_pieces_);
      hall_ns += static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                           std::chrono::steady_clock::now() - t0)
                                           .count());
    } else {
      hall.room->run(std::span<float>(left, len), std::span<float>(right, len), in_pieces_);
    }
  }
  const float g = hall.out_gain;
  for (std::size_t i = 0; i < n; ++i) {
    left[i] *= g;
    right[i] *= g;
  }
}

// The stages of a call, each called once from run() and folded into it.

// Delayed events due in this call.
[[gnu::always_inline]] inline void LayerMix::deliver_due(std::size_t n) {
  // Due events reach every engine before any of them renders. clock_ then advances to the next
  // call's start, which give uses as the base for new delays.
  for (auto& slot : slots_) {
    if (slot) deliver(slot->queue, *slot->engine, n);
  }
  for (Ringing& r : ringing_) deliver(r.queue, *r.engine, n);
  clock_ += n;
}

// One send per engine with its hall, crossfade and gain ramp, and the halls that must sum their
// senders (two or more, or a crossfade between two).
[[gnu::always_inline]] inline void LayerMix::gather_sends(std::size_t n) {
  // senders_ and needed_ are resized to the hall list on each call, since halls can be added
  // between calls.
  sends_.clear();
  senders_.assign(halls_.size(), 0);
  needed_.assign(halls_.size(), 0);
  for (auto& slot : slots_) {
    if (!slot) continue;
    Layer& layer = *slot;
    Send s;
    s.engine = layer.engine.get();
    s.hall = layer.routed_hall;
    s.out_gain = layer.out_gain;
    // A crossfade splits the send between the old and new hall: r0 is the old hall's share at the
    // call's start and r1 its share at the end. With length 1920 and n 1024, the shares run from 1
    // to 0.467, then next call from 0.467 to 0, and the crossfade ends.
    if (layer.crossfade) {
      Crossfade& x = *layer.crossfade;
      const uint64_t after = x.left > n ? x.left - n : 0;
      s.old_hall = x.from;
      s.r0 = static_cast<float>(static_cast<double>(x.left) / static_cast<double>(x.length));
      s.r1 = static_cast<float>(static_cast<double>(after) / static_cast<double>(x.length));
      x.left = after;
      if (after == 0) layer.crossfade.reset();
    }
    // The layer's gain ramps across this call from last call's value to the current level, or to 0
    // when muted.
    const float end = layer.muted ? 0.0f : level_gain(layer.settings);
    s.g0 = layer.gain;
    s.g1 = end;
    layer.gain = end;
    sends_.push_back(s);
  }
  for (Ringing& r : ringing_) {
    Send s;
    s.engine = r.engine.get();
    s.hall = r.hall;
    s.out_gain = r.out_gain;
    // When life runs out the held keys are forgotten, so they no longer hold back the fade.
    r.life = r.life > n ? r.life - n : 0;
    if (r.life == 0) r.held.clear();
    const uint64_t before = r.remaining;
    // The fade counts down only while nothing is held or queued. The gain is full until remaining
    // drops below fade, and is proportional to remaining/fade after that.
    if (!r.held.any() && r.queue.empty()) r.remaining = r.remaining > n ? r.remaining - n : 0;
    const float factor = r.muted ? 0.0f : 1.0f;
    const double fade = static_cast<double>(std::max<uint64_t>(r.fade, 1));
    s.g0 =
        r.gain * r.factor * static_cast<float>(std::min(static_cast<double>(before) / fade, 1.0));
    s.g1 = r.gain * factor *
           static_cast<float>(std::min(static_cast<double>(r.remaining) / fade, 1.0));
    r.factor = factor;
    sends_.push_back(s);
  }
  // hall_at checks each index before senders_ is indexed. A hall needs summing when it has two or
  // more senders or is either end of a crossfade.
  for (const Send& s : sends_) {
    if (s.hall) {
      (void)hall_at(*s.hall);
      ++senders_[*s.hall];
    }
    if (s.old_hall) {
      (void)hall_at(*s.old_hall);
      ++senders_[*s.old_hall];
      needed_[*s.old_hall] = 1;
      if (s.hall) needed_[*s.hall] = 1;
    }
  }
  for (std::size_t h = 0; h < halls_.size(); ++h) {
    if (senders_[h] >= 2) needed_[h] = 1;
  }
}

// Renders every engine: a lone engine at full gain whose hall needs no sum straight into the
// outputs (the result true), the others into their scratch buffers.
[[gnu::always_inline]] inline bool LayerMix::render_sends(float* left, float* right,
                                                          std::size_t n) {
  // The outputs start at zero because mix_sends and run_halls add into them.
  std::fill_n(left, n, 0.0f);
  std::fill_n(right, n, 0.0f);
  bool straight = false;
  // The straight path needs one send with no crossfade, a unity gain at both ends, and a hall that
  // is absent or runs alone. Nothing then needs adding, and that hall runs in place on the
  // outputs.
  if (sends_.size() == 1) {
    Send& s = sends_[0];
    straight = (!s.hall || !needed_[*s.hall]) && !s.old_hall && s.g0 == 1.0f && s.g1 == 1.0f;
  }
  if (straight) {
    sends_[0].left = left;
    sends_[0].right = right;
    Spreader::render_one({sends_[0].engine, left, right}, n, in_pieces_);
  } else if (!sends_.empty()) {
    // This grows only beyond kMostSends sends, which the constructor already provided.
    while (scratch_.size() < sends_.size()) {
      scratch_.push_back({std::vector<float>(BLOCK, 0.0f), std::vector<float>(BLOCK, 0.0f)});
    }
    jobs_.clear();
    for (std::size_t i = 0; i < sends_.size(); ++i) {
      sends_[i].left = scratch_[i][0].data();
      sends_[i].right = scratch_[i][1].data();
      jobs_.push_back({sends_[i].engine, sends_[i].left, sends_[i].right});
    }
    // With serial_ set the jobs render one by one on this thread; otherwise spreader_ gets them
    // all.
    if (serial_) {
      for (const Job& job : jobs_) Spreader::render_one(job, n, in_pieces_);
    } else {
      spreader_.render(jobs_, n, in_pieces_);
    }
  }
  return straight;
}

// Mixes the sends into the outputs and the halls' inputs; a hall with one sender runs here.
[[gnu::always_inline]] inline void LayerMix::mix_sends(float* left, float* right, std::size_t n,
                                                       bool straight, uint64_t& hall_ns) {
  // Summing halls have their inputs cleared first because every sender adds into them.
  for (std::size_t h = 0; h < halls_.size(); ++h) {
    if (needed_[h] && halls_[h]) {
      std::fill(halls_[h]->in_left.begin(), halls_[h]->in_left.end(), 0.0f);
      std::fill(halls_[h]->in_right.begin(), halls_[h]->in_right.end(), 0.0f);
    }
  }
  for (const Send& s : sends_) {
    // In the straight case the sole send is already in the outputs, and its hall runs in place
    // there.
    if (straight) {
      if (s.hall) run_hall(hall_at(*s.hall), left, right, n, s.out_gain, hall_ns);
      break;
    }
    if (!s.hall) {
      add_ramped(left, s.left, s.g0, s.g1, n);
      add_ramped(right, s.right, s.g0, s.g1, n);
      continue;
    }
    Hall& hall = hall_at(*s.hall);
    // A hall fed by this send alone runs on the send's own scratch buffer, with the layer gain
    // applied after the room.
    if (!needed_[*s.hall]) {
      run_hall(hall, s.left, s.right, n, s.out_gain, hall_ns);
      add_ramped(left, s.left, s.g0, s.g1, n);
      add_ramped(right, s.right, s.g0, s.g1, n);
      continue;
    }
    // ratio brings the send to the hall's output gain, the same scaling run_hall does for a single
    // sender.
    const float ratio = s.out_gain / hall.out_gain;
    if (!s.old_hall) {
      add_ramped(hall.in_left.data(), s.left, s.g0 * ratio, s.g1 * ratio, n);
      add_ramped(hall.in_right.data(), s.right, s.g0 * ratio, s.g1 * ratio, n);
      continue;
    }
    Hall& old = hall_at(*s.old_hall);
    const float old_ratio = s.out_gain / old.out_gain;
    // f falls from r0 to r1, moving the send from the old hall to the new one under the same gain
    // ramp.
    for (std::size_t i = 0; i < n; ++i) {
      const float g = ramp(s.g0, s.g1, i, n);
      const float f = ramp(s.r0, s.r1, i, n);
      const float to_new = g * ratio * (1.0f - f);
      const float to_old = g * old_ratio * f;
      hall.in_left[i] += s.left[i] * to_new;
      hall.in_right[i] += s.right[i] * to_new;
      old.in_left[i] += s.left[i] * to_old;
      old.in_right[i] += s.right[i] * to_old;
    }
  }
}

// The halls that sum their senders, and those still ringing with none.
[[gnu::always_inline]] inline void LayerMix::run_halls(float* left, float* right, std::size_t n,
                                                       uint64_t& hall_ns) {
  // Halls with no senders run on silence only while their room is busy, so their tails can finish.
  // Halls with one sender already ran in mix_sends.
  for (std::size_t h = 0; h < halls_.size(); ++h) {
    if (!halls_[h]) continue;
    Hall& hall = *halls_[h];
    if (senders_[h] == 0) {
      if (!hall.room || !hall.room->busy()) continue;
      std::fill(hall.in_left.begin(), hall.in_left.end(), 0.0f);
      std::fill(hall.in_right.begin(), hall.in_right.end(), 0.0f);
    } else if (!needed_[h]) {
      continue;
    }
    run_hall(hall, hall.in_left.data(), hall.in_right.data(), n, hall.out_gain, hall_ns);
    for (std::size_t i = 0; i < n; ++i) {
      left[i] += hall.in_left[i];
      right[i] += hall.in_right[i];
    }
  }
}

// The order matters. Events reach the engines before they render, and route sets routed halls and
// crossfades before gather_sends reads them. Summing halls run only after every send has been
// mixed in.
void LayerMix::run(std::span<float> left, std::span<float> right, std::size_t n) {
  verra::FlushGuard flush;
  deliver_due(n);
  route();
  gather_sends(n);
  const bool straight = render_sends(left.data(), right.data(), n);
  uint64_t hall_ns = 0;
  mix_sends(left.data(), right.data(), n, straight, hall_ns);
  run_halls(left.data(), right.data(), n, hall_ns);
  // last_hall_time_ holds this call's room time, while hall_time_ keeps adding up until
  // take_parts.
  last_hall_time_ = hall_ns;
  hall_time_ += hall_ns;
  drop_finished();
}

// A ringing engine is removed when its fade is over, or when it is idle with nothing queued.
void LayerMix::drop_finished() {
  std::erase_if(ringing_, [](Ringing& r) {
    return r.remaining == 0 || (r.engine->idle() && r.queue.empty());
  });
  // A hall is emptied, not erased, once no layer owns it, routes to it or crossfades from it, no
  // ringing engine sends to it, and its room is absent or quiet. add_hall may then reuse the
  // index.
  for (std::size_t h = 0; h < halls_.size(); ++h) {
    if (!halls_[h]) continue;
    bool owned = false;
    for (const auto& slot : slots_) {
      if (slot && (slot->own_hall == h || slot->routed_hall == h ||
                   (slot->crossfade && slot->crossfade->from == h))) {
        owned = true;
      }
    }
    for (const Ringing& r : ringing_) owned = owned || r.hall == h;
    if (!owned && (!halls_[h]->room || !halls_[h]->room->busy())) halls_[h].reset();
  }
}

// ---- state ----

bool LayerMix::pieces() {
  in_pieces_ = true;
  for (auto& slot : slots_) {
    if (slot && !slot->engine->pieces()) return false;
  }
  for (Ringing& r : ringing_) {
    if (!r.engine->pieces()) return false;
  }
  return true;
}

// Idle only when every engine is idle with an empty queue and no room is still busy.
bool LayerMix::idle() {
  for (auto& slot : slots_) {
    if (slot && (!slot->engine->idle() || !slot->queue.empty())) return false;
  }
  for (Ringing& r : ringing_) {
    if (!r.engine->idle() || !r.queue.empty()) return false;
  }
  for (const auto& hall : halls_) {
    if (hall && hall->room && hall->room->busy()) return false;
  }
  return true;
}

std::size_t LayerMix::active_voices() {
  std::size_t n = 0;
  for (auto& slot : slots_) {
    if (slot) n += slot->engine->active_voices();
  }
  for (Ringing& r : ringing_) n += r.engine->active_voices();
  return n;
}

// Only the live layers' engines are asked; ringing engines are not counted.
std::size_t LayerMix::notes_ahead() {
  std::size_t n = 0;
  for (auto& slot : slots_) {
    if (slot) n += slot->engine->notes_ahead();
  }
  return n;
}

// take picks take_parts, which zeroes each engine's record, or last_piece, which leaves it.
StageTimes LayerMix::records(bool take) {
  StageTimes t;
  auto record = [take](Engine& e) { return take ? e.take_parts() : e.last_piece(); };
  for (auto& slot : slots_) {
    if (slot) t.combine(record(*slot->engine));
  }
  for (Ringing& r : ringing_) t.combine(record(*r.engine));
  return t;
}

// Adds the room time since the last take and counts each busy room as a room tail; the room time
// is then zeroed.
StageTimes LayerMix::take_parts() {
  StageTimes t = records(true);
  t.room_ns += hall_time_;
  hall_time_ = 0;
  for (const auto& hall : halls_) {
    if (hall && hall->room && hall->room->busy()) ++t.room_tail;
  }
  return t;
}

StageTimes LayerMix::last_piece() {
  StageTimes t = records(false);
  t.room_ns += last_hall_time_;
  return t;
}

}  // namespace fretverra_core::stream::layers
