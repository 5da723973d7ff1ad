/*
 * Runs the look-ahead workers. Each thread takes announcements from the request channel, computes
 * the recipe and sends it back under its sequence, until either channel fails. The owning side
 * files results in kept, takes them by strike sequence and drops those whose strikes have passed.
 */
#include "piano/stream/synth/lookahead.h"

#include <utility>

#include "base/threads.h"

namespace ivorykit::stream::synth {

model::NoteSpec prepare(const model::Model& m, const NoteSettings& settings, std::uint64_t seed,
                        const Announcement& a) {
  // Seeded by note_seed of the announcement's sequence, so the recipe depends only on the
  // announcement, the settings and the engine seed.
  return m.note_touched(a.key, a.velocity, a.una_corda, settings, note_seed(seed, a.sequence),
                        std::nullopt, 1);
}

Ahead Ahead::start(const std::shared_ptr<const model::Model>& model, NoteSettings settings,
                   std::uint64_t seed) {
  Ahead a;
  a.requests_ = std::make_shared<Channel<Announcement>>();
  a.results_ = std::make_shared<Channel<Prepared>>();
  a.workers_.reserve(WORKERS);
  for (std::size_t t = 0; t < WORKERS; ++t) {
    // Each thread captures the channel and model shared_ptrs by value, so they outlive a move of
    // the Ahead.
    a.workers_.emplace_back([requests = a.requests_, results = a.results_, model, settings,
                             seed] {
      verra::name_thread("ivory ahead");
      Announcement r{};
      while (requests->receive(r)) {
        // A failed send means results are closed; the worker then ends without draining the
        // requests.
        if (!results->send({r.sequence, prepare(*model, settings, seed, r)})) return;
      }
    });
  }
  return a;
}

Ahead& Ahead::operator=(Ahead&& o) noexcept {
  if (this != &o) {
    // Joins this object's own threads first, because move-assigning the vector would destroy
    // joinable threads, which calls std::terminate.
    stop();
    announced = std::move(o.announced);
    kept = std::move(o.kept);
    requests_ = std::move(o.requests_);
    results_ = std::move(o.results_);
    workers_ = std::move(o.workers_);
  }
  return *this;
}

Ahead::~Ahead() { stop(); }

void Ahead::stop() {
  // Closing comes before joining, so the workers' loops can see a failed receive or send and end.
  if (requests_) requests_->close();
  if (results_) results_->close();
  for (auto& t : workers_) t.join();
  workers_.clear();
}

bool Ahead::request(const Announcement& a) { return requests_ && requests_->send(a); }

bool Ahead::try_receive(Prepared& out) { return results_ && results_->try_receive(out); }

bool Ahead::receive_until(std::chrono::steady_clock::time_point deadline, Prepared& out) {
  return results_ && results_->receive_until(deadline, out);
}

void Ahead::keep(Prepared result) { kept.insert_or_assign(result.sequence, std::move(result.recipe)); }

bool Ahead::take(std::uint64_t sequence, model::NoteSpec& out) {
  auto it = kept.find(sequence);
  if (it == kept.end()) return false;
  out = std::move(it->second);
  kept.erase(it);
  return true;
}

// lower_bound finds the first kept sequence not below the bound: with {3, 5, 7}, drop_below(5)
// leaves {5, 7}.
void Ahead::drop_below(std::uint64_t sequence) { kept.erase(kept.begin(), kept.lower_bound(sequence)); }

}  // namespace ivorykit::stream::synth
