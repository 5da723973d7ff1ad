// The OSC service for the composer: one UDP socket on 127.0.0.1, a receiving thread that turns
// each message into timed events for the player, MIDI output messages, replies or requests for
// the application, and a thread that reports the output limiter's work to whoever asked.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/osc/codec.h"
#include "app/osc/reply.h"
#include "app/player/channel.h"
#include "app/player/commands.h"
#include "app/player/midi_out.h"
#include "app/player/output.h"
#include "app/remote/live_out.h"
#include "app/remote/requests.h"
#include "base/result.h"

namespace fretverra::player {
class Player;
}

namespace fretverra::osc {

// What the service takes from the running player.
struct Feeds {
  player::Sender<player::TimedEvent> events;
  player::Sender<player::Cmd> commands;
  std::shared_ptr<player::OutputClock> clock;
  uint64_t delay_frames = 0;
  std::shared_ptr<player::Stats> stats;

  static Feeds of(player::Player& player);
};

// What the service asks of the program's other parts; each may be left empty.
struct Helpers {
  // The picture's vivid colour, or the sentence refusing it (the video maker's picture check
  // and colour); without it every picture colour request fails.
  using picture_colour_t =
      std::function<verra::Result<std::array<uint8_t, 3>>(const std::filesystem::path&)>;
  picture_colour_t picture_colour;
  // Whether a whole path lies on this computer; `plain_local` without it.
  LocalCheck local;
  // Shapes a note-on velocity of 1..127 (the MIDI input's velocity map); unchanged without it.
  std::function<uint8_t(uint8_t)> velocity;
  // For a program that renders no parts: the sentence that answers every render request it
  // would otherwise queue (as "/kv/rendered" with the status "error").
  std::optional<std::string> renders_refused;
};

// Answers "/kv/picture_color" requests one at a time on one thread, holding at most 16 that
// wait; every request gets its answer.
class PictureWorker {
 public:
  static constexpr std::size_t CAPACITY = 16;
  explicit PictureWorker(Helpers::picture_colour_t colour);
  ~PictureWorker();
  PictureWorker(const PictureWorker&) = delete;
  PictureWorker& operator=(const PictureWorker&) = delete;

  // Queues the request; past the queue it is answered "failed" at once.
  void ask(std::vector<Arg> args, const PeerAddress& asker);

 private:
  struct Job {
    std::vector<Arg> args;
    PeerAddress asker;
  };
  void run();

  Helpers::picture_colour_t colour_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

// The running service; releasing it stops both threads (and the route thread).
class OscIn {
 public:
  ~OscIn();
  OscIn(const OscIn&) = delete;
  OscIn& operator=(const OscIn&) = delete;

  // Routes the composer's notes to `sink` (the old route thread silences its port and ends),
  // or, without one, back to the sound thread with the held pedals restored.
  void route(std::unique_ptr<midiout::Sink> sink);
  // Sends the sustain, sostenuto and soft pedals the composer holds (values 64 and up) to the
  // sound thread.
  void restore_pedals();
  // The heard position plus the delay, in player frames.
  uint64_t now_frames() const;

  uint16_t port = 0;
  // The requests for the application.
  Requests<VideoAsk> videos;
  Requests<RenderAsk> renders;
  Requests<ChannelsAsk> channels;
  Requests<SpaceAsk> spaces;
  Requests<PresetAsk> presets;
  // Messages acted on and messages ignored (not OSC, not ours, bad arguments).
  std::atomic<uint64_t> acted_on{0};
  std::atomic<uint64_t> ignored{0};

  // What the running threads use; it outlives them (the destructor joins them first).
  struct State;

 private:
  friend verra::Result<std::unique_ptr<OscIn>> listen(Feeds feeds, uint16_t port, std::string name,
                                                      Helpers helpers);
  OscIn() = default;
  void receive_loop();
  void report_loop();

  std::unique_ptr<State> state_;
  std::thread report_;
  std::thread receive_;
  std::thread route_;  // the running route thread, if any
};

// Binds 127.0.0.1:`port` and starts the service; `name` is the identity text of replies.
// Errors: "port {} is in use by another program", "port {} cannot be opened ({})", or the
// system's text when the bound socket cannot be set up.
verra::Result<std::unique_ptr<OscIn>> listen(Feeds feeds, uint16_t port, std::string name,
                                             Helpers helpers = {});
verra::Result<std::unique_ptr<OscIn>> listen(player::Player& player, uint16_t port,
                                             std::string name, Helpers helpers = {});

// The system's clock as an NTP time (seconds since 1900 in the high 32 bits).
uint64_t ntp_now();
// The delay in seconds of a message timed `tag` at NTP time `now`: 0 when the tag lies in the
// past or more than an hour ahead.
double tag_delay(uint64_t tag, uint64_t now);
// `now` plus `seconds` at `rate`, in whole frames (the fraction dropped), held to the range.
uint64_t frames_later(uint64_t now, double seconds, double rate);

}  // namespace fretverra::osc
