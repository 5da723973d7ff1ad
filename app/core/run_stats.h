// The run statistics: from one measurement of the sound thread, the statistics line that the
// details text shows and the row of the run-statistics log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/instant.h"
#include "app/player/commands.h"

namespace fretverra::live {

// One measurement with what the window's thread adds to it.
struct StatsInput {
  player::Measurement m;
  double rate = 48000.0;              // output frames a second
  std::uint64_t frames_played = 0;    // the device's frames since the player started
  std::vector<std::uint64_t> underrun_positions;  // taken in this interval, in frames
  std::uint64_t underruns = 0;        // since start
  std::uint64_t late_events = 0;      // since start
  double window_fps = 0.0;
  double process_cpu_pct = 0.0;
  std::size_t slots_in_use = 1;
  std::string_view product;           // the product's name
};

// The 36 field names joined by TAB, then a line feed.
std::string stats_header();
// One row of the log: the 36 fields joined by TAB, then a line feed.
std::string stats_row(const StatsInput& in);
// The statistics line.
std::string stats_line(const StatsInput& in);

// Starts the log with its header when it is missing, cannot be examined or is empty; errors
// are dropped.
void start_stats_log(const std::filesystem::path& path);
// Appends one row; errors are dropped.
void append_stats_row(const std::filesystem::path& path, std::string_view row);

// The process's CPU time, user plus system, in seconds; 0 when it cannot be had.
double process_cpu_seconds();

// The recent statistics lines kept at most.
inline constexpr std::size_t RECENT_STATS_LINES = 240;

// The application's run statistics: the recent statistics lines, the log they go to, and when
// the run started and the last measurement was taken, with the CPU time and frames then.
class RunStats {
 public:
  std::deque<std::string> lines;
  std::optional<std::filesystem::path> log;
  Instant started;
  Instant last;
  double cpu_at_last = 0.0;
  std::uint64_t frames_at_last = 0;
};

}  // namespace fretverra::live
