// Helper threads that work out the recipes, voices and string rings of a piece's strikes beside
// the engine's own thread. The owning thread never blocks on them: it makes a strike no helper
// has started itself, takes a finished one, and while a helper makes one it makes the other
// strikes not started yet; with none left it gives the helper a short, bounded time and then
// makes that strike again itself. What a strike's inputs give has the same bits on whichever
// thread it is made.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <latch>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

#include "piano/model/model.h"
#include "piano/model/note.h"
#include "piano/pool/spare_lists.h"
#include "piano/stream/synth/sympathetic.h"
#include "piano/stream/synth/synth_voice.h"
#include "piano/stream/synth/voice_settings.h"

namespace ivorykit::stream::synth {

// The engine's spare lists that a job borrows from and gives back to.
struct Spares {
  pool::SpareLists<float>& samples;
  pool::SpareLists<Osc>& oscs;
  pool::SpareLists<RingAdd>& rings;
};

// One strike asked of the helpers: its inputs, its recipe and voice once made, and who has it.
struct NoteJob {
  enum State : int { POSTED, TAKEN, DONE, TAKEN_BACK };

  std::shared_ptr<const model::Model> model;
  model::QualitySettings quality{24, 2, false};
  std::uint8_t key = 0, velocity = 0;
  bool una_corda = false;
  std::uint64_t sequence = 0, seed = 0;  // the strike's number and its note seed
  unsigned float_modes = 0;  // the poster's floating-point control word (flushing to zero)
  model::PluckChoice pluck{};  // the string and fret a plucked strike is expected to take
  // With settings, the voice is made too (at frame 0; see `stamp_strike`).
  std::optional<VoiceSettings> voice_settings;
  // With a string table (and voice settings), the strike's rings of the resonating strings too,
  // driven at these weights by the partials at this gain.
  std::shared_ptr<const StringTable> strings;
  std::shared_ptr<const std::vector<Triple>> places;
  sympathetic::KeyWeights weights{};
  std::pair<std::uint64_t, std::uint64_t> hash_keys{};  // the bank index's
  double string_gain = 1.0;
  double wash_tone = 0.0;

  model::NoteSpec note;
  std::optional<Voice> voice;
  bool rings_made = false;
  // The rings, in a list the poster lends when it has one.
  std::vector<RingAdd> ring_adds;
  // Lists lent by the poster for the attack and the oscillators: used by whoever makes the
  // strike, then given back.
  pool::SpareLists<float> lists;
  pool::SpareLists<Osc> osc_lists;

  std::atomic<int> state{POSTED};
  std::atomic<int> holders{2};  // the poster and the board; the last to let go frees it
  std::atomic<bool> in_use{false};  // handed out by the helpers' kept jobs

  // Drops what the job holds, keeping the room its lists were lent in.
  void clear();
};

// A strike's recipe and, when they were asked for, its voice and rings.
struct MadeStrike {
  model::NoteSpec note;
  std::optional<Voice> voice;
  // The rings worked out ahead and the weights they were driven at.
  std::optional<sympathetic::KeyWeights> ring_weights;
  std::vector<RingAdd> ring_adds;
};

// Lets go of a job: the last holder clears it and gives it back to the kept jobs.
void release(NoteJob* job);

class StrikeHelpers {
 public:
  // The process-wide helpers: up to three threads (fewer on small machines), started on first
  // use and joined at exit.
  static StrikeHelpers& shared();
  ~StrikeHelpers();
  StrikeHelpers(const StrikeHelpers&) = delete;
  StrikeHelpers& operator=(const StrikeHelpers&) = delete;

  // A kept job to fill in and post, held by the caller and the board to be; none when there are
  // no helpers or every kept job is in use. Allocates nothing.
  NoteJob* job();
  // Offers a job; false when there is no free place on the board, and the job is then the
  // caller's alone. The helpers start on what was posted once woken.
  bool post(NoteJob* job);
  // Wakes helpers for `count` jobs posted (one call for a piece's strikes).
  void wake(std::size_t count);
  // Makes a posted job's strike on this thread when no helper has started it (with its lent
  // lists, its rings in `work` when given); false when a helper has it.
  static bool make_here(NoteJob* job, RingWork* work);
  // The recipe and voice of a finished job, its lent lists left over going to `back`; lets go of
  // the job. None while it is not finished.
  static std::optional<MadeStrike> take_done(NoteJob* job, Spares back);
  // The recipe and voice of a job a helper has started, once it finishes within `wait` (spun
  // for, no lock taken); none past that, the job still held.
  static std::optional<MadeStrike> await(NoteJob* job, std::chrono::microseconds wait,
                                         Spares back);
  // The recipe of a job a helper has not finished, made here again (its lists from `back`, the
  // helper keeping the lent ones) without its voice; lets go of the job.
  static model::NoteSpec make_again(NoteJob* job, Spares back);
  // Lets go of a posted job whose strike is not wanted (a helper that has not started it skips
  // it); its lent lists go to `back` unless a helper still has them.
  static void collect_nothing(NoteJob* job, Spares back);

  std::size_t threads() const { return threads_.size(); }

 private:
  explicit StrikeHelpers(std::size_t threads);
  void work(std::latch& ready);

  static constexpr std::size_t PLACES = 64;
  std::array<std::atomic<NoteJob*>, PLACES> board_{};
  // The kept jobs: more than the board holds, as a helper may still hold jobs taken off it.
  std::unique_ptr<NoteJob[]> jobs_;
  static constexpr std::size_t JOBS = 2 * PLACES;
  std::counting_semaphore<PLACES * 4> posted_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Makes a job's recipe (the strike's own call of the note model, its attack left to a stream,
// its lists taken from `lists` when given) under the floating-point modes of the poster.
model::NoteSpec make_note(const NoteJob& job, pool::SpareLists<float>* lists);
// Makes a job's recipe and, with voice settings, its voice and (working in `work`, when given)
// its rings, with the job's lent lists.
void make_strike(NoteJob& job, RingWork* work);

}  // namespace ivorykit::stream::synth
