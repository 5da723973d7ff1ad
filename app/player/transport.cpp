/*
 * Plays a time-ordered list of MIDI events on its own thread, stamping each with the heard frame
 * at which it should sound and sending it ahead of time. start fixes the heard frame where file
 * frame 0 sounds, delay frames after the call. The thread then polls the clock and sends each
 * event once heard + delay reaches its stamp. Seeks, stops and positions meet through atomics in
 * Shared: callers store a requested seek frame or a frozen stop frame, and the thread acts on them
 * at its next poll. Clones share that state without the thread.
 */
#include "app/player/transport.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "base/convert.h"
#include "base/threads.h"

namespace fretverra::player {

using fretverra_core::midi::Event;
using fretverra_core::midi::EventKind;
using fretverra_core::midi::Tag;

namespace {

// POLL is the loop's step between clock checks; SEEK_QUIET is the gap between the Panic and the
// first stamp at a new place.
constexpr auto POLL = std::chrono::milliseconds(2);
constexpr auto SEEK_QUIET = std::chrono::milliseconds(30);

// The difference is read as signed, so comparisons still work when the frame count wraps:
// signed_gap(5, 2^64 − 3) is 8.
int64_t signed_gap(uint64_t a, uint64_t b) { return static_cast<int64_t>(a - b); }

struct Run {
  std::shared_ptr<Transport::Shared> s;
  std::vector<Event> events;
  Sender<Cmd> commands;
  Sender<TimedEvent> timed;
  std::shared_ptr<VelocityMap> velocity;
  double rate = 0.0;
  uint64_t delay = 0;
  uint64_t end = 0;

  // Rounded to the nearest frame, so 0.25 s at 48000 is 12000.
  uint64_t frame_of(const Event& e) const { return nearest_frames(e.time, rate); }

  // Moves to file frame `e`: silence, then the pedals down there; false when the player is gone.
  bool seek_to(uint64_t e, std::size_t& cursor) {
    commands.send(Cmd{Cmd::Panic{}});
    // The quiet gives the Panic time to act before anything is stamped at the new place.
    s->clock->sleep(SEEK_QUIET);
    const uint64_t f = s->clock->heard() + delay;
    // Chosen so that file frame e lands on f, the earliest frame that can still be stamped ahead.
    s->start.store(f - e, std::memory_order_release);
    s->from.store(e, std::memory_order_release);
    // The first event at or after e; partition_point needs the events ordered by time.
    cursor = static_cast<std::size_t>(
        std::partition_point(events.begin(), events.end(),
                             [&](const Event& ev) { return frame_of(ev) < e; }) -
        events.begin());
    bool alive = true;
    if (s->engine.load(std::memory_order_acquire)) {
      // For each channel and pedal, the latest earlier event of that pedal is re-sent at f, so a
      // pedal that was down at the new place is down again; one failed send skips the remaining
      // channels.
      for (uint8_t ch = 0; ch < 16 && alive; ++ch) {
        for (const Tag pedal : {Tag::Sustain, Tag::Sostenuto, Tag::Soft}) {
          for (std::size_t i = cursor; i-- > 0;) {
            if (events[i].channel == ch && events[i].kind.tag() == pedal) {
              alive = alive && timed.send({f, ch, events[i].kind});
              break;
            }
          }
        }
      }
    }
    // Cleared so that a seek back after the end plays again.
    s->done.store(false, std::memory_order_release);
    uint64_t expected = e;
    // Clears the request only if it is still e, so a newer seek stored during the quiet stays and
    // is taken on the next loop.
    s->seek.compare_exchange_strong(expected, NO_FRAME, std::memory_order_acq_rel);
    return alive;
  }

  void operator()() {
    verra::name_thread("transport");
    verra::raise_thread_priority();
    Pace& clock = *s->clock;
    std::size_t cursor = 0;
    while (!s->stopped.load(std::memory_order_acquire)) {
      const uint64_t e = s->seek.load(std::memory_order_acquire);
      if (e != NO_FRAME && !seek_to(e, cursor)) break;
      const uint64_t start = s->start.load(std::memory_order_acquire);
      // Past the last event the thread keeps polling, so a later seek back can resume; done is set
      // once the end has been heard.
      if (cursor == events.size()) {
        if (signed_gap(clock.heard(), start + end) >= 0)
          s->done.store(true, std::memory_order_release);
        clock.sleep(POLL);
        continue;
      }
      const Event& ev = events[cursor];
      const uint64_t due = start + frame_of(ev);
      // The event is not yet within delay frames of its stamp.
      if (signed_gap(clock.heard() + delay, due) < 0) {
        clock.sleep(POLL);
        continue;
      }
      // With the engine off, events are not sent but the cursor still moves, so time and done are
      // still kept.
      if (s->engine.load(std::memory_order_acquire)) {
        EventKind kind = ev.kind;
        // Only sounding note-ons are shaped; a note-on with velocity 0 passes unchanged.
        if (kind.tag() == Tag::NoteOn && kind.velocity() > 0) {
          kind = EventKind::NoteOn(kind.key(), velocity->shape_if_all(kind.velocity()));
        }
        // A failed send means the player is gone, so the loop ends.
        if (!timed.send({due, ev.channel, kind})) break;
      }
      ++cursor;
    }
    // Every way out of the loop marks the transport done.
    s->done.store(true, std::memory_order_release);
  }
};

}  // namespace

Transport Transport::start(std::vector<Event> events, Sender<Cmd> commands,
                           Sender<TimedEvent> timed, std::shared_ptr<Pace> clock,
                           std::shared_ptr<VelocityMap> velocity, uint64_t delay_frames) {
  Transport t;
  t.shared = std::make_shared<Shared>();
  t.shared->clock = std::move(clock);
  // File frame 0 is heard delay frames after now.
  t.shared->start.store(t.shared->clock->heard() + delay_frames);
  // The last event's time is the length, so events are expected in order; a negative time gives 0,
  // and so does a non-finite one.
  t.length = events.empty() ? 0.0 : std::max(0.0, events.back().time);
  if (!std::isfinite(t.length)) t.length = 0.0;
  t.report_end = true;
  Run run;
  run.s = t.shared;
  run.rate = t.shared->clock->rate();
  run.end = verra::sat_cast<uint64_t>(t.length * run.rate);
  run.events = std::move(events);
  run.commands = std::move(commands);
  run.timed = std::move(timed);
  run.velocity = std::move(velocity);
  run.delay = delay_frames;
  t.thread_ = std::thread(std::move(run));
  return t;
}

Transport& Transport::operator=(Transport&& other) noexcept {
  if (this != &other) {
    // Ends this transport's own run before taking the other's.
    end();
    shared = std::move(other.shared);
    length = other.length;
    report_end = other.report_end;
    thread_ = std::move(other.thread_);
  }
  return *this;
}

Transport::~Transport() { end(); }

void Transport::end() {
  // Only the owner holds a joinable thread, so ending a clone neither stops nor joins the run.
  if (thread_.joinable()) {
    stop();
    thread_.join();
  }
}

Transport Transport::clone() const {
  Transport t;
  t.shared = shared;
  t.length = length;
  t.report_end = report_end;
  return t;
}

double Transport::position() const {
  const double rate = shared->clock->rate();
  const uint64_t frozen = shared->stop_frame.load(std::memory_order_acquire);
  // Order of precedence: a frozen stop frame, then a pending seek's asked place, then heard −
  // start, never below from and clamped to [0, length].
  if (frozen != NO_FRAME) return static_cast<double>(frozen) / rate;
  const uint64_t asked = shared->seek.load(std::memory_order_acquire);
  if (asked != NO_FRAME) return static_cast<double>(asked) / rate;
  const int64_t since =
      signed_gap(shared->clock->heard(), shared->start.load(std::memory_order_acquire));
  const auto from = static_cast<int64_t>(shared->from.load(std::memory_order_acquire));
  return std::clamp(static_cast<double>(std::max(since, from)) / rate, 0.0, length);
}

void Transport::stop() {
  // Freezes only at the first stop; the exchange keeps the first frame if two callers stop at
  // once.
  if (shared->stop_frame.load(std::memory_order_acquire) == NO_FRAME) {
    const uint64_t frame = nearest_frames(position() * shared->clock->rate(), 1.0);
    uint64_t none = NO_FRAME;
    shared->stop_frame.compare_exchange_strong(none, frame, std::memory_order_acq_rel);
  }
  // stopped ends the thread's loop at its next check.
  shared->stopped.store(true, std::memory_order_release);
}

bool Transport::playing() const {
  return !shared->stopped.load(std::memory_order_acquire) &&
         !shared->done.load(std::memory_order_acquire);
}

void Transport::seek(double seconds) {
  // NaN becomes 0 and the place is clamped to [0, length]; a newer seek overwrites a pending one.
  const double at = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, length);
  shared->seek.store(verra::sat_cast<uint64_t>(at * shared->clock->rate()),
                     std::memory_order_release);
}

midiout::FollowFn follow_transport(std::shared_ptr<std::atomic<bool>> on,
                                   const Transport& transport) {
  return [on = std::move(on), s = transport.shared]() -> midiout::Follow {
    // Not following while off, seeking, stopped or done, or before the heard place reaches from
    // after a start or seek. Unlike position, the reported place is not clamped to the length.
    if (!on->load(std::memory_order_acquire) ||
        s->seek.load(std::memory_order_acquire) != NO_FRAME ||
        s->stopped.load(std::memory_order_acquire) || s->done.load(std::memory_order_acquire)) {
      return {};
    }
    const int64_t since = signed_gap(s->clock->heard(), s->start.load(std::memory_order_acquire));
    if (since < static_cast<int64_t>(s->from.load(std::memory_order_acquire))) return {};
    return {true, static_cast<double>(since) / s->clock->rate()};
  };
}

}  // namespace fretverra::player
