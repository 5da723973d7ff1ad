/*
 * Plays a time-sorted song to a MIDI sink in step with a position reported from outside.
 * Follower::send books sounding notes and sent controllers so silence() can undo them. step()
 * first needs a candidate position that runs steadily for LOCK_ON seconds, then restores pedals,
 * sets its cursor and sends messages as its own clock passes them, pulling slowly toward the
 * reported position and silencing on a jump. send_along drives step every millisecond on the
 * thread Sender::start creates, and silences once stop is raised.
 */
#include "app/player/midi_follow.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/threads.h"

namespace fretverra::midiout {

namespace {

constexpr double JUMP = 0.08;     // a larger gap to the prediction silences
constexpr double PULL = 0.005;    // the share of the gap taken per step
constexpr double STEADY = 0.03;   // a candidate's position may stray this far
constexpr double LOCK_ON = 0.06;  // a candidate must last this long

uint8_t status(uint8_t high, uint8_t channel) {
  return static_cast<uint8_t>(high | (channel & 0x0F));
}

}  // namespace

void Shaped::send(Message message) {
  // A note-on at velocity 0 passes unchanged, since it acts as a note-off.
  if ((message[0] & 0xF0) == 0x90 && message[2] > 0) {
    message[2] = velocity->shape_if_all(message[2]);
  }
  port->send_raw(message);
}

void Follower::send(Message message) {
  const uint8_t high = message[0] & 0xF0;
  if (high == 0x90) {
    sounding.emplace_back(message[0], message[1]);
  } else if (high == 0x80) {
    // A note-off matches on channel and key; swap-and-pop removes one entry without keeping the
    // order.
    const auto same = std::find_if(sounding.begin(), sounding.end(), [&](const auto& s) {
      return (s.first & 0x0F) == (message[0] & 0x0F) && s.second == message[1];
    });
    if (same != sounding.end()) {
      *same = sounding.back();
      sounding.pop_back();
    }
  } else {
    // Any other message is kept once per (status, data1), so silence() later sends that status
    // with data 0.
    const std::pair<uint8_t, uint8_t> c{message[0], message[1]};
    if (std::find(controllers.begin(), controllers.end(), c) == controllers.end()) {
      controllers.push_back(c);
    }
  }
  sink->send(message);
}

void Follower::silence() {
  // The lists are moved out and cleared before sending, leaving the follower empty.
  const auto notes = std::move(sounding);
  const auto sent = std::move(controllers);
  sounding.clear();
  controllers.clear();
  for (const auto& [st, key] : notes) sink->send({status(0x80, st), key, 0});
  for (const auto& [st, number] : sent) sink->send({st, number, 0});
  following = false;
}

void Follower::step(bool playing, double p, double t) {
  const std::vector<TimedMessage>& list = events.messages;
  if (!playing) {
    if (following) silence();
    pending = false;
    return;
  }
  if (following) {
    // h predicts the position from the last one plus elapsed time: position 10.0 at time 5.0 and t
    // = 5.1 give h = 10.1; p = 10.25 is 0.15 off, beyond JUMP, and silences, while p = 10.12 moves
    // h to 10.1001.
    double h = t - time + position;
    if (std::fabs(p - h) > JUMP) {
      silence();
    } else {
      h += (p - h) * PULL;
      while (cursor < list.size() && list[cursor].time <= h) send(list[cursor++].message);
      position = h;
      time = t;
      return;
    }
  }
  // p must track the candidate's position plus elapsed time within STEADY; otherwise the code
  // below starts a new candidate, even in the step that just silenced.
  if (pending && std::fabs(p - (candidate_position + t - candidate_time)) <= STEADY) {
    if (t - candidate_time < LOCK_ON) return;
    pending = false;
    // m is the first message at or after p; notes before it are not replayed, only pedals 64, 66
    // and 67 are restored.
    const auto m = static_cast<std::size_t>(
        std::lower_bound(list.begin(), list.end(), p,
                         [](const TimedMessage& e, double at) { return e.time < at; }) -
        list.begin());
    // The last value of each pedal before the spot, in the order the pedals first appear.
    std::vector<Message> pedals;
    for (std::size_t i = 0; i < m; ++i) {
      const Message& msg = list[i].message;
      if ((msg[0] & 0xF0) != 0xB0 || (msg[1] != 64 && msg[1] != 66 && msg[1] != 67)) continue;
      const auto same = std::find_if(pedals.begin(), pedals.end(), [&](const Message& k) {
        return k[0] == msg[0] && k[1] == msg[1];
      });
      if (same == pedals.end()) {
        pedals.push_back(msg);
      } else {
        (*same)[2] = msg[2];
      }
    }
    for (const Message& msg : pedals) send(msg);
    cursor = m;
    following = true;
    position = p;
    time = t;
    return;
  }
  pending = true;
  candidate_position = p;
  candidate_time = t;
}

namespace {

// The MIDI-out thread's body.
void send_along(Song events, std::unique_ptr<Sink> sink, const FollowFn& follow, player::Pace& pace,
                const std::atomic<bool>& stop) {
  verra::name_thread("midi out");
  verra::raise_thread_priority();
  const uint64_t start = pace.now_ns();
  Follower follower(std::move(events), std::move(sink));
  while (!stop.load(std::memory_order_acquire)) {
    const Follow f = follow();
    const double t = static_cast<double>(pace.now_ns() - start) * 1e-9;
    follower.step(f.playing, f.position, t);
    pace.sleep(std::chrono::milliseconds(1));
  }
  follower.silence();
}

}  // namespace

Sender Sender::start(Song events, std::unique_ptr<Sink> sink, FollowFn follow,
                     std::shared_ptr<player::Pace> pace) {
  Sender s;
  s.thread_ = player::JoinedThread(
      s.stop,
      std::thread([events = std::move(events), sink = std::move(sink), follow = std::move(follow),
                   pace = std::move(pace), stop = s.stop]() mutable {
        send_along(std::move(events), std::move(sink), follow, *pace, *stop);
      }));
  return s;
}

}  // namespace fretverra::midiout
