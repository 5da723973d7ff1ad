/*
 * Starts and stops the live player. start asks the mode's rate, floors the delay and builds the
 * ring, clock, records and channels. It then either gives a renderer to the host side, or starts
 * the output (a silent pacing thread or a device opened through a request whose answer it waits
 * for), measures the largest pull during a warm-up to raise the delay, and last starts the sound
 * thread that renders into the ring. stop raises the shared flag and joins the threads before
 * releasing the device and the tap.
 */
#include "app/player/player.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <future>
#include <vector>

#include "app/player/in_blocks.h"
#include "app/player/tap.h"
#include "base/convert.h"
#include "base/threads.h"

namespace fretverra::player {

using fretverra_core::stream::Engine;

namespace {

// Ring samples beyond the two per delay frame.
constexpr std::size_t RING_EXTRA = 24576;
// The most frames a device's period can add to the delay.
constexpr uint64_t MOST_RAISE = 8192;
constexpr std::size_t PIECE = 128;
constexpr std::size_t BLOCK = fretverra_core::stream::BLOCK;
constexpr std::size_t PACING_FRAMES = 480;
// The warm-up waits, 2 ms at a time and at most 400 ms, until the output has pulled six times.
constexpr uint64_t WARM_UP_PULLS = 6;
constexpr auto WARM_UP_STEP = std::chrono::milliseconds(2);
constexpr auto WARM_UP_MOST = std::chrono::milliseconds(400);
// The sound thread's longest wait for room, which bounds how late it sees the stop flag.
constexpr auto ROOM_WAIT = std::chrono::milliseconds(2);
constexpr const char* NOT_OPENED = "the sound output could not be opened";

// Splits a count into whole seconds and remainder: 1500000000 ns gives 1 s and 500000000 ns.
timespec to_timespec(std::chrono::nanoseconds ns) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
  t.tv_nsec = static_cast<long>(ns.count() % 1000000000);
  return t;
}

std::chrono::nanoseconds monotonic_now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// Stands in for a device: pulls 480 frames at a time at the rate, against absolute deadlines
// counted from the start, and throws the sound away.
void silent_pacing(std::unique_ptr<OutputFeed> feed, const std::shared_ptr<std::atomic<bool>>& stop,
                   double rate) {
  verra::name_thread("silent output");
  verra::raise_thread_priority(verra::ThreadRank::Output);
  std::vector<float> buffer(2 * PACING_FRAMES, 0.0f);
  const std::chrono::nanoseconds start = monotonic_now();
  // count is the frames pulled so far including this pull; each deadline is start plus count /
  // rate, so late wakeups do not accumulate drift. At 48000 the first deadline is 10 ms after
  // start.
  uint64_t count = PACING_FRAMES;
  while (!stop->load(std::memory_order_acquire)) {
    feed->pull(buffer, 2);
    const auto deadline =
        start +
        std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(count) / rate * 1e9));
    // A loop that is already late pulls again at once, catching up to the absolute schedule.
    if (monotonic_now() < deadline) {
      const timespec t = to_timespec(deadline);
      // clock_nanosleep returns the error number; an interrupted sleep restarts toward the same
      // absolute deadline.
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &t, nullptr) == EINTR) {
      }
    }
    count += PACING_FRAMES;
  }
}

// The sound thread: renders a block whenever the output has taken enough that the ring holds
// less than the delay ahead, and otherwise waits for room at most 2 ms at a time.
void sound_thread(std::unique_ptr<Renderer> renderer, const std::shared_ptr<SampleRing>& ring,
                  const std::shared_ptr<OutputClock>& clock,
                  const std::shared_ptr<std::atomic<bool>>& stop,
                  const std::shared_ptr<RoomSignal>& room, uint64_t delay_frames) {
  verra::name_thread("sound");
  verra::raise_thread_priority(verra::ThreadRank::Sound);
  Renderer& r = *renderer;
  Stats& stats = r.stats();
  // Piece mode renders 128 frames a step, otherwise the engine's BLOCK.
  const std::size_t block = r.piece_mode() ? PIECE : BLOCK;
  const uint64_t back = r.piece_mode() ? PIECE : 512;
  // lead is the delay less a margin of 128 or 512 frames, never below zero.
  const uint64_t lead = delay_frames > back ? delay_frames - back : 0;
  const std::size_t need = 2 * block;
  std::vector<float> interleaved(need);
  while (!stop->load(std::memory_order_acquire)) {
    r.take();
    // Ahead when one more block would pass the frames handed out plus the lead; the max with block
    // lets the first block render before any pull. Piece mode, delay 960: lead 832, so at 0 handed
    // out the thread renders 0→768 and waits when 768 + 128 > 832.
    bool ahead = r.rendered() + block > std::max<uint64_t>(clock->handed_out() + lead, block);
    // A ring without room for a whole interleaved block also counts as ahead, so each pushed block
    // fits.
    if (!ahead) ahead = ring->writable() < need;
    if (ahead) {
      // Underruns begin to count only once the output has pulled five times and the thread has
      // caught up.
      if (stats.pulls.load(std::memory_order_relaxed) >= 5) {
        stats.started.store(true, std::memory_order_relaxed);
      }
      std::unique_lock<std::mutex> lock(room->lock);
      // Woken by the feed after each pull, or after 2 ms at most.
      room->cv.wait_for(lock, ROOM_WAIT);
      continue;
    }
    r.render(block);
    const std::span<const float> left = r.left();
    const std::span<const float> right = r.right();
    for (std::size_t i = 0; i < block; ++i) {
      interleaved[2 * i] = left[i];
      interleaved[2 * i + 1] = right[i];
    }
    (void)ring->push_some(interleaved);
    r.done(block);
  }
}

}  // namespace

// The rate of a mode: Silent 48000, Host the host's, the devices their own.
verra::Result<double> output_rate(OutputMode mode, uint32_t host_rate, const Outputs& outputs) {
  switch (mode) {
    case OutputMode::Silent: return 48000.0;
    case OutputMode::Host:
      if (host_rate == 0) return verra::err("the host gave no sample rate");
      return static_cast<double>(host_rate);
    case OutputMode::Shared:
    case OutputMode::Exclusive: {
      const DeviceOutput& d = mode == OutputMode::Shared ? outputs.shared : outputs.exclusive;
      if (!d.rate || !d.open) return verra::err("no audio output device");
      verra::Result<double> r = d.rate();
      // A device rate that is zero, negative, infinite or not a number counts as no device; an
      // error from the rate query passes through unchanged.
      if (r && !(*r > 0.0 && std::isfinite(*r))) return verra::err("no audio output device");
      return r;
    }
  }
  return verra::err("no audio output device");
}

void raise_sound_thread() { verra::raise_thread_priority(verra::ThreadRank::Workers); }


DelayChoice floor_delay(double asked, OutputMode mode, bool pieces) {
  DelayChoice out{0.045, false};
  // Asked 0.03 s in Shared mode with pieces: piece mode at 0.03 s, above the 0.02 floor; the same
  // without pieces gives 0.045 s.
  if (asked < 0.06 && pieces) {
    out.piece_mode = true;
    out.seconds = mode == OutputMode::Exclusive ? 0.015 : mode == OutputMode::Host ? 0.0 : 0.02;
  }
  if (asked > out.seconds) out.seconds = asked;  // not a number keeps the floor
  return out;
}

uint64_t frames_of(double seconds, double rate) {
  return verra::sat_cast<uint64_t>(seconds * rate);
}

std::size_t ring_samples(uint64_t delay_frames) {
  // A 0.045 s delay at 48000 (2160 frames) gives 4320 + 24576 = 28896 samples.
  return static_cast<std::size_t>(2 * delay_frames) + RING_EXTRA;
}

RaisedDelay raise_for_device(uint64_t largest_pull, uint64_t delay_frames, double rate,
                             bool piece_mode) {
  RaisedDelay out{delay_frames, std::nullopt};
  // t is 10 ms of frames; a largest pull no longer than that keeps the delay.
  const uint64_t t = verra::round_sat<uint64_t>(0.01 * rate);
  if (largest_pull <= t) return out;
  const uint64_t f = frames_of(piece_mode ? 0.02 : 0.045, rate);
  // The raise is the largest pull plus the floor's excess over 10 ms, held between the delay and
  // the delay + 8192. At 48000 in block mode: t 480, f 2160, extra 1680; a pull of 1024 with delay
  // 2160 gives clamp(2704, 2160, 10352) = 2704.
  const uint64_t extra = f > t ? f - t : 0;
  const uint64_t ceiling = delay_frames + MOST_RAISE;
  const uint64_t r = std::clamp(largest_pull + extra, delay_frames, ceiling);
  // The period is kept only when the delay grows.
  if (r > delay_frames) {
    out.frames = r;
    out.period = DevicePeriod{largest_pull, delay_frames};
  }
  return out;
}

HostRender::HostRender(std::unique_ptr<Renderer> renderer, std::shared_ptr<OutputClock> clock,
                       uint64_t lead)
    : renderer(std::move(renderer)), clock(std::move(clock)), lead(lead) {}

void HostRender::render(std::span<float> left, std::span<float> right) {
  Renderer& r = *renderer;
  r.take();
  Stats& stats = r.stats();
  // Each host callback counts as one pull, as a device pull does in the feed.
  stats.pulls.fetch_add(1, std::memory_order_relaxed);
  const float target = stats.muted.load(std::memory_order_relaxed) ? 0.0f : 1.0f;
  // The same 5 ms ramp as the feed, from the renderer's rate.
  const auto step = static_cast<float>(1.0 / (r.rate() * 0.005));
  const std::size_t n = std::min(left.size(), right.size());
  // Chunks of at most BLOCK frames, each rendered and finished with done before the next.
  for (std::size_t at = 0; at < n; at += BLOCK) {
    const std::size_t c = std::min(BLOCK, n - at);
    r.render(c);
    const std::span<const float> l = r.left();
    const std::span<const float> rr = r.right();
    for (std::size_t i = 0; i < c; ++i) {
      gain = ramp_toward(gain, target, step);
      left[at + i] = l[i] * gain;
      right[at + i] = rr[i] * gain;
    }
    r.done(c);
  }
  // In host-pulled mode the frames handed out are what heard reports.
  clock->pulled(n, std::chrono::steady_clock::now());
}

verra::Result<std::unique_ptr<Player>> Player::start(std::unique_ptr<Engine> engine, double delay,
                                                     OutputMode mode, uint32_t host_rate,
                                                     const Outputs& outputs) {
  VERRA_ASSERT(engine != nullptr);
  // Gives the engine's stream code the function that raises a thread to the workers' rank.
  fretverra_core::stream::SOUND_THREAD_START.set(raise_sound_thread);

  verra::Result<double> rate = output_rate(mode, host_rate, outputs);
  if (!rate) return verra::err(rate.error());

  // The constructor is private, so make_unique cannot reach it.
  std::unique_ptr<Player> p(new Player());
  p->mode = mode;
  p->rate = *rate;
  p->pieces = engine->pieces();
  const DelayChoice floored = floor_delay(delay, mode, p->pieces);
  p->piece_mode = floored.piece_mode;
  p->delay_frames = frames_of(floored.seconds, p->rate);
  auto ring = std::make_shared<SampleRing>(ring_samples(p->delay_frames));
  p->clock = std::make_shared<OutputClock>(p->rate, mode == OutputMode::Host);
  p->stats = std::make_shared<Stats>();
  p->keys = std::make_shared<Keys>();

  p->tap_ = tap_for(mode, p->rate);

  auto [event_tx, event_rx] = make_channel<TimedEvent>();
  auto [cmd_tx, cmd_rx] = make_channel<Cmd>();
  auto [rec_tx, rec_rx] = make_channel<Rec>();
  p->events = event_tx;
  p->commands = cmd_tx;
  p->reports = std::move(rec_rx);

  if (mode == OutputMode::Host) {
    if (!p->pieces) engine = std::make_unique<InBlocks>(std::move(engine));
    // Host mode drops the floor: the asked seconds in rounded frames, 0 for a non-positive or
    // not-a-number ask, used as the host side's lead.
    p->delay_frames = verra::round_sat<uint64_t>(delay > 0.0 ? delay * p->rate : 0.0);
    auto renderer =
        std::make_unique<Renderer>(std::move(engine), std::move(event_rx), std::move(cmd_rx),
                                   p->rate, p->stats, p->keys, Recorder(rec_tx, p->rate), true);
    p->host.emplace(std::move(renderer), p->clock, p->delay_frames);
    p->piece_mode = true;
    p->output_name = "the host";
    return p;
  }

  auto room = std::make_shared<RoomSignal>();
  auto feed = std::make_unique<OutputFeed>(p->stats, ring, p->clock, room,
                                           p->tap_ ? p->tap_->ring() : nullptr, p->rate);
  if (mode == OutputMode::Silent) {
    p->pacing_ = std::thread(silent_pacing, std::move(feed), p->stop_, p->rate);
    p->output_name = "silent output";
  } else {
    const DeviceOutput& device = mode == OutputMode::Shared ? outputs.shared : outputs.exclusive;
    OutputRequest request;
    request.rate = p->rate;
    request.feed = std::move(feed);
    if (mode == OutputMode::Exclusive) {
      // Dropouts the device reports count only after the start is marked, as the feed's underruns
      // do.
      request.glitch = [stats = p->stats] {
        if (stats->started.load(std::memory_order_relaxed)) {
          stats->underruns.fetch_add(1, std::memory_order_relaxed);
        }
      };
    }
    std::future<verra::Result<std::string>> answer = request.answer.get_future();
    p->device_ = device.open(std::move(request));
    std::optional<verra::Result<std::string>> said;
    try {
      // Blocks until the output's thread answers; a broken promise throws future_error, which
      // leaves `said` empty.
      said.emplace(answer.get());
    } catch (const std::future_error&) {
    }
    if (!said || !*said) {
      // The player's destructor releases the output and the tap and joins their threads.
      return verra::err(said ? said->error() : std::string(NOT_OPENED));
    }
    p->output_name = said->value();
  }

  // Exclusive mode skips the warm-up and keeps its delay.
  if (mode != OutputMode::Exclusive) {
    const auto began = std::chrono::steady_clock::now();
    while (p->stats->pulls.load(std::memory_order_relaxed) < WARM_UP_PULLS &&
           std::chrono::steady_clock::now() - began < WARM_UP_MOST) {
      std::this_thread::sleep_for(WARM_UP_STEP);
    }
    const RaisedDelay raised =
        raise_for_device(p->stats->largest_pull.load(std::memory_order_relaxed), p->delay_frames,
                         p->rate, p->piece_mode);
    p->delay_frames = raised.frames;
    p->device_period = raised.period;
  }

  auto renderer =
      std::make_unique<Renderer>(std::move(engine), std::move(event_rx), std::move(cmd_rx), p->rate,
                                 p->stats, p->keys, Recorder(rec_tx, p->rate), p->piece_mode);
  // The sound thread starts last, with the delay after any raise, so its lead follows the device's
  // period.
  p->sound_ = std::thread(sound_thread, std::move(renderer), std::move(ring), p->clock, p->stop_,
                          std::move(room), p->delay_frames);
  return p;
}

void Player::panic() { (void)commands.send(Cmd{Cmd::Panic{}}); }

void Player::layers(LayersEdit edit) { (void)commands.send(Cmd{Cmd::Layers{std::move(edit)}}); }

// Destroying the handle stops and joins the output's thread; the sound thread keeps running and
// waits for room at most 2 ms at a time.
void Player::release_output() { device_.reset(); }

void Player::stop() {
  // The flag is shared with the sound and pacing threads; both are joined before the device handle
  // and the tap are destroyed, which stops their own threads.
  stop_->store(true, std::memory_order_release);
  if (sound_.joinable()) sound_.join();
  if (pacing_.joinable()) pacing_.join();
  device_.reset();
  tap_.reset();
}

Player::~Player() { stop(); }

}  // namespace fretverra::player
