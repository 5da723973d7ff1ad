// Look-ahead note preparation: announced hammer notes are computed on four worker threads, so a
// strike can take the finished recipe instead of computing it on the sound thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "piano/model/model.h"
#include "piano/model/note.h"
#include "piano/stream/synth/channel.h"

namespace ivorykit::stream::synth {

using NoteSettings = model::QualitySettings;

// An announced note: key (MIDI note), velocity, the una corda state when announced, and the
// number of the strike it is meant for.
struct Announcement {
  std::uint8_t key;
  std::uint8_t velocity;
  bool una_corda;
  std::uint64_t sequence;
  bool operator==(const Announcement&) const = default;
};

// A finished recipe for strike `sequence`.
struct Prepared {
  std::uint64_t sequence = 0;
  model::NoteSpec recipe;
};

// The note seed of strike n of an engine with `seed`.
constexpr std::uint64_t note_seed(std::uint64_t seed, std::uint64_t n) {
  return 1099511628211ULL * seed + n;
}

// The recipe strike `sequence` computes for a hammer-struck announcement.
model::NoteSpec prepare(const model::Model& m, const NoteSettings& settings, std::uint64_t seed,
                        const Announcement& a);

// The look-ahead store: the request and result channels, the four workers, the announcements not
// yet struck and the recipes waiting for their strike. Dropping it closes both channels and joins
// the workers (a worker computing a recipe finishes it first).
class Ahead {
 public:
  static constexpr std::size_t WORKERS = 4;
  // Announcements beyond this many outstanding ones are ignored.
  static constexpr std::size_t MOST_ANNOUNCED = 128;

  // Creates the channels and starts the workers.
  static Ahead start(const std::shared_ptr<const model::Model>& model, NoteSettings settings,
                     std::uint64_t seed);

  Ahead(Ahead&&) noexcept = default;
  Ahead& operator=(Ahead&&) noexcept;
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;
  ~Ahead();

  // Sends a request to the workers; false when they have all ended.
  bool request(const Announcement& a);
  // Receiving results: without waiting, or until a deadline.
  bool try_receive(Prepared& out);
  bool receive_until(std::chrono::steady_clock::time_point deadline, Prepared& out);
  // Files a result under its sequence, replacing one kept there.
  void keep(Prepared result);
  // Takes the recipe of a sequence into `out`, when it is kept.
  bool take(std::uint64_t sequence, model::NoteSpec& out);
  // Drops every kept recipe below a sequence.
  void drop_below(std::uint64_t sequence);

  std::deque<Announcement> announced;
  std::map<std::uint64_t, model::NoteSpec> kept;

  std::size_t workers() const { return workers_.size(); }

 private:
  Ahead() = default;
  void stop();

  std::shared_ptr<Channel<Announcement>> requests_;
  std::shared_ptr<Channel<Prepared>> results_;
  std::vector<std::thread> workers_;
};

}  // namespace ivorykit::stream::synth
