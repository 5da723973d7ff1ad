/*
 * Runs the OSC service: a UDP socket on the loopback address, a receiving thread that decodes and
 * acts on each datagram, a report thread that sends limiter levels, and a picture-colour worker.
 * Notes go to the player's event feed or, while routing is on, to a route thread's queue; requests
 * for the window's thread go into OscIn's bounded queues. The destructor stops routing, wakes and
 * joins the threads, then closes the sockets.
 */
#include "app/remote/service.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <limits>
#include <span>
#include <string>
#include <system_error>
#include <utility>

#include "app/osc/ask.h"
#include "app/player/live_midi_parser.h"
#include "app/player/player.h"
#include "base/threads.h"

namespace fretverra::osc {

using fretverra_core::midi::EventKind;
using fretverra_core::midi::Tag;

namespace {

std::string system_text(int error) { return std::generic_category().message(error); }

// Seconds from 1 January 1900 to 1 January 1970.
constexpr uint64_t NTP_UNIX_OFFSET = 2208988800ull;

constexpr int RECEIVE_BUFFER_BYTES = 4 << 20;

}  // namespace

uint64_t ntp_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  // A clock before 1970 yields the 1970 instant itself instead of wrapping the unsigned sum.
  if (ts.tv_sec < 0) return NTP_UNIX_OFFSET << 32;
  const uint64_t seconds = static_cast<uint64_t>(ts.tv_sec) + NTP_UNIX_OFFSET;
  // The nanoseconds become a 32-bit binary fraction, e.g. 500000000 ns gives 2^31, half a second.
  const uint64_t fraction = (static_cast<uint64_t>(ts.tv_nsec) << 32) / 1000000000ull;
  return (seconds << 32) | fraction;
}

double tag_delay(uint64_t tag, uint64_t now) {
  const auto seconds = [](uint64_t t) {
    return static_cast<double>(t >> 32) + static_cast<double>(t & 0xFFFFFFFFull) * 0x1p-32;
  };
  const double delay = seconds(tag) - seconds(now);
  // A tag in the past, or more than an hour ahead, plays at once; e.g. a tag 1.5 s after now gives
  // 1.5.
  return delay < 0.0 || delay > 3600.0 ? 0.0 : delay;
}

uint64_t frames_later(uint64_t now, double seconds, double rate) {
  const double frames = std::floor(seconds * rate);
  // Zero, negative and NaN products all return now unchanged; e.g. 0.5 s at 48000 Hz adds 24000
  // frames.
  if (!(frames > 0.0)) return now;
  // Values at or past 2^64 cannot be cast, so they and any sum that would wrap saturate at the
  // largest frame number.
  if (frames >= 0x1p64) return std::numeric_limits<uint64_t>::max();
  const auto add = static_cast<uint64_t>(frames);
  return add > std::numeric_limits<uint64_t>::max() - now ? std::numeric_limits<uint64_t>::max()
                                                          : now + add;
}

Feeds Feeds::of(player::Player& player) {
  return Feeds{player.events, player.commands, player.clock, player.delay_frames, player.stats};
}

// ---- picture colours ----

PictureWorker::PictureWorker(Helpers::picture_colour_t colour)
    : colour_(std::move(colour)), thread_([this] { run(); }) {}

// Setting stop_ under the lock before notifying means run cannot miss the wake-up between its
// predicate check and its wait.
PictureWorker::~PictureWorker() {
  {
    std::lock_guard lock(lock_);
    stop_ = true;
  }
  cv_.notify_one();
  thread_.join();
}

namespace {
std::string hex_colour(const std::array<uint8_t, 3>& c) {
  char text[8];
  // Seven characters and the terminator fill the buffer; e.g. {255, 128, 0} gives "#FF8000".
  std::snprintf(text, sizeof text, "#%02X%02X%02X", c[0], c[1], c[2]);
  return text;
}

void answer_colour(const PeerAddress& to, std::string status, std::string text) {
  const Arg args[] = {Arg::Str(std::move(status)), Arg::Str(std::move(text))};
  send_reply(to, "/kv/picture_color", args);
}
}  // namespace

void PictureWorker::ask(std::vector<Arg> args, const PeerAddress& asker) {
  {
    std::lock_guard lock(lock_);
    // A full queue, or one that is stopping, gets an immediate failure reply, which is sent after
    // the lock is released.
    if (!stop_ && jobs_.size() < CAPACITY) {
      jobs_.push_back(Job{std::move(args), asker});
      cv_.notify_one();
      return;
    }
  }
  answer_colour(asker, "failed", "Too many pictures are waiting for their colour; try again.");
}

void PictureWorker::run() {
  verra::name_thread("picture colour");
  for (;;) {
    Job job;
    {
      std::unique_lock lock(lock_);
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      // Returns only when stopped with no jobs left; jobs still queued at the stop are each
      // answered as failed, outside the lock.
      if (jobs_.empty()) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
      if (stop_) {
        lock.unlock();
        answer_colour(job.asker, "failed",
                      "The instrument stopped listening before the picture's turn.");
        continue;
      }
    }
    const std::string path = !job.args.empty() && job.args[0].is_str() ? job.args[0].s : "";
    if (!colour_) {
      answer_colour(job.asker, "failed", "This program cannot read pictures.");
      continue;
    }
    const auto c = colour_(std::filesystem::path(path));
    if (!c) {
      answer_colour(job.asker, "failed", c.error());
    } else {
      answer_colour(job.asker, "color", hex_colour(*c));
    }
  }
}

// ---- the service ----

struct OscIn::State {
  Feeds feeds;
  std::string name;
  Helpers helpers;
  int fd = -1;         // the listening socket
  int report_fd = -1;  // its second handle, for the report thread
  std::atomic<bool> stop{false};
  std::mutex stop_lock;  // wakes the report thread early at the drop
  std::condition_variable stop_cv;
  LiveOut live;
  std::mutex target_lock;
  std::optional<PeerAddress> target;  // under target_lock
  std::unique_ptr<PictureWorker> pictures;
};

verra::Result<std::unique_ptr<OscIn>> listen(player::Player& player, uint16_t port,
                                             std::string name, Helpers helpers) {
  return listen(Feeds::of(player), port, std::move(name), std::move(helpers));
}

verra::Result<std::unique_ptr<OscIn>> listen(Feeds feeds, uint16_t port, std::string name,
                                             Helpers helpers) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return verra::err("port " + std::to_string(port) + " cannot be opened (" + system_text(errno) +
                      ")");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // this machine's programs only
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    const int e = errno;
    ::close(fd);
    if (e == EADDRINUSE)
      return verra::err("port " + std::to_string(port) + " is in use by another program");
    return verra::err("port " + std::to_string(port) + " cannot be opened (" + system_text(e) +
                      ")");
  }
  // Room for bursts while the receiving thread waits for a processor: about 3,000 small
  // datagrams (the system may hold it to less; a failure keeps its default).
  const int room = RECEIVE_BUFFER_BYTES;
  (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  socklen_t len = sizeof a;
  // getsockname reads back the bound port, which is the one the system chose when port is 0.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    const int e = errno;
    ::close(fd);
    return verra::err(system_text(e));
  }
  // The duplicate refers to the same socket, so the report thread sends from the listening port
  // through a handle of its own.
  const int report_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (report_fd < 0) {
    const int e = errno;
    ::close(fd);
    return verra::err(system_text(e));
  }

  std::unique_ptr<OscIn> in(new OscIn());
  in->port = ntohs(a.sin_port);
  in->state_ = std::make_unique<OscIn::State>();
  OscIn::State& s = *in->state_;
  s.feeds = std::move(feeds);
  s.name = std::move(name);
  s.fd = fd;
  s.report_fd = report_fd;
  // The picture worker gets its own copy of the colour helper before helpers is moved into the
  // state.
  s.pictures = std::make_unique<PictureWorker>(helpers.picture_colour);
  s.helpers = std::move(helpers);
  OscIn* self = in.get();
  // Both threads start only after every State field is set, since each reads the state from its
  // first line.
  in->report_ = std::thread([self] { self->report_loop(); });
  in->receive_ = std::thread([self] { self->receive_loop(); });
  return in;
}

OscIn::~OscIn() {
  State& s = *state_;
  route(nullptr);
  s.stop.store(true);
  { std::lock_guard lock(s.stop_lock); }
  s.stop_cv.notify_all();
  // The stop message wakes the blocking receive; shutting the socket for reading wakes it too,
  // so a lost datagram cannot keep the receiving thread waiting.
  send_reply(PeerAddress::loopback(port), "/kv/stop", {});
  ::shutdown(s.fd, SHUT_RD);
  // The threads are joined before the pictures and the handles go, since the receiving thread
  // feeds the picture worker and both threads use the sockets.
  if (report_.joinable()) report_.join();
  if (receive_.joinable()) receive_.join();
  s.pictures.reset();
  ::close(s.report_fd);
  ::close(s.fd);
}

uint64_t OscIn::now_frames() const {
  // The clock's heard() plus the feed's delay_frames; every untimed message of a datagram is
  // placed at this frame.
  return state_->feeds.clock->heard() + state_->feeds.delay_frames;
}

void OscIn::route(std::unique_ptr<midiout::Sink> sink) {
  State& s = *state_;
  // The old queue is closed and its thread joined before a new one starts, so two route threads
  // never run at once.
  s.live.routed.store(false);
  if (auto old = s.live.swap(nullptr)) old->close();
  if (route_.joinable()) route_.join();
  if (sink) {
    auto queue = std::make_shared<RouteQueue>();
    route_ = std::thread(route_thread, queue, std::move(sink));
    s.live.swap(std::move(queue));
    s.live.routed.store(true);
  } else {
    // With no sink, the pedals last seen are replayed to the player.
    restore_pedals();
  }
}

void OscIn::restore_pedals() {
  State& s = *state_;
  const uint64_t t = now_frames();
  for (std::size_t p = 0; p < 3; ++p) {
    for (uint8_t ch = 0; ch < 16; ++ch) {
      const uint8_t v = s.live.pedals[p][ch].load(std::memory_order_relaxed);
      // Only values of 64 or more, a pedal held down, are resent.
      if (v < 64) continue;
      const EventKind e = p == 0   ? EventKind::Sustain(v)
                          : p == 1 ? EventKind::Sostenuto(v)
                                   : EventKind::Soft(v);
      s.feeds.events.send({t, ch, e});
    }
  }
}

void OscIn::report_loop() {
  verra::name_thread("limiting report");
  State& s = *state_;
  bool last_active = false;
  while (!s.stop.load()) {
    {
      std::unique_lock lock(s.stop_lock);
      s.stop_cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return s.stop.load(); });
    }
    if (s.stop.load()) break;
    const float level = s.feeds.stats ? s.feeds.stats->limiter_osc.take() : 0.0f;
    std::optional<PeerAddress> target;
    {
      std::lock_guard lock(s.target_lock);
      target = s.target;
    }
    if (!target) {
      last_active = false;
      continue;
    }
    // Rounded to a tenth of a dB; e.g. 0.04 shows 0.0 and counts as inactive.
    const float shown = std::round(level * 10.0f) / 10.0f;
    const bool active = shown >= 0.1f;
    // Sends while active and once more after, so the peer gets the 0.0 that ends a run of
    // limiting; a missing target resets this.
    if (active || last_active) {
      const Arg args[] = {Arg::Float(shown), Arg::Str(s.name)};
      send_from(s.report_fd, *target, "/kv/limiting_db", args);
    }
    last_active = active;
  }
}

namespace {

// One datagram's handling on the receiving thread.
struct Handler {
  OscIn& in;
  OscIn::State& s;
  // Per-channel state handed to strum_events; it lives in receive_loop, so it carries over between
  // datagrams.
  std::array<std::vector<uint8_t>, 16>& held;
  const PeerAddress& from;
  uint64_t now;                   // player frames
  Clock::time_point now_instant;  // for a MIDI output
  std::optional<uint64_t> ntp;    // read once, for the first timed message

  uint8_t shaped(uint8_t velocity) const {
    // Velocity 0 is never shaped, so a note on with velocity 0 keeps its note-off meaning.
    return velocity >= 1 && s.helpers.velocity ? s.helpers.velocity(velocity) : velocity;
  }

  void events(std::span<const EventKind> list, uint8_t channel, uint64_t at, Clock::time_point due,
              bool routed) {
    for (EventKind e : list) {
      // A Dropped event ends the list; the events after it are not sent.
      if (e.tag() == Tag::Dropped) break;
      if (routed) {
        if (e.tag() == Tag::NoteOn) {
          s.live.send(due, {static_cast<uint8_t>(0x90 + channel), e.key(), shaped(e.velocity())});
        } else if (e.tag() == Tag::NoteOff) {
          s.live.send(due, {static_cast<uint8_t>(0x80 + channel), e.key(), 0});
        }
        // While routed, only note on and note off reach the MIDI output; other events in the list
        // are skipped.
        continue;
      }
      if (e.tag() == Tag::NoteOn) e.bytes[2] = shaped(e.velocity());
      s.feeds.events.send({at, channel, e});
    }
  }

  void reply_here(std::string_view address, std::span<const Arg> args) const {
    send_from(s.fd, from, address, args);
  }

  void refuse_render(uint32_t id, const std::string& why) const {
    // The output field is left empty, where RenderAsk::answer names the output file.
    const Arg args[] = {Arg::Int(static_cast<int32_t>(id)), Arg::Str("error"), Arg::Str(""),
                        Arg::Str(why)};
    reply_here("/kv/rendered", args);
  }

  void message(const Message& m, const Ask* a) {
    uint64_t at = now;
    Clock::time_point due = now_instant;
    if (m.time) {
      if (!ntp) ntp = ntp_now();
      const double delay = tag_delay(*m.time, *ntp);
      // The delay becomes both a player frame and a steady-clock instant; e.g. 0.25 s at 44100 Hz
      // adds 11025 frames.
      at = frames_later(now, delay, s.feeds.clock->rate);
      due += std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    }
    const bool routed = s.live.routed.load();
    if (const auto* x = a->as<Ask::Midi>()) {
      if (x->status == 0xB0 && (x->data1 == 64 || x->data1 == 66 || x->data1 == 67)) {
        const std::size_t p = x->data1 == 64 ? 0 : x->data1 == 66 ? 1 : 2;
        // Pedal values are stored whether or not routing is on, so restore_pedals can replay them
        // when routing ends.
        s.live.pedals[p][x->channel].store(x->data2, std::memory_order_relaxed);
      }
      if (routed) {
        // Routed messages keep their channel in the status byte; only note on velocities pass
        // through shaped.
        const uint8_t v = x->status == 0x90 ? shaped(x->data2) : x->data2;
        s.live.send(due, {static_cast<uint8_t>(x->status + x->channel), x->data1, v});
      } else {
        const uint8_t bytes[] = {x->status, x->data1, x->data2};
        const auto list = player::parse_midi(bytes);
        events(list, x->channel, at, due, false);
      }
    } else if (const auto* x = a->as<Ask::Events>()) {
      events(x->events, x->channel, at, due, routed);
    } else if (const auto* x = a->as<Ask::Strum>()) {
      const auto list = strum_events(held[x->channel], x);
      events(list, x->channel, at, due, routed);
    } else if (const auto* x = a->as<Ask::StrumOff>()) {
      const auto list = strum_events(held[x->channel], nullptr);
      events(list, x->channel, at, due, routed);
    } else if (a->as<Ask::AllNotesOff>()) {
      // Routed, all notes off goes to all 16 output channels at the due instant; otherwise the
      // player gets a panic command, without the time tag.
      if (routed) {
        for (uint8_t ch = 0; ch < 16; ++ch)
          s.live.send(due, {static_cast<uint8_t>(0xB0 | ch), 123, 0});
      } else {
        s.feeds.commands.send(player::Cmd{player::Cmd::Panic{}});
      }
    } else if (const auto* x = a->as<Ask::Level>()) {
      s.feeds.events.send({at, x->channel, EventKind::Level(x->db)});
    } else if (a->as<Ask::Ping>()) {
      std::vector<Arg> args{Arg::Int(19), Arg::Str(s.name)};
      args.insert(args.end(), m.args.begin(), m.args.end());
      reply_here("/kv/pong", args);
    } else if (const auto* x = a->as<Ask::Limiting>()) {
      std::lock_guard lock(s.target_lock);
      // A single target is kept: the last peer to turn the report on gets it, and any off request
      // clears it.
      if (x->on) s.target = from;
      else s.target.reset();
    } else if (const auto* x = a->as<Ask::MakeVideo>()) {
      in.videos.put(VideoAsk{x->args, from, false});
    } else if (a->as<Ask::CancelVideo>()) {
      in.videos.put(VideoAsk{{}, from, true});
    } else if (const auto* x = a->as<Ask::PictureColour>()) {
      s.pictures->ask(x->args, from);
    } else if (a->as<Ask::Render>() || a->as<Ask::RenderBand>()) {
      const bool band = a->as<Ask::RenderBand>() != nullptr;
      const auto& args = band ? a->as<Ask::RenderBand>()->args : a->as<Ask::Render>()->args;
      // Malformed requests get their own refusal first; renders_refused is checked only for a
      // request that read well.
      RenderRead r = read_render(args, band, from, s.helpers.local);
      if (!r.ask) {
        refuse_render(r.id, r.refusal);
      } else if (s.helpers.renders_refused) {
        refuse_render(r.id, *s.helpers.renders_refused);
      } else if (!in.renders.put(std::move(*r.ask))) {
        refuse_render(r.id, "too many renders are waiting; try again when these are done");
      }
    } else if (const auto* x = a->as<Ask::Channels>()) {
      in.channels.put(ChannelsAsk{x->channels, from});
    } else if (const auto* x = a->as<Ask::Space>()) {
      in.spaces.put(SpaceAsk{x->name, from});
    } else if (const auto* x = a->as<Ask::Preset>()) {
      in.presets.put(PresetAsk{x->name, x->number, x->force, from});
    }
  }
};

}  // namespace

void OscIn::receive_loop() {
  verra::raise_thread_priority();
  State& s = *state_;
  if (s.stop.load()) return;
  std::vector<uint8_t> buffer(65536);
  std::array<std::vector<uint8_t>, 16> held;
  std::vector<Message> messages;
  while (!s.stop.load()) {
    PeerAddress from;
    iovec part{buffer.data(), buffer.size()};
    msghdr header{};
    header.msg_name = &from.storage;
    header.msg_namelen = sizeof from.storage;
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    const ssize_t n = ::recvmsg(s.fd, &header, 0);
    if (s.stop.load()) break;
    if (n < 0) continue;  // a receive error is dropped
    from.length = header.msg_namelen;
    if (header.msg_flags & MSG_TRUNC) {  // more than the buffer holds: not a whole datagram
      ignored.fetch_add(1, std::memory_order_relaxed);
      continue;
    }
    // A Handler is built per datagram, so all messages of one bundle share one frame and instant
    // as their base.
    Handler h{*this, s, held, from, now_frames(), Clock::now(), std::nullopt};
    messages.clear();
    element(std::span<const uint8_t>(buffer.data(), static_cast<std::size_t>(n)), std::nullopt,
            messages);
    if (messages.empty()) ignored.fetch_add(1, std::memory_order_relaxed);
    for (const Message& m : messages) {
      // Counted before it is carried out, so that an answer is never seen before its count.
      const std::optional<Ask> a = ask(m);
      (a ? acted_on : ignored).fetch_add(1, std::memory_order_relaxed);
      if (a) h.message(m, &*a);
    }
  }
}

}  // namespace fretverra::osc
