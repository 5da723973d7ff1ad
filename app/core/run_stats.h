// The run statistics: from one measurement of the sound thread, the statistics line that the
// details text shows and the row of the run-statistics log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace fretverra::live
