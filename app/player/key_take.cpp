/*
 * Records keyboard events into a lock-guarded optional list and plays a finished take back on a
 * thread of its own. played, start and take share lock_, so take() hands over a whole list and
 * later played() calls keep nothing until start() runs again. run() places each entry at a frame
 * offset from a pass start c, waits until the pace's heard position plus the render delay reaches
 * it, and tracks held keys and pedals so it can release them when it ends. play() hands run to a
 * JoinedThread holding the Playing's stop flag, so dropping the Playing stops and joins it.
 */
#include "app/player/key_take.h"

#include <array>
#include <bitset>
#include <chrono>

#include "base/threads.h"

namespace fretverra::keytake {

using fretverra_core::midi::Tag;

namespace {

// The wait loop sleeps this long between checks of the heard position and of the stop flag.
constexpr auto POLL = std::chrono::milliseconds(2);

// True when `a` is at or after `b` on the wrapping frame count.
bool reached(uint64_t a, uint64_t b) { return static_cast<int64_t>(a - b) >= 0; }

}  // namespace

// Level events are dropped before the lock is taken; other events are kept only while list_ holds
// a vector, that is between start() and take().
void KeyTake::played(uint64_t time, EventKind event) {
  if (event.tag() == Tag::Level) return;
  std::lock_guard<std::mutex> g(lock_);
  if (list_) list_->push_back({time, event});
}

bool KeyTake::recording() const {
  std::lock_guard<std::mutex> g(lock_);
  return list_.has_value();
}

// emplace replaces a list that is already recording, so a second start() discards the entries
// gathered so far.
void KeyTake::start() {
  std::lock_guard<std::mutex> g(lock_);
  list_.emplace();
}

std::optional<std::vector<Played>> KeyTake::take() {
  std::lock_guard<std::mutex> g(lock_);
  // Moving out of the optional leaves it engaged with a moved-from vector; the reset is what makes
  // recording() false afterwards.
  std::optional<std::vector<Played>> out = std::move(list_);
  list_.reset();
  return out;
}

// Only the low four bits of the channel count, so 18 acts as 2: a NoteOn for key 60 at velocity
// 100 on channel 18 gives 0x92, 60, 100. Note-offs always carry velocity 0.
std::optional<midiout::Message> message_of(EventKind event, uint8_t channel) {
  const auto ch = static_cast<uint8_t>(channel & 0x0F);
  switch (event.tag()) {
    case Tag::NoteOn:
      return midiout::Message{static_cast<uint8_t>(0x90 | ch), event.key(), event.velocity()};
    case Tag::NoteOff: return midiout::Message{static_cast<uint8_t>(0x80 | ch), event.key(), 0};
    case Tag::Sustain: return midiout::Message{static_cast<uint8_t>(0xB0 | ch), 64, event.value()};
    case Tag::Sostenuto:
      return midiout::Message{static_cast<uint8_t>(0xB0 | ch), 66, event.value()};
    case Tag::Soft: return midiout::Message{static_cast<uint8_t>(0xB0 | ch), 67, event.value()};
    default: return std::nullopt;
  }
}

void send_played(player::ThruPort& thru, const player::Sender<player::TimedEvent>& events,
                 uint64_t time, EventKind event, uint8_t channel) {
  {
    // With a port present the event goes out at once and `time` is ignored; an event with no
    // message, such as a Level, is dropped there and never reaches the sound thread.
    std::lock_guard<std::mutex> g(thru.lock);
    if (thru.port) {
      if (auto m = message_of(event, channel)) thru.port->send_raw(*m);
      return;
    }
  }
  events.send({time, static_cast<uint8_t>(channel & 0x0F), event});
}

namespace {

void run(const PlayArgs& a, const std::shared_ptr<std::atomic<bool>>& stop,
         const std::shared_ptr<std::atomic<bool>>& finished) {
  verra::name_thread("take player");
  verra::raise_thread_priority();
  player::Pace& pace = *a.pace;
  // The rate is read once, so every due frame of this playback uses the rate in force when it
  // started.
  const double rate = pace.rate();
  const auto stopping = [&] { return stop->load(std::memory_order_acquire); };
  // Waits until the frame `due` is sent; false when stopped first.
  const auto wait_for = [&](uint64_t due) {
    // reached compares through a signed difference, so a due frame just past the wrap of the
    // 64-bit count is still judged correctly.
    while (!reached(pace.heard() + a.delay_frames, due)) {
      if (stopping()) return false;
      pace.sleep(POLL);
    }
    // Checking stop once more means an event whose frame arrives just as stop is raised is not
    // sent.
    return !stopping();
  };

  std::bitset<128> held;
  std::array<uint8_t, 3> pedals{};  // sustain, sostenuto, soft
  // c is the frame at which the current pass starts, first set one render delay after what is
  // heard now.
  uint64_t c = pace.heard() + a.delay_frames;
  bool going = true;
  while (going) {
    for (const auto& [s, event] : a.take->entries) {
      const uint64_t due = c + player::nearest_frames(s, rate);
      if (!wait_for(due)) {
        going = false;
        break;
      }
      switch (event.tag()) {
        // A NoteOn at velocity 0 counts as a release; masking the key keeps the bitset index
        // within 0..127.
        case Tag::NoteOn: held[event.key() & 0x7F] = event.velocity() > 0; break;
        case Tag::NoteOff: held[event.key() & 0x7F] = false; break;
        case Tag::Sustain: pedals[0] = event.value(); break;
        case Tag::Sostenuto: pedals[1] = event.value(); break;
        case Tag::Soft: pedals[2] = event.value(); break;
        default: break;
      }
      // The channel is read for each event, so a slot change during the take applies from the next
      // event on.
      send_played(*a.thru, a.events, due, event, a.channel->load(std::memory_order_relaxed));
    }
    if (!going) break;
    // The next pass starts one take length after this pass's start, not after its last event;
    // waiting for that frame before reading the loop flag lets a pass run its full length.
    c += player::nearest_frames(a.take->length, rate);
    if (!wait_for(c)) break;
    going = a.loop->load(std::memory_order_relaxed);
  }

  // Releases are stamped at the current heard position plus the delay, and only keys and pedals
  // the take left on get one; finished is raised after they are sent.
  const uint64_t t = pace.heard() + a.delay_frames;
  const uint8_t channel = a.channel->load(std::memory_order_relaxed);
  for (unsigned key = 0; key < 128; ++key) {
    if (held[key])
      send_played(*a.thru, a.events, t, EventKind::NoteOff(static_cast<uint8_t>(key)), channel);
  }
  if (pedals[0]) send_played(*a.thru, a.events, t, EventKind::Sustain(0), channel);
  if (pedals[1]) send_played(*a.thru, a.events, t, EventKind::Sostenuto(0), channel);
  if (pedals[2]) send_played(*a.thru, a.events, t, EventKind::Soft(0), channel);
  finished->store(true, std::memory_order_release);
}

}  // namespace

// The thread captures its own shared copies of stop and finished, so the flags stay alive for as
// long as the thread runs.
Playing play(PlayArgs args) {
  Playing p;
  p.thread_ = player::JoinedThread(
      p.stop, std::thread([a = std::move(args), stop = p.stop, finished = p.finished] {
        run(a, stop, finished);
      }));
  return p;
}

}  // namespace fretverra::keytake
