// The string engine's block loop: events applied at their frames, strikes and trill steps
// between them, voices rendered span by span, then body, amplifier, equaliser and room.
#include "engine/stream/strings/string_engine.h"
#include "base/db.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <numbers>

#include "base/fpmode.h"
#include "base/result.h"
#include "base/sort_in_place.h"
#include "dsp/room.h"

namespace fretverra_core::stream::strings {

namespace {

// DECAY_60DB / 0.05: a string let go within 50 ms.
constexpr double kQuickRelease = 138.14;

// Reads the steady clock in nanoseconds since its epoch. Only differences between two readings are
// used, by the stage timer's laps.
uint64_t clock_ns() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Counts the oscillators of every voice. The stage record keeps the larger of this count at the
// start and at the end of the block.
std::size_t partial_count(const std::vector<Voice>& voices) {
  std::size_t n = 0;
  for (const Voice& v : voices) n += v.oscs.size();
  return n;
}

}  // namespace

// The stage times of one block, when measuring: each lap ends a stage and books the time since
// the last one; the block's record, with the counts the block set in `one`, goes into the
// engine's totals and its last piece when the timer goes out of scope.
class StageTimer {
 public:
  // When off, no clock is read and the mark stays 0. Every lap and the destructor then return at
  // once, so an unmeasured block pays only the flag test.
  StageTimer(bool on, StageTimes& total, StageTimes& last)
      : on_(on), total_(total), last_(last), mark_(on ? clock_ns() : 0) {}
  StageTimer(const StageTimer&) = delete;
  StageTimer& operator=(const StageTimer&) = delete;
  // The time fields add up block by block. `voices` and `partials` are counts at a moment, so the
  // totals keep the largest seen instead. A block's own record has a piece count of 1, so `last_`
  // always reads as a single piece.
  ~StageTimer() {
    if (!on_) return;
    one.piece_count = 1;
    total_.voices_ns += one.voices_ns;
    total_.body_ns += one.body_ns;
    total_.eq_ns += one.eq_ns;
    total_.room_ns += one.room_ns;
    total_.voices = std::max<uint64_t>(total_.voices, one.voices);
    total_.partials = std::max<uint64_t>(total_.partials, one.partials);
    total_.piece_count += 1;
    total_.segments += one.segments;
    total_.note_starts += one.note_starts;
    last_ = one;
  }

  // Books the time since the previous lap, or since construction, into the field the member
  // pointer names. Laps must therefore come in stage order. Example: with the mark at 100 ns, laps
  // at 350 ns and 420 ns book 250 ns and then 70 ns.
  void lap(uint64_t StageTimes::*stage) {
    if (!on_) return;
    const uint64_t t = clock_ns();
    one.*stage = t - mark_;
    mark_ = t;
  }

  // The counts are written by the caller into `one` during the block, before the destructor copies
  // it out.
  StageTimes one;

 private:
  bool on_;
  StageTimes& total_;
  StageTimes& last_;
  uint64_t mark_;
};

namespace {

// Adds the noises' next n samples to `out` and drops the finished ones.
template <typename T>
void mix_noises(NoiseContext& cx, std::vector<Noise>& noises, T* out, std::size_t n) {
  // `k` is the lesser of the block length and what the noise has left. Example: with 30 samples
  // left in a 64-sample block, 30 are added and `pos` reaches the end, so the noise counts as
  // finished.
  for (Noise& z : noises) {
    const std::size_t k = std::min(n, z.samples.size() - z.pos);
    for (std::size_t j = 0; j < k; ++j) out[j] += static_cast<T>(z.samples[z.pos + j]);
    z.pos += k;
  }
  drop_finished(cx, noises);
}

}  // namespace

// Keeps only the last of several velocity-nonzero note-ons of one key at one offset. Example: on
// 60 at velocity 80, then on 60 at velocity 100, both at offset 5: the velocity-80 one is dropped.
// The kept events move toward the back in their order and the front is erased. Events must already
// be sorted by offset.
void drop_restruck(std::vector<std::pair<std::size_t, midi::EventKind>>& events) {
  // Walked from the end: `later` holds the keys struck again further on in the same run of
  // note-ons at one offset; any other event ends the run.
  std::array<bool, 128> later{};
  // The write index for the next kept event. It always stays above the read index `r`, so a write
  // never overwrites an entry not yet read.
  std::size_t kept = events.size();
  std::size_t run_at = 0;
  for (std::size_t r = events.size(); r-- > 0;) {
    const auto [at, ev] = events[r];
    const bool note_on = ev.tag() == midi::Tag::NoteOn && ev.velocity() > 0;
    if (!note_on || at != run_at) later.fill(false);
    run_at = at;
    if (note_on) {
      // The key is masked to 7 bits so that it indexes the 128-entry table.
      const uint8_t key = ev.key() & 0x7f;
      if (later[key]) continue;  // struck again at this very sample: the later strike plays
      later[key] = true;
    }
    events[--kept] = events[r];
  }
  events.erase(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(kept));
}

// Sums the magnitudes of the voice's oscillators. It serves as the voice's present size for
// retiring, for taking over a voice and for the tick ratio.
double present_size(const Voice& v) {
  double s = 0.0;
  for (const Osc& o : v.oscs) s += std::sqrt(o.re * o.re + o.im * o.im);
  return s;
}

// `std::max` keeps a stronger damping already set from being weakened by a gentler later cut.
// Clearing `pedal_held` keeps a later pedal lift from cutting the voice a second time.
void cut_voice(Voice& v, double damping) {
  v.released = true;
  v.pedal_held = false;
  v.damping = std::max(v.damping, damping);
}

StringEngine::~StringEngine() = default;
StringEngine::StringEngine(StringEngine&&) noexcept = default;
StringEngine& StringEngine::operator=(StringEngine&&) noexcept = default;

// Events only collect here; they are applied at their offsets by the next render.
void StringEngine::event(std::size_t offset, midi::EventKind kind) {
  queued.emplace_back(clamp_offset(offset), kind);
}

void StringEngine::process(std::span<float> left, std::span<float> right) {
  check_buffers(left, right, BLOCK);
  run(left, right, BLOCK, false);
}

// Renders at most one block, fewer if `left` is shorter. The piece flag selects the chunked paths
// of the body convolution and the room.
void StringEngine::process_piece(std::span<float> left, std::span<float> right) {
  const std::size_t n = std::min(left.size(), BLOCK);
  check_buffers(left, right, n);
  run(left, right, n, true);
}

bool StringEngine::idle() { return front_idle() && back_idle(); }

bool StringEngine::front_idle() {
  return voices.empty() && noise_cx.noises.empty() && body_noises.empty() && strikes.empty();
}

bool StringEngine::back_idle() {
  // The amplifier counts as busy until its run of silence has reached `rest_after`.
  if (amp && amp->silent_run < amp->rest_after) return false;
  if (body && body->conv.busy()) return false;
  if (body2 && body2->conv.busy()) return false;
  return !room || !room->busy();
}

// Hands over the accumulated stage totals and resets them. The tail flags are taken at that
// moment: 1 while the body convolution or the room still sounds.
StageTimes StringEngine::take_parts() {
  parts.body_tail = body && body->conv.busy() ? 1 : 0;
  parts.mics_tail = 0;
  parts.room_tail = room && room->busy() ? 1 : 0;
  const StageTimes out = parts;
  parts = StageTimes{};
  return out;
}

// After this, `run_room` skips both the room and `out_gain`. The handover carries both of them,
// and the engine keeps no room.
std::optional<RoomHandover> StringEngine::take_room() {
  room_taken = true;
  RoomHandover h;
  h.room_key = room_key;
  h.room = std::move(room);
  h.out_gain = out_gain;
  return h;
}

void StringEngine::run(std::span<float> left, std::span<float> right_out, std::size_t n,
                       bool piece) {
  if (n == 0) return;  // nothing to render: the queued events wait for the next call
  VERRA_ASSERT(n <= BLOCK && left.size() >= n && right_out.size() >= n);
  verra::FlushGuard flush;
  // Declared before the stages, the timer is destroyed when `run` returns, so its record covers
  // every lap of the block.
  StageTimer timer(MEASURING.load(std::memory_order_relaxed), parts, last);
  timer.one.voices = voices.size();
  timer.one.partials = partial_count(voices);
  // Set again on every block because the defaulted move copies this pointer. A moved engine would
  // otherwise point its noises at the old object's setup.
  noise_cx.setup = &setup;

  // `run` always uses slot 0. The split `front`/`back` path may use any slot.
  Signal& s = signals.front();
  play_events(n, timer.one, s);
  timer.lap(&StageTimes::voices_ns);
  output_stages(s, left, right_out, n, piece, timer);
}

// Grows the slots by copying the first one, so new slots get the same buffer sizes. Slots are
// never removed.
BlockStages* StringEngine::stages(std::size_t slots) {
  if (signals.size() < slots) signals.resize(slots, signals.front());
  return this;
}

// Runs only the event and voice stage for a full block into the slot. `back` must follow for the
// same slot to produce output.
void StringEngine::front(std::size_t slot) {
  VERRA_ASSERT(slot < signals.size());
  verra::FlushGuard flush;
  noise_cx.setup = &setup;
  StageTimes unmeasured;
  play_events(BLOCK, unmeasured, signals[slot]);
}

// A timer built with `false` books nothing, so the split path leaves the stage totals alone.
void StringEngine::back(std::size_t slot, std::span<float> left, std::span<float> right_out) {
  VERRA_ASSERT(slot < signals.size());
  check_buffers(left, right_out, BLOCK);
  verra::FlushGuard flush;
  StageTimer unmeasured(false, parts, last);
  output_stages(signals[slot], left, right_out, BLOCK, false, unmeasured);
}

// The stages of a block, in order; the strings' folded into run() and front().

[[gnu::always_inline]] inline void StringEngine::play_events(std::size_t n, StageTimes& one,
                                                             Signal& s) {
  double* const mono = s.mono.data();
  std::fill_n(mono, n, 0.0);
  // The block's events, offs first at each offset, otherwise in arrival order (a stable sort
  // that allocates nothing).
  std::swap(applying_, queued);
  // Offsets past the block go to its last frame. Example: an event at offset 80 in a 64-frame
  // piece applies at frame 63.
  for (auto& q : applying_) q.first = std::min(q.first, n - 1);
  // At equal offsets, note-offs come first, so an off and a new on at one frame end the old note
  // before the new one starts. Equal pairs compare false both ways and keep their arrival order.
  auto before = [](const std::pair<std::size_t, midi::EventKind>& a,
                   const std::pair<std::size_t, midi::EventKind>& b) {
    if (a.first != b.first) return a.first < b.first;
    return a.second.is_note_off() && !b.second.is_note_off();
  };
  verra::sort_in_place(applying_.begin(), applying_.end(), before);
  drop_restruck(applying_);

  uint64_t spans = 0, note_ons = 0;
  std::size_t i = 0, e = 0;
  // Each pass applies the events due at `i`, finishes any gathered strum, fires due strikes and
  // trill steps, and then renders up to the next of these.
  while (i < n) {
    while (e < applying_.size() && applying_[e].first <= i) {
      const midi::EventKind ev = applying_[e].second;
      if (ev.tag() == midi::Tag::NoteOn && ev.velocity() > 0) ++note_ons;
      // `now` is the frame inside the block; note-ons and note-offs take `clock + now` as their
      // time.
      now = i;
      apply(ev);
      ++e;
    }
    now = i;
    perform();
    // Only the front strike is tested, so the strikes list must be kept in time order.
    while (!strikes.empty() && strikes.front().at <= clock + i) {
      const Strike s = strikes.front();
      strikes.erase(strikes.begin());
      play_on(s.key, s.velocity, s.art, s.amount, std::make_pair(std::size_t(s.string), s.level_db),
              0);
    }
    // When a step ends a trill and removes it, the trill moved into slot `k` is tested without
    // advancing `k`.
    for (std::size_t k = 0; k < trills.size();) {
      if (trills[k].next <= clock + i) {
        const std::size_t before_count = trills.size();
        step_trill(k);
        if (trills.size() < before_count) continue;  // ended: the next one moved here
      }
      ++k;
    }
    // Example: at i = 0, with the next event at 20 and a strike at clock + 12, the first span
    // renders 0 to 12. The strike fires on the next pass.
    std::size_t end = e < applying_.size() ? applying_[e].first : n;
    if (!strikes.empty()) {
      const uint64_t at = strikes.front().at - clock;
      end = std::min<uint64_t>(end, at);
    }
    for (const Trill& t : trills) {
      // A trill step already in the past counts as 0 and cannot push `end` below `i`.
      const uint64_t at = t.next > clock ? t.next - clock : 0;
      end = std::min<uint64_t>(end, at);
    }
    // When nothing lies beyond `i`, the loop runs again without rendering, to handle what became
    // due at `i`.
    if (end > i) {
      render_span(mono, i, end);
      ++spans;
      i = end;
    }
  }
  // Noises are mixed once for the whole block, after all voice spans.
  mix_noises(noise_cx, noise_cx.noises, mono, n);

  // Keeps the larger of the counts at block start and block end.
  one.voices = std::max<uint64_t>(one.voices, voices.size());
  one.partials = std::max<uint64_t>(one.partials, partial_count(voices));
  one.segments = spans;
  one.note_starts = note_ons;
  applying_.clear();
  std::swap(applying_, queued);
  // Events queued while this block ran (none from the loop itself) keep their place.
  if (!applying_.empty()) {
    queued.insert(queued.end(), applying_.begin(), applying_.end());
    applying_.clear();
  }
  // The clock advances only after the block, so due times inside it are compared against `clock +
  // i`.
  clock += n;

  // Example: a voice with reference 2.0 is retired once its oscillator magnitudes sum below 2e-5.
  retire_if([](const Voice& v) { return present_size(v) < 1e-5 * v.reference; });

  // The body's input: the string signal with the knocks and steps.
  if (!body) return;
  // The body's input is taken before the amplifier. The body noises enter only this input, not the
  // dry signal.
  float* const body_in = s.body_in.data();
  for (std::size_t j = 0; j < n; ++j) body_in[j] = static_cast<float>(mono[j]);
  mix_noises(noise_cx, body_noises, body_in, n);
}

void StringEngine::output_stages(Signal& s, std::span<float> left, std::span<float> right_out,
                                 std::size_t n, bool piece, StageTimer& timer) {
  // Order matters: body, then amplifier, then the output copy, equaliser and room. The body lap
  // times the body and the amplifier together.
  run_body(s, n, piece);
  run_amp(s, n);
  timer.lap(&StageTimes::body_ns);
  to_outputs(s, left, right_out, n);
  if (eq) eq->process(left.first(n), right_out.first(n));
  timer.lap(&StageTimes::eq_ns);
  run_room(left, right_out, n, piece);
  timer.lap(&StageTimes::room_ns);
}

[[gnu::always_inline]] inline void StringEngine::run_body(Signal& s, std::size_t n, bool piece) {
  if (!body) return;
  double* const mono = s.mono.data();
  const std::span<const float> in(s.body_in.data(), n);
  if (piece) {
    body->conv.process_chunk(in, std::span<float>(body_out.data(), n));
    if (body2) body2->conv.process_chunk(in, std::span<float>(body2_out.data(), n));
  } else {
    body->conv.process(in, std::span<float>(body_out.data(), n));
    if (body2) body2->conv.process(in, std::span<float>(body2_out.data(), n));
  }
  // `d` is the wet share. With d = 0.3, each sample is 0.7 dry plus 0.3 body.
  const double d = body->mix;
  // The right channel is built before `mono` is overwritten, because it needs the dry signal. `m`
  // blends the second body's output into the right channel.
  if (body2) {
    const double m = body2->width;
    for (std::size_t j = 0; j < n; ++j)
      right[j] = (1.0 - d) * mono[j] + d * ((1.0 - m) * body_out[j] + m * body2_out[j]);
  }
  for (std::size_t j = 0; j < n; ++j) mono[j] = (1.0 - d) * mono[j] + d * body_out[j];
}

[[gnu::always_inline]] inline void StringEngine::run_amp(Signal& s, std::size_t n) {
  if (!amp) return;
  double* const mono = s.mono.data();
  // Scaling up by the drive and back down by its inverse sets how hard the amplifier is pushed
  // while restoring the level. Example: with drive 4, a 0.1 sample enters at 0.4, and the output
  // is divided by 4.
  for (std::size_t j = 0; j < n; ++j) mono[j] *= amp_drive;
  amp->process(std::span<double>(mono, n));
  const double undo = 1.0 / amp_drive;
  for (std::size_t j = 0; j < n; ++j) mono[j] *= undo;
}

[[gnu::always_inline]] inline void StringEngine::to_outputs(const Signal& s,
                                                            std::span<float> left,
                                                            std::span<float> right_out,
                                                            std::size_t n) {
  const double* const mono = s.mono.data();
  for (std::size_t j = 0; j < n; ++j) left[j] = static_cast<float>(mono[j]);
  // A separate right channel exists only with both bodies; otherwise the left is copied to the
  // right.
  if (body && body2) {
    for (std::size_t j = 0; j < n; ++j) right_out[j] = static_cast<float>(right[j]);
  } else {
    std::copy_n(left.begin(), n, right_out.begin());
  }
}

[[gnu::always_inline]] inline void StringEngine::run_room(std::span<float> left,
                                                          std::span<float> right_out, std::size_t n,
                                                          bool piece) {
  if (room_taken) return;
  if (room) room->run(left.first(n), right_out.first(n), piece);
  for (std::size_t j = 0; j < n; ++j) {
    left[j] *= out_gain;
    right_out[j] *= out_gain;
  }
}

// Voices younger than `rise` fade in along a raised cosine. They render into the scratch buffer,
// zeroed first because the voice adds into its span, and are then weighted. Example: rise 100, age
// 50 gives x = 0.5 and weight 0.5.
void StringEngine::render_span(double* mono, std::size_t i, std::size_t end) {
  const std::size_t L = end - i;
  for (Voice& v : voices) {
    if (v.age < v.rise) {
      // The age at the span's start, read before rendering.
      const uint64_t age0 = v.age;
      std::fill_n(fade_.begin(), L, 0.0);
      v.render_whole(std::span<double>(fade_.data(), L), rate);
      const double rise = static_cast<double>(v.rise);
      for (std::size_t k = 0; k < L; ++k) {
        const double x = std::min(static_cast<double>(age0 + k) / rise, 1.0);
        mono[i + k] += fade_[k] * (0.5 - 0.5 * std::cos(std::numbers::pi * x));
      }
    } else {
      v.render_whole(std::span<double>(mono + i, L), rate);
    }
  }
}

void StringEngine::apply(midi::EventKind e) {
  using midi::Tag;
  switch (e.tag()) {
    case Tag::NoteOn:
      // A note-on with velocity 0 acts as a note-off.
      if (e.velocity() == 0) {
        note_off(e.key());
      } else {
        note_on(e.key(), e.velocity());
      }
      break;
    case Tag::NoteOff: note_off(e.key()); break;
    case Tag::Sustain:
      // Values 64 and above hold the pedal. On lift, each pedal-held voice is cut with damping
      // DECAY_60DB divided by its release time, floored at 1 ms.
      sustain = e.value() >= 64;
      if (!sustain) {
        for (Voice& v : voices) {
          if (v.pedal_held) cut_voice(v, verra::DECAY_60DB / std::max(v.release, 0.001));
        }
      }
      break;
    case Tag::NoteArt: {
      const uint8_t key = e.key();
      // A newer articulation for a key replaces the pending one; the key's next note-on consumes
      // it.
      std::erase_if(pending_arts, [key](const PendingArt& p) { return p.key == key; });
      pending_arts.push_back(PendingArt{e.art(), key, e.amount(), e.art_ms()});
      break;
    }
    case Tag::NoteBend:
      for (Voice& v : voices) {
        if (v.key == e.key() && !v.released) v.bend.target = e.bend_cents();
      }
      break;
    case Tag::Strum:
      // Any earlier gathered strum is performed before a new gather starts.
      perform();
      gather = Gather{};
      gather->notes = std::move(spare_notes_);  // storage kept from strum to strum
      gather->mode = e.strum_mode();
      gather->count = e.strum_count();
      gather->direction = e.bytes[3];
      break;
    case Tag::StrumOff:
      // Scheduled strikes are dropped, and strummed voices still sounding die away within 50 ms.
      strikes.clear();
      for (Voice& v : voices) {
        if (v.strummed && !v.released) cut_voice(v, kQuickRelease);
      }
      break;
    case Tag::Keys: keyboard = e.keys_on(); break;
    case Tag::LeadStyle: lead_style = std::min<uint8_t>(e.lead_style(), 4); break;
    default: break;  // sostenuto, soft pedal, level and dropped events do nothing here
  }
}

void StringEngine::note_on(uint8_t key, uint8_t velocity) {
  // While a strum gathers and has room, notes are stored, not played.
  if (gather && gather->notes.size() < gather->count) {
    gather->notes.emplace_back(key, velocity);
    return;
  }
  const uint64_t t = clock + now;
  if (recent_ons.size() >= 16) recent_ons.erase(recent_ons.begin());
  recent_ons.emplace_back(t, velocity);
  // Storing t + 1 keeps 0 meaning "up", even for a note struck at time 0.
  key_down[key % 128] = t + 1;
  // Example at 48000 Hz: an on within 2400 samples of the previous on belongs to a chord. The
  // first such on lifts the fingers once, and a longer gap clears the latch.
  if (lift_on_chord) {
    const uint64_t gap = t > last_on ? t - last_on : 0;
    if (gap > static_cast<uint64_t>(0.05 * rate)) {
      chord_latched = false;
    } else if (!chord_latched) {
      chord_latched = true;
      lift_fingers(t);
    }
    last_on = t;
  }
  PendingArt art{midi::Art::PLUCK, key, 0, 0};
  for (auto it = pending_arts.begin(); it != pending_arts.end(); ++it) {
    if (it->key == key) {
      art = *it;
      pending_arts.erase(it);
      break;
    }
  }
  play_on(key, velocity, art.art, art.amount, std::nullopt, art.time_ms);
}

void StringEngine::note_off(uint8_t key) {
  const uint64_t t = clock + now;
  uint64_t& down = key_down[key % 128];
  if (down != 0) {
    const uint64_t start = down - 1;
    // Example at 48000 Hz: stored 4801 (on at 4800), off at 28800, gives 0.5 s. The last 8 lengths
    // are kept.
    const double len = static_cast<double>(t > start ? t - start : 0) / rate;
    if (recent_lengths.size() >= 8) recent_lengths.erase(recent_lengths.begin());
    recent_lengths.push_back(len);
    down = 0;
  }
  // Trills of this key end; their voice returns to the key.
  for (std::size_t k = 0; k < trills.size();) {
    if (trills[k].key != key) {
      ++k;
      continue;
    }
    const Trill tr = trills[k];
    trills.erase(trills.begin() + static_cast<std::ptrdiff_t>(k));
    for (Voice& v : voices) {
      if (v.string == tr.string && (v.key == tr.notes[0] || v.key == tr.notes[1]) && !v.released &&
          !v.tick_voice) {
        // The trill's voice takes this key, so the loop below treats it as this note's voice.
        v.key = key;
        break;
      }
    }
  }
  // Member storage reused on every call. Ticks and slides are gathered during the walk over voices
  // and made only after it.
  std::vector<LiftTick>& ticks = ticks_;
  std::vector<SlideOut>& slides = slides_;
  ticks.clear();
  slides.clear();
  for (Voice& v : voices) {
    if (v.key != key || v.released || v.tick_voice) continue;
    if (v.slide_out > 0.0) {
      // The slide is capped at the key so the key cannot fall below 0. Example: key 64, slide 3.5
      // gives whole 3, frequency ratio about 0.841 and key 61. The voice keeps sounding and is
      // released when the 0.28 s slide ends.
      const double s = std::min(v.slide_out, static_cast<double>(key));
      const double whole = std::floor(s);
      const double ratio = std::exp2(-whole / 12.0);
      for (Osc& o : v.oscs) o.freq *= ratio;
      v.slide_out = 0.0;
      v.key = static_cast<uint8_t>(key - static_cast<int>(whole));
      v.released = false;
      v.pedal_held = false;
      v.dirty = true;
      v.damping = 0.0;
      v.slide.semitones = s;
      v.slide.len = static_cast<uint64_t>(0.28 * rate);
      v.slide.pos = 0;
      v.release = std::max(v.release, 0.35);
      v.release_at = v.age + v.slide.len;
      v.lifted_at = t;
      slides.push_back({v.string, s});
    } else if (sustain) {
      // With the pedal down, the note is held and cut later when the pedal lifts.
      v.pedal_held = true;
    } else {
      lift_finger(v, t, ticks);
    }
  }
  for (const LiftTick& k : ticks) tick(k.string, k.velocity, k.ratio);
  for (const SlideOut& s : slides) {
    const pluck::Setup& own = setup_for(key);
    // The fret position is the key minus the open string's pitch. Example: key 64 on an open 52
    // with a 3.5 slide squeaks from 12 down to 8.5, never below 0.
    const double f = static_cast<double>(key) - own.strings.open[s.string];
    squeak(s.string, f, std::max(f - s.semitones, 0.0), 0.28, true);
  }
}

void StringEngine::lift_finger(Voice& v, uint64_t t, std::vector<LiftTick>& ticks) {
  cut_voice(v, verra::DECAY_60DB / std::max(v.release, 0.001));
  v.lifted_at = t;
  // Only fretted voices tick. The ratio is the present size over the reference, floored at 1e-12
  // so it never divides by zero.
  if (v.fretted)
    ticks.push_back({v.string, v.lift_velocity, present_size(v) / std::max(v.reference, 1e-12)});
}

void StringEngine::click(double amplitude, double duration, bool differentiate) {
  // The noise starts at the current frame inside the block.
  noise_cx.now = static_cast<std::size_t>(now);
  noise_cx.setup = &setup;
  strings::click(noise_cx, amplitude, duration, differentiate);
}

void StringEngine::squeak(std::size_t string, double from, double to, double duration, bool whole) {
  noise_cx.now = static_cast<std::size_t>(now);
  noise_cx.setup = &setup;
  strings::squeak(noise_cx, string, from, to, duration, whole);
}

const pluck::Setup& StringEngine::setup_for(uint8_t key) const {
  // Per-key setups exist only when the parameters carry keyboard curves; the key is wrapped into 0
  // to 127.
  return key_setups_.empty() ? setup : key_setups_[key % 128];
}

std::size_t StringEngine::reserved_bytes() const {
  std::size_t b = 0;
  for (const Voice& v : voices) b += v.reserved_bytes();
  for (const Voice& v : spare_voices_) b += v.reserved_bytes();
  // Counts reserved capacity, including unused room in the voice lists, rather than live sizes.
  b += (voices.capacity() - voices.size() + spare_voices_.capacity() - spare_voices_.size()) *
       sizeof(Voice);
  for (const pluck::Setup& s : key_setups_) {
    b += sizeof(s) + s.strings.open.capacity() * sizeof(int32_t) +
         s.knock_modes.capacity() * sizeof(pluck::KnockMode);
  }
  for (const pluck::Pluck* p : {&pluck_, &extra_pluck_, &tick_pluck_, &sym_pluck_})
    b += p->partials.capacity() * sizeof(pluck::Partial);
  b += kept_.capacity() * sizeof(pluck::Partial);
  // The hand's noises: their buffers (sounding and spare) and the working room of a squeak.
  for (const Noise& z : noise_cx.noises) b += z.samples.capacity() * sizeof(float);
  for (const Noise& z : body_noises) b += z.samples.capacity() * sizeof(float);
  for (const std::vector<float>& z : noise_cx.spare) b += z.capacity() * sizeof(float);
  b += (noise_cx.raw.capacity() + noise_cx.heard.capacity()) * sizeof(double) +
       noise_cx.spectrum.capacity() * sizeof(verra::dsp::cf64);
  return b;
}

void StringEngine::end_voices() {
  retire_if([](const Voice&) { return true; });
  // Moving each noise's position to its end marks it finished, so `drop_finished` removes it.
  for (Noise& z : noise_cx.noises) z.pos = z.samples.size();
  drop_finished(noise_cx, noise_cx.noises);
  for (Noise& z : body_noises) z.pos = z.samples.size();
  drop_finished(noise_cx, body_noises);
}

Voice StringEngine::take_voice(uint8_t key, std::size_t string, const pluck::Pluck& pluck) {
  // With an empty pool and no voices, a voice is built anew.
  if (spare_voices_.empty() && voices.empty()) {
    // Only when the voices were cleared from outside the engine: the pool is built anew.
    return Voice(key, string, pluck);
  }
  // Takes over the quietest voice; the strict comparison keeps the earliest of equals. It passes
  // through the pool and is restarted like any spare voice.
  if (spare_voices_.empty()) {
    // The pool is spent: the quietest sounding voice (the first of equals) gives up its place.
    ++voices_taken_over;
    std::size_t q = 0;
    double q_size = present_size(voices[0]);
    for (std::size_t j = 1; j < voices.size(); ++j) {
      const double s = present_size(voices[j]);
      if (s < q_size) {
        q = j;
        q_size = s;
      }
    }
    spare_voices_.push_back(std::move(voices[q]));
    voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(q));
  }
  Voice v = std::move(spare_voices_.back());
  spare_voices_.pop_back();
  v.restart(key, string, pluck);
  return v;
}

}  // namespace fretverra_core::stream::strings
