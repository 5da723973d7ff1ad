// The Record action and the takes it gives: the recorder's reports collected into a take, and
// the finished take written as a take file on a writer thread.
#include <chrono>
#include <type_traits>
#include <utility>
#include <variant>

#include "app/core/app.h"
#include "base/text.h"

namespace fretverra::live {
void App::record() {
  using player::Cmd;
  // Armed, Record disarms; recording, it ends the take with its fade; otherwise it arms, passing
  // 8.0 with the fade-out ending and nullopt with ring_out.
  const std::uint8_t state = player->stats->recorder_state.load();
  if (state == player::RECORDER_ARMED) {
    player->commands.send(Cmd{Cmd::Record{std::nullopt, false}});
    status = "Record is off.";
  } else if (state == player::RECORDER_RECORDING) {
    player->commands.send(Cmd{Cmd::Record{std::nullopt, false}});
    status = "Ending the take. It fades out over 4 s; press Record again to end it at once.";
  } else {
    player->commands.send(
        Cmd{Cmd::Record{rec.ring_out ? std::nullopt : std::optional<double>(8.0), true}});
    status = std::string("Record is ready. The first note starts the take, and it ends by itself ") +
             (rec.ring_out ? "when the sound has died"
                       : "when the sound has died, or faded out 8 s after the last note") +
             ". Press Record again to switch it off.";
  }
}

// Drains the player's own report channel at the player's rate.
void App::collect_takes(bool final) { collect_reports(player->reports, player->rate, final); }

void App::collect_reports(player::Receiver<player::Rec>& reports, double rate, bool final) {
  // try_receive doesn't wait, so the loop takes only the reports already sent.
  while (auto report = reports.try_receive()) {
    std::visit(
        [&](auto& r) {
          using R = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<R, player::Rec::Start>) {
            // A Start begins a new take with the pre-roll as its first block; emplace drops any
            // take still open without saving it.
            rec.take.emplace();
            rec.take_rate = rate;
            rec.take->sound.push_back(std::move(r.preroll));
            status = "Recording. It ends by itself when the sound has died; Record ends it now.";
          } else if constexpr (std::is_same_v<R, player::Rec::Block>) {
            // Blocks and events that arrive without a take are dropped.
            if (rec.take) rec.take->sound.push_back(std::move(r.samples));
          } else if constexpr (std::is_same_v<R, player::Rec::Event>) {
            if (rec.take) rec.take->events.push_back({r.at, r.channel, r.event});
          } else {
            finish_take(r.trim, final);
          }
        },
        report->what);
  }
  // On the final call a take still open is finished with no cut and saved on this thread.
  if (final) finish_take(0, true);
}

void App::finish_take(std::uint64_t cut, bool final) {
  if (!rec.take) return;
  // rec.take is emptied at once, so later Block and Event reports are dropped until the next
  // Start.
  Take done = std::move(*rec.take);
  rec.take.reset();
  // A take_rate of 0, left when no Start set it, falls back to the player's rate.
  const double rate = rec.take_rate > 0.0 ? rec.take_rate : player->rate;
  if (final) {
    // The final take is written on this thread and its result shown at once.
    auto saved = save_take(done, cut, rate, recordings, rec.file_level);
    status = saved ? *saved
                   : "The take could not be saved: " + verra::without_end_dots(saved.error()) + ".";
    return;
  }
  // The writer's future waits for it when dropped, so a take is never left half done.
  rec.take_writers.push_back(std::async(std::launch::async,
                                    [done = std::move(done), cut, rate, folder = recordings,
                                     level = rec.file_level] {
                                      return save_take(done, cut, rate, folder, level);
                                    }));
  status = "Writing the take.";
}

}  // namespace fretverra::live
