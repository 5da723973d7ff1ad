/*
 * Binds the Pace interface to the player's output clock and to the steady clock and sleep, and
 * converts seconds to rounded frames.
 */
#include "app/player/pace.h"

#include <thread>

#include "base/convert.h"

namespace fretverra::player {

namespace {

class OutputPace final : public Pace {
 public:
  explicit OutputPace(std::shared_ptr<OutputClock> clock) : clock_(std::move(clock)) {}
  uint64_t heard() const override { return clock_->heard(); }
  double rate() const override { return clock_->rate; }
  uint64_t now_ns() const override {
    // Nanoseconds since the steady clock's epoch; only differences between readings carry meaning.
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
  }
  void sleep(std::chrono::nanoseconds d) override { std::this_thread::sleep_for(d); }

 private:
  std::shared_ptr<OutputClock> clock_;
};

}  // namespace

// At 48000, 0.01 s gives 480 frames.
uint64_t nearest_frames(double seconds, double rate) {
  return verra::round_sat<uint64_t>(seconds * rate);
}

std::shared_ptr<Pace> output_pace(std::shared_ptr<OutputClock> clock) {
  return std::make_shared<OutputPace>(std::move(clock));
}

}  // namespace fretverra::player
