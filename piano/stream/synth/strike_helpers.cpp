/*
 * Runs strikes on a few helper threads through a fixed board of job pointers, using kept jobs that
 * allocate nothing once set up. The poster takes a job, fills it in, posts it and wakes the
 * helpers. Whichever side moves state from POSTED to TAKEN makes the strike and then stores DONE.
 * holders counts the poster and the board, and release is called once for each; the call that
 * brings it to zero clears the job and marks it free for job() to hand out again.
 */
#include "piano/stream/synth/strike_helpers.h"

#include <immintrin.h>

#include <algorithm>

#include "base/threads.h"

namespace ivorykit::stream::synth {

// Empties everything a strike filled in, so the next poster starts from a blank job.
void NoteJob::clear() {
  model.reset();
  voice_settings.reset();
  strings.reset();
  places.reset();
  note = {};
  voice.reset();
  rings_made = false;
  ring_adds.clear();
  // Lists a helper kept go; the room to lend lists stays for the next poster.
  while (lists.size() > 0) (void)lists.take_empty(0);
  while (osc_lists.size() > 0) (void)osc_lists.take_empty(0);
}

void release(NoteJob* job) {
  // Only the holder that brings the count from 1 to 0 clears; acq_rel makes the other holder's
  // writes visible first.
  if (job->holders.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  job->clear();
  // The job is marked free only after clearing, so job() never hands out a half-cleared job.
  job->in_use.store(false, std::memory_order_release);
}

namespace {

// The poster's floating-point modes while it lives.
class PosterModes {
 public:
  // Saves this thread's MXCSR and loads the poster's, so rounding and flush-to-zero match the
  // owning thread; the destructor restores the saved word.
  explicit PosterModes(unsigned modes) : saved_(_mm_getcsr()) { _mm_setcsr(modes); }
  ~PosterModes() { _mm_setcsr(saved_); }
  PosterModes(const PosterModes&) = delete;
  PosterModes& operator=(const PosterModes&) = delete;

 private:
  unsigned saved_;
};

model::NoteSpec recipe(const NoteJob& job, pool::SpareLists<float>* lists) {
  return job.model->note_touched(job.key, job.velocity, job.una_corda, job.quality, job.seed,
                                 job.pluck, 1, lists, true);
}

}  // namespace

model::NoteSpec make_note(const NoteJob& job, pool::SpareLists<float>* lists) {
  const PosterModes modes(job.float_modes);
  return recipe(job, lists);
}

void make_strike(NoteJob& job, RingWork* work) {
  const PosterModes modes(job.float_modes);
  // The recipe draws its attack lists from the job's lent lists, not the engine's.
  job.note = recipe(job, &job.lists);
  if (!job.voice_settings) return;
  // Rings need both tables and work lists; make_here may pass none, and rings_made then stays
  // false.
  if (job.strings && job.places && work != nullptr) {
    strike_rings(*job.strings, job.note.partials, job.string_gain, job.key - LOWEST_KEY,
                 job.weights, job.wash_tone, *work);
    ring_adds(work->rings, *job.places, job.voice_settings->rate, job.hash_keys, job.ring_adds);
    job.rings_made = true;
  }
  StrikeFacts facts;
  // The key is stored here, as for the rings above, as an offset from LOWEST_KEY.
  facts.key = job.key - LOWEST_KEY;
  facts.velocity = job.velocity;
  facts.una_corda = job.una_corda;
  facts.note_seed = job.seed;
  facts.pluck = job.pluck;
  // The note keeps its partials, which the engine's thread reads for the strings' bank.
  job.voice = make_voice(host_of(*job.voice_settings, &job.osc_lists), std::move(job.note), facts);
}

StrikeHelpers& StrikeHelpers::shared() {
  // Half the hardware threads, at most 3; a count of 0 or 1 gives no helpers, and job() then
  // returns none.
  static StrikeHelpers helpers(std::min<std::size_t>(3, std::thread::hardware_concurrency() / 2));
  return helpers;
}

StrikeHelpers::StrikeHelpers(std::size_t threads)
    : jobs_(threads > 0 ? std::make_unique<NoteJob[]>(JOBS) : nullptr) {
  // Room for the lists a poster lends, so that lending them allocates nothing.
  for (std::size_t i = 0; jobs_ && i < JOBS; ++i) {
    jobs_[i].lists.prepare(2, 0, 0);
    jobs_[i].osc_lists.prepare(1, 0, 0);
  }
  // Each helper writes its work lists before the first strike can reach it: memory first
  // written while an engine plays would cost page faults beside the sound thread's own.
  std::latch ready{std::ptrdiff_t(threads)};
  threads_.reserve(threads);
  for (std::size_t t = 0; t < threads; ++t)
    threads_.emplace_back([this, &ready] { work(ready); });
  // The constructor returns only after every helper has written its lists.
  ready.wait();
}

StrikeHelpers::~StrikeHelpers() {
  stop_.store(true);
  // stop is raised before one permit per thread is released, so every waiting helper wakes, sees
  // it and returns.
  posted_.release(std::ptrdiff_t(threads_.size()));
  for (std::thread& t : threads_) t.join();
  // Jobs still on the board lose the board's hold here; a poster's hold is untouched.
  for (std::atomic<NoteJob*>& place : board_)
    if (NoteJob* job = place.exchange(nullptr)) release(job);
}

NoteJob* StrikeHelpers::job() {
  if (!jobs_) return nullptr;
  for (std::size_t i = 0; i < JOBS; ++i) {
    NoteJob& j = jobs_[i];
    bool used = false;
    // The exchange claims a free job atomically, so two posters never receive the same one.
    if (!j.in_use.compare_exchange_strong(used, true, std::memory_order_acq_rel)) continue;
    j.state.store(NoteJob::POSTED, std::memory_order_relaxed);
    j.holders.store(2, std::memory_order_relaxed);
    return &j;
  }
  return nullptr;
}

bool StrikeHelpers::post(NoteJob* job) {
  for (std::atomic<NoteJob*>& place : board_) {
    NoteJob* empty = nullptr;
    if (place.compare_exchange_strong(empty, job, std::memory_order_acq_rel)) return true;
  }
  // holders drops to 1, leaving the caller's hold for its own release.
  job->holders.fetch_sub(1, std::memory_order_relaxed);  // the board never held it
  return false;
}

void StrikeHelpers::wake(std::size_t count) {
  if (count > 0) posted_.release(std::ptrdiff_t(count));
}

void StrikeHelpers::work(std::latch& ready) {
  verra::name_thread("strike helper");
  // This helper's work lists for strikes' rings, written once now.
  std::vector<sympathetic::DrivePartial> partials, scratch;
  std::vector<sympathetic::Drive> drives;
  std::vector<sympathetic::Ring> rings;
  constexpr std::size_t ROOM = 2048;
  for (auto* list : {&partials, &scratch}) {
    list->reserve(ROOM);
    pool::write_room(*list, ROOM);
  }
  drives.reserve(ROOM);
  pool::write_room(drives, ROOM);
  rings.reserve(ROOM);
  pool::write_room(rings, ROOM);
  RingWork ring_work{partials, scratch, drives, rings};
  ready.count_down();
  for (;;) {
    // One permit per posted job; a helper that finds the board empty because another took the job
    // just waits again.
    posted_.acquire();
    if (stop_.load()) return;
    for (std::atomic<NoteJob*>& place : board_) {
      NoteJob* job = place.exchange(nullptr, std::memory_order_acq_rel);
      if (job == nullptr) continue;
      int posted = NoteJob::POSTED;
      // The strike is made only if neither make_here nor collect_nothing claimed it first; either
      // way the board's hold is dropped.
      if (job->state.compare_exchange_strong(posted, NoteJob::TAKEN, std::memory_order_acq_rel)) {
        make_strike(*job, &ring_work);
        job->state.store(NoteJob::DONE, std::memory_order_release);
      }
      release(job);
      break;
    }
  }
}

namespace {

// The job's lent lists, back to `back`.
void give_back(NoteJob* job, Spares back) {
  while (job->lists.size() > 0) back.samples.give(job->lists.take_empty(0));
  while (job->osc_lists.size() > 0) back.oscs.give(job->osc_lists.take_empty(0));
  back.rings.give(std::move(job->ring_adds));
}

}  // namespace

void StrikeHelpers::collect_nothing(NoteJob* job, Spares back) {
  int posted = NoteJob::POSTED;
  // Lists go back if no helper started (now TAKEN_BACK) or the strike is DONE; while TAKEN the
  // helper still uses them, and the last holder's clear takes them.
  if (job->state.compare_exchange_strong(posted, NoteJob::TAKEN_BACK, std::memory_order_acq_rel) ||
      posted == NoteJob::DONE)
    give_back(job, back);
  release(job);
}

bool StrikeHelpers::make_here(NoteJob* job, RingWork* work) {
  int posted = NoteJob::POSTED;
  // Fails once a helper has TAKEN the job; the caller then awaits it or makes it again.
  if (!job->state.compare_exchange_strong(posted, NoteJob::TAKEN, std::memory_order_acq_rel))
    return false;
  make_strike(*job, work);
  job->state.store(NoteJob::DONE, std::memory_order_release);
  return true;
}

std::optional<MadeStrike> StrikeHelpers::take_done(NoteJob* job, Spares back) {
  if (job->state.load(std::memory_order_acquire) != NoteJob::DONE) return std::nullopt;
  // Ring weights are set only when rings were made, so the caller can tell whether ring_adds were
  // worked out.
  MadeStrike made{std::move(job->note), std::move(job->voice), std::nullopt, {}};
  if (job->rings_made) {
    made.ring_weights = job->weights;
    made.ring_adds = std::move(job->ring_adds);
  }
  give_back(job, back);
  release(job);
  return made;
}

std::optional<MadeStrike> StrikeHelpers::await(NoteJob* job, std::chrono::microseconds wait,
                                                Spares back) {
  const auto until = std::chrono::steady_clock::now() + wait;
  // Spins with a pause hint until DONE or the deadline; on timeout the caller still holds the job.
  while (job->state.load(std::memory_order_acquire) != NoteJob::DONE) {
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    _mm_pause();
  }
  return take_done(job, back);
}

model::NoteSpec StrikeHelpers::make_again(NoteJob* job, Spares back) {
  // Uses the engine's lists, as a helper may still be writing the job's lent ones; the helper's
  // later release then frees the job.
  model::NoteSpec note = make_note(*job, &back.samples);
  release(job);
  return note;
}

}  // namespace ivorykit::stream::synth
