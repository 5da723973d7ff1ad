// Helper threads that work out the recipes of a piece's strikes while the engine's own thread
// works out the first of them. The owning thread never waits for them: it makes a recipe no
// helper has started itself, takes a finished one, and while a helper makes one it makes the
// other recipes not started yet; with none left it makes that recipe again itself. A recipe
// depends only on its inputs, so it has the same bits on whichever thread it is made.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

#include "piano/model/model.h"
#include "piano/model/note.h"
#include "piano/pool/spare_lists.h"

namespace ivorykit::stream::synth {

// One strike's recipe asked of the helpers: its inputs, the recipe once made, and who has it.
struct NoteJob {
  enum State : int { POSTED, TAKEN, DONE, TAKEN_BACK };

  std::shared_ptr<const model::Model> model;
  model::QualitySettings quality{24, 2, false};
  std::uint8_t key = 0, velocity = 0;
  bool una_corda = false;
  std::uint64_t sequence = 0, seed = 0;  // the strike's number and its note seed
  unsigned float_modes = 0;  // the poster's floating-point control word (flushing to zero)
  model::NoteSpec note;
  // Lists lent by the poster for the attack: used by whoever makes the recipe, then given back.
  pool::SpareLists<float> lists;

  std::atomic<int> state{POSTED};
  std::atomic<int> holders{2};  // the poster and the board; the last to let go deletes it
};

// Lets go of a job: the last holder deletes it.
void release(NoteJob* job);

class StrikeHelpers {
 public:
  // The process-wide helpers: up to three threads (fewer on small machines), started on first
  // use and joined at exit.
  static StrikeHelpers& shared();
  ~StrikeHelpers();
  StrikeHelpers(const StrikeHelpers&) = delete;
  StrikeHelpers& operator=(const StrikeHelpers&) = delete;

  // Offers a job (held by the caller and, once posted, by the board); false when there are no
  // helpers or no free place on the board, and the job is then the caller's alone.
  bool post(NoteJob* job);
  // Makes a posted job's recipe on this thread when no helper has started it (with its lent
  // lists); false when a helper has it.
  static bool make_here(NoteJob* job);
  // The recipe of a finished job, its lent lists left over going to `back`; lets go of the job.
  // None while it is not finished.
  static std::optional<model::NoteSpec> take_done(NoteJob* job, pool::SpareLists<float>& back);
  // The recipe of a job a helper has not finished, made here again (its lists from `back`, the
  // helper keeping the lent ones); lets go of the job.
  static model::NoteSpec make_again(NoteJob* job, pool::SpareLists<float>& back);
  // Lets go of a posted job whose recipe is not wanted (a helper that has not started it skips
  // it); its lent lists go to `back` unless a helper still has them.
  static void collect_nothing(NoteJob* job, pool::SpareLists<float>& back);

  std::size_t threads() const { return threads_.size(); }

 private:
  explicit StrikeHelpers(std::size_t threads);
  void work();

  static constexpr std::size_t PLACES = 64;
  std::array<std::atomic<NoteJob*>, PLACES> board_{};
  std::counting_semaphore<PLACES * 4> posted_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

// Makes a job's recipe (the strike's own call of the note model, its attack left to a stream,
// its lists taken from `lists` when given) under the floating-point modes of the poster.
model::NoteSpec make_note(const NoteJob& job, pool::SpareLists<float>* lists);

}  // namespace ivorykit::stream::synth
