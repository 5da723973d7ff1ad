/*
 * Turns one measurement of the sound thread into two texts: a tab-separated row for the
 * run-statistics log, whose columns follow FIELDS, and a readable statistics line. Stage times are
 * read from StageTimes through the member pointers in STAGES, picked by index for the row and by
 * walking the table for the line. Each stage's time becomes a percentage of one core over the
 * audio seconds of the interval. The log gets its header only when it is missing or empty, and
 * each row is appended by opening the file again; errors of the POSIX calls are ignored.
 */
#include "app/core/run_stats.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <ctime>

#include "base/numfmt.h"

namespace fretverra::live {
namespace {

using verra::fmt_fixed;
using Stage = std::uint64_t fretverra_core::stream::StageTimes::*;
using fretverra_core::stream::StageTimes;

// Pairs a label with a pointer to the StageTimes field it reads, so one loop can read every stage
// of any StageTimes.
struct NamedStage {
  const char* name;
  Stage field;
};

// The eleven stages in their order, with the names the line shows.
constexpr std::array<NamedStage, 11> STAGES = {{
    {"strings", &StageTimes::voices_ns},
    {"sympathetic", &StageTimes::resonance_ns},
    {"body", &StageTimes::body_ns},
    {"mics", &StageTimes::mics_ns},
    {"eq", &StageTimes::eq_ns},
    {"room", &StageTimes::room_ns},
    {"note starts", &StageTimes::note_starts_ns},
    {"helpers", &StageTimes::helpers_ns},
    {"starts: waiting", &StageTimes::note_wait_ns},
    {"starts: worked out here", &StageTimes::note_here_ns},
    {"starts: ringing strings", &StageTimes::note_ring_ns},
}};

// Column names in the order stats_row pushes its fields; a new field has to be added in both
// places, at the same position.
constexpr std::array<const char*, 36> FIELDS = {
    "time_s",           "load_pct",           "busiest_piece_pct",    "voices",
    "dropouts",         "underrun_at_ms",     "late_notes",           "limiter_db",
    "retired_engines",  "window_fps",         "process_cpu_pct",      "voices_load",
    "resonance_load",   "body_load",          "mics_load",            "eq_load",
    "room_load",        "limiter_load",       "note_starts_load",     "helpers_load",
    "partials",         "resonance_partials", "tails",                "busiest_frames",
    "busiest_segments", "busiest_note_starts", "busiest_voices_ms",   "busiest_resonance_ms",
    "busiest_body_ms",  "busiest_mics_ms",    "busiest_eq_ms",        "busiest_room_ms",
    "busiest_note_starts_ms", "busiest_note_wait_ms", "busiest_note_here_ms",
    "busiest_note_ring_ms",
};

// A stage's share of one core while the interval's audio was rendered, in percent.
double share(std::uint64_t ns, double audio_seconds) {
  // Nanoseconds over audio seconds: 5e8 ns while 10 s of audio was rendered gives 0.5 / 10, so 5%.
  // The 1e-9 floor keeps an interval without audio from dividing by zero.
  return double(ns) * 1e-9 / std::max(audio_seconds, 1e-9) * 100.0;
}

double ms(std::uint64_t ns) { return double(ns) * 1e-6; }

// Counts the device's frames, so 96000 frames at 48000 give 2.0 s.
double time_s(const StatsInput& in) { return double(in.frames_played) / in.rate; }

std::vector<double> underrun_ms(const StatsInput& in) {
  std::vector<double> out;
  // Frame positions become milliseconds, so 2400 at 48000 gives 50 ms.
  for (std::uint64_t p : in.underrun_positions) out.push_back(double(p) / in.rate * 1000.0);
  return out;
}

std::vector<std::string> tail_names(const StageTimes& t) {
  std::vector<std::string> out;
  if (t.body_tail) out.emplace_back("body");
  if (t.mics_tail) out.emplace_back("mics");
  if (t.room_tail) out.emplace_back("room");
  return out;
}

std::string joined(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

std::string tails_text(const StageTimes& t, std::string_view sep) {
  auto names = tail_names(t);
  return names.empty() ? std::string("none") : joined(names, sep);
}

std::uint64_t retired(const StatsInput& in) {
  // Engines beyond one per slot in use count as retired: with 2 slots and 5 engines, 3. At least
  // one slot is assumed, and fewer engines than slots give 0, not a wrapped-around count.
  const std::uint64_t slots = std::max<std::uint64_t>(in.slots_in_use, 1);
  return in.m.engines > slots ? in.m.engines - slots : 0;
}

}  // namespace

std::string stats_header() {
  std::string out;
  for (std::size_t i = 0; i < FIELDS.size(); ++i) {
    if (i) out += '\t';
    out += FIELDS[i];
  }
  return out + "\n";
}

std::string stats_row(const StatsInput& in) {
  const auto& m = in.m;
  const auto& p = m.parts;
  const auto& b = m.busiest_piece;
  std::vector<std::string> f;
  f.push_back(fmt_fixed(time_s(in), 3));
  // The load is in tenths of a percent, so 734 becomes 73.4.
  f.push_back(fmt_fixed(double(m.load) / 10.0, 1));
  f.push_back(fmt_fixed(m.busiest_fraction * 100.0, 1));
  f.push_back(std::to_string(p.voices));
  f.push_back(std::to_string(in.underruns));
  std::vector<std::string> at;
  for (double v : underrun_ms(in)) at.push_back(fmt_fixed(v, 1));
  // Positions are joined by ';' inside one column, so the tabs still separate columns; the column
  // is empty when there were none.
  f.push_back(joined(at, ";"));
  f.push_back(std::to_string(in.late_events));
  f.push_back(fmt_fixed(m.limiter_db, 1));
  f.push_back(std::to_string(retired(in)));
  f.push_back(fmt_fixed(in.window_fps, 0));
  f.push_back(fmt_fixed(in.process_cpu_pct, 1));
  // STAGES 0 to 5, strings to room, fill the six stage load columns; limiter, note starts and
  // helpers follow from their own fields.
  for (std::size_t i : {0, 1, 2, 3, 4, 5}) {
    f.push_back(fmt_fixed(share(p.*STAGES[i].field, m.audio_seconds), 2));
  }
  f.push_back(fmt_fixed(share(m.limiter_ns, m.audio_seconds), 2));
  f.push_back(fmt_fixed(share(p.note_starts_ns, m.audio_seconds), 2));
  f.push_back(fmt_fixed(share(p.helpers_ns, m.audio_seconds), 2));
  f.push_back(std::to_string(p.partials));
  f.push_back(std::to_string(p.resonance_partials));
  // Commas within the column keep the tabs free as column separators.
  f.push_back(tails_text(p, ","));
  f.push_back(std::to_string(m.busiest_frames));
  f.push_back(std::to_string(b.segments));
  f.push_back(std::to_string(b.note_starts));
  // Index 7, helpers, is skipped because the busiest-piece columns have no helpers entry; the
  // other ten stages fill the ten busiest_*_ms columns in order.
  for (std::size_t i : {0, 1, 2, 3, 4, 5, 6, 8, 9, 10}) f.push_back(fmt_fixed(ms(b.*STAGES[i].field), 3));
  return joined(f, "\t") + "\n";
}

std::string stats_line(const StatsInput& in) {
  const auto& m = in.m;
  const auto& p = m.parts;
  const auto& b = m.busiest_piece;
  std::string load = "load " + fmt_fixed(double(m.load) / 10.0, 1) + "%, busiest piece " +
                     fmt_fixed(m.busiest_fraction * 100.0, 0) + "% of its time, limiting " +
                     fmt_fixed(m.limiter_db, 1) + " dB | ";
  // Without part measurements the stage breakdown, counts and tails are left out; load, limiting,
  // window and dropouts stay.
  if (!m.parts_measured) {
    load += "parts not measured";
  } else {
    std::vector<std::string> stages;
    stages.reserve(STAGES.size());
    for (const auto& s : STAGES) {
      stages.push_back(std::string(s.name) + " " + fmt_fixed(share(p.*s.field, m.audio_seconds), 2));
    }
    load += joined(stages, ", ") + ", limiter " + fmt_fixed(share(m.limiter_ns, m.audio_seconds), 2) +
            " (% of a core) | voices " + std::to_string(p.voices) + ", partials " +
            std::to_string(p.partials) + ", sympathetic " + std::to_string(p.resonance_partials) +
            ", engines " + std::to_string(m.engines) + ", notes started " +
            std::to_string(p.note_starts) + " (" + std::to_string(p.not_ready) +
            " not ready ahead) | tails: " + tails_text(p, ", ");
    // The busiest-piece detail appears only when a busiest piece was measured, that is, with a
    // nonzero frame count.
    if (m.busiest_frames != 0) {
      std::vector<std::string> piece;
      for (const auto& s : STAGES) {
        // Helpers are left out of the busiest piece here, as in the log row.
        if (s.field == &StageTimes::helpers_ns) continue;
        piece.push_back(std::string(s.name) + " " + fmt_fixed(ms(b.*s.field), 2));
      }
      load += " | busiest piece (" + std::to_string(m.busiest_frames) + " frames): " +
              std::to_string(b.segments) + " segments, " + std::to_string(b.note_starts) +
              " note starts, " + std::to_string(b.voices) + " voices, " +
              std::to_string(b.partials) + " partials, " + std::to_string(b.resonance_partials) +
              " sympathetic; " + joined(piece, ", ") + " (ms)";
    }
  }
  std::string drops;
  auto at = underrun_ms(in);
  if (!at.empty()) {
    std::vector<std::string> items;
    items.reserve(at.size());
    // Whole milliseconds here, while the log row keeps one decimal.
    for (double v : at) items.push_back(fmt_fixed(v, 0));
    drops = " | dropouts at " + joined(items, ", ") + " ms";
  }
  // The time is padded on the left to 7 characters so successive lines line up, as 12.3 becomes "
  // 12.3".
  return verra::pad_left(fmt_fixed(time_s(in), 1), 7) + " s  " + load + " | window " +
         fmt_fixed(in.window_fps, 0) + " drawings a second, " + std::string(in.product) + " " +
         fmt_fixed(in.process_cpu_pct, 1) + "% of a core" + drops;
}

void start_stats_log(const std::filesystem::path& path) {
  struct stat sb {};
  // A file that exists and has content keeps its rows; a failed stat, such as for a missing file,
  // or a size of 0 leads to a new header.
  if (::stat(path.c_str(), &sb) == 0 && sb.st_size > 0) return;
  const std::string header = stats_header();
  // O_TRUNC empties a file that stat could not examine but open can; the 0666 mode is reduced by
  // the umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  // A short or failed write is passed over without notice.
  [[maybe_unused]] ssize_t w = ::write(fd, header.data(), header.size());
  ::close(fd);
}

void append_stats_row(const std::filesystem::path& path, std::string_view row) {
  // Each row opens, appends and closes, so no descriptor stays open between measurements; O_APPEND
  // places every write at the end.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t w = ::write(fd, row.data(), row.size());
  ::close(fd);
}

double process_cpu_seconds() {
  timespec t{};
  // The clock counts the CPU time of all the process's threads; when it fails the result is 0
  // instead of an error.
  if (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) return 0.0;
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace fretverra::live
