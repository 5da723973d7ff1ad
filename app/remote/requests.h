// The composer's requests that the application answers (videos, renders, rooms, channels,
// presets): the records the receiving thread queues, the bounded queues that carry them, and
// how a render request is read from its message's arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/osc/codec.h"
#include "app/osc/reply.h"

namespace fretverra::osc {

// "/kv/make_video" (its arguments as they came) or "/kv/cancel_video".
struct VideoAsk {
  std::vector<Arg> args;
  PeerAddress asker;  // where "/kv/video" replies go
  bool cancel = false;
};

// One part of a band render.
struct BandPart {
  float level = 0.0f;   // dB, -60..12
  uint8_t channel = 1;  // 1..16
  std::filesystem::path output;
};

// "/kv/render" or "/kv/render_band".
struct RenderAsk {
  std::optional<double> rate;  // 8000..192000 when given
  std::filesystem::path input;
  std::filesystem::path output;  // the band's first part's file; named in every reply
  std::vector<BandPart> parts;   // a band render's parts
  std::optional<float> level;    // a single render's band level, dB
  PeerAddress asker;
  uint32_t id = 0;

  // Sends "/kv/rendered" (id, status, output file, text) to the asker from a fresh socket.
  void answer(std::string_view status, std::string_view text) const;
};

struct ChannelsAsk {
  std::vector<int64_t> channels;
  PeerAddress asker;
};

struct SpaceAsk {
  std::string name;
  PeerAddress asker;
};

struct PresetAsk {
  std::optional<std::string> name;  // none: the list is asked for
  uint8_t number = 0;               // 0 the whole program, 1..16 a MIDI channel
  bool force = false;
  PeerAddress asker;
};

// Whether a whole path lies on this computer (not on a network share).
using LocalCheck = std::function<bool(const std::filesystem::path&)>;
// The check used when the program gives none: a whole path that does not begin with two
// slashes (the network share forms).
bool plain_local(const std::filesystem::path& path);

// A render request built from its arguments, or the refusal sent back as "/kv/rendered" with
// the status "error".
struct RenderRead {
  std::optional<RenderAsk> ask;
  uint32_t id = 0;  // the request's number, also for a refusal
  std::string refusal;
};
// Reads "/kv/render" (`band` false) or "/kv/render_band" arguments sent from `asker`. Files the
// instrument would write must be whole local paths ending in ".wav", none of them the part
// file or another part's output; the part file must be a whole path (whether a file is there is
// left to the render).
RenderRead read_render(std::span<const Arg> args, bool band, const PeerAddress& asker,
                       const LocalCheck& local);

// A queue of requests for the application, holding at most `capacity` that wait; the
// receiving thread puts, the window's thread takes.
template <typename T>
class Requests {
 public:
  static constexpr std::size_t CAPACITY = 256;

  // False, with the request dropped, when the queue is full or closed.
  bool put(T request) {
    std::lock_guard lock(lock_);
    if (closed_ || waiting_.size() >= CAPACITY) return false;
    waiting_.push_back(std::move(request));
    return true;
  }
  // The oldest waiting request, if any.
  std::optional<T> take() {
    std::lock_guard lock(lock_);
    if (waiting_.empty()) return std::nullopt;
    std::optional<T> out(std::move(waiting_.front()));
    waiting_.pop_front();
    return out;
  }
  // The application stopped reading: later puts fail, the waiting requests go.
  void close() {
    std::lock_guard lock(lock_);
    closed_ = true;
    waiting_.clear();
  }
  std::size_t size() {
    std::lock_guard lock(lock_);
    return waiting_.size();
  }

 private:
  std::mutex lock_;
  std::deque<T> waiting_;
  bool closed_ = false;
};

}  // namespace fretverra::osc
