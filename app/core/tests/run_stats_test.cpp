/*
 * Tests the text forms of one interval's run statistics: stats_line builds a readable summary,
 * stats_row a tab-separated row, and start_stats_log and append_stats_row write a log whose header
 * is stats_header. The line, the row and the header are checked as exact strings, so any change to
 * the format must change these expected texts with it.
 */
#include "app/core/run_stats.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "app/core/tests/temp_folder.h"

namespace fretverra::live {
namespace {

// Every count and time is nonzero, so each part of the line and each row column is present. 480000
// frames at 48000 a second give "10.0 s", and load 523 reads as 52.3%.
StatsInput busy() {
  StatsInput in;
  in.product = "LowVerra";
  in.rate = 48000.0;
  in.frames_played = 480000;
  // 24000 frames is 500 ms; 36030 frames is 750.625 ms, shown as 751 in the line and 750.6 in the
  // row.
  in.underrun_positions = {24000, 36030};
  in.underruns = 5;
  in.late_events = 1;
  in.window_fps = 59.6;
  in.process_cpu_pct = 12.34;
  in.slots_in_use = 1;
  auto& m = in.m;
  m.parts_measured = true;
  m.load = 523;
  m.busiest_fraction = 0.456;
  m.limiter_db = 1.5f;
  m.engines = 3;
  m.audio_seconds = 1.0;
  m.limiter_ns = 4000000;
  auto& p = m.parts;
  // Each part's time is shown over audio_seconds as a percentage of one core, so 250000000 ns over
  // 1.0 s gives "strings 25.00".
  p.voices_ns = 250000000;
  p.resonance_ns = 50000000;
  p.body_ns = 10000000;
  p.eq_ns = 2000000;
  p.room_ns = 30000000;
  p.note_starts_ns = 5000000;
  p.helpers_ns = 40000000;
  p.note_wait_ns = 1000000;
  p.note_here_ns = 3000000;
  p.voices = 12;
  p.partials = 340;
  p.resonance_partials = 56;
  p.note_starts = 7;
  p.not_ready = 2;
  // Nonzero tail counts are listed by name, giving "tails: body, room".
  p.body_tail = 1;
  p.room_tail = 4;
  m.busiest_frames = 128;
  auto& b = m.busiest_piece;
  b.segments = 3;
  b.note_starts = 2;
  b.voices = 10;
  b.partials = 300;
  b.resonance_partials = 50;
  // The busiest piece's times are shown in milliseconds, so 1234000 ns gives 1.23 in the line and
  // 1.234 in the row.
  b.voices_ns = 1234000;
  b.resonance_ns = 500000;
  b.body_ns = 100000;
  b.eq_ns = 20000;
  b.room_ns = 300000;
  b.note_starts_ns = 50000;
  b.helpers_ns = 999;
  b.note_wait_ns = 10000;
  b.note_here_ns = 20000;
  return in;
}

TEST(RunStats, MeasuredLineAndRow) {
  const StatsInput in = busy();
  EXPECT_EQ(stats_line(in),
            "   10.0 s  load 52.3%, busiest piece 46% of its time, limiting 1.5 dB | strings 25.00, "
            "sympathetic 5.00, body 1.00, mics 0.00, eq 0.20, room 3.00, note starts 0.50, helpers "
            "4.00, starts: waiting 0.10, starts: worked out here 0.30, starts: ringing strings "
            "0.00, limiter 0.40 (% of a core) | voices 12, partials 340, sympathetic 56, engines "
            "3, notes started 7 (2 not ready ahead) | tails: body, room | busiest piece (128 "
            "frames): 3 segments, 2 note starts, 10 voices, 300 partials, 50 sympathetic; strings "
            "1.23, sympathetic 0.50, body 0.10, mics 0.00, eq 0.02, room 0.30, note starts 0.05, "
            "starts: waiting 0.01, starts: worked out here 0.02, starts: ringing strings 0.00 (ms) "
            "| window 60 drawings a second, LowVerra 12.3% of a core | dropouts at 500, 751 ms");
  EXPECT_EQ(stats_row(in),
            "10.000\t52.3\t45.6\t12\t5\t500.0;750.6\t1\t1.5\t2\t60\t12.3\t25.00\t5.00\t1.00\t0.00\t"
            "0.20\t3.00\t0.40\t0.50\t4.00\t340\t56\tbody,room\t128\t3\t2\t1.234\t0.500\t0.100\t"
            "0.000\t0.020\t0.300\t0.050\t0.010\t0.020\t0.000\n");
}

// The expected "0.5 s" from 24000 frames means that, with rate left at its default, 24000 frames
// last half a second.
TEST(RunStats, UnmeasuredQuietInterval) {
  StatsInput in;
  in.product = "LowVerra";
  in.frames_played = 24000;
  in.m.load = 10;
  in.m.busiest_fraction = 0.02;
  in.m.engines = 1;
  in.m.busiest_frames = 0;
  in.window_fps = 30.0;
  in.process_cpu_pct = 3.0;
  EXPECT_EQ(stats_line(in),
            "    0.5 s  load 1.0%, busiest piece 2% of its time, limiting 0.0 dB | parts not "
            "measured | window 30 drawings a second, LowVerra 3.0% of a core");
  const std::string row = stats_row(in);
  EXPECT_EQ(row.rfind("0.500\t1.0\t2.0\t0\t0\t\t0\t0.0\t0\t30\t3.0\t", 0), 0u) << row;
  EXPECT_NE(row.find("\tnone\t0\t0\t0\t0.000\t"), std::string::npos) << row;
  // Measured but the busiest piece has no frames: no busiest text, zeros in the row.
  in.m.parts_measured = true;
  EXPECT_EQ(stats_line(in).find("busiest piece ("), std::string::npos);
  EXPECT_NE(stats_line(in).find("tails: none | window"), std::string::npos);
}

TEST(RunStats, RetiredEnginesNeverBelowZero) {
  struct Case {
    std::size_t slots;
    std::uint64_t engines;
    const char* field;
  };
  // Each case expects the larger of slots and one to be taken from engines, with zero as the
  // floor: 3 engines and 0 slots give 2, and 2 engines and 4 slots give 0.
  for (const Case& c : {Case{0, 3, "2"}, Case{4, 2, "0"}, Case{2, 5, "3"}, Case{1, 0, "0"}}) {
    StatsInput in;
    in.slots_in_use = c.slots;
    in.m.engines = c.engines;
    const std::string row = stats_row(in);
    std::size_t at = 0;
    // Steps past eight tabs to the start of the ninth field.
    for (int i = 0; i < 8; ++i) at = row.find('\t', at) + 1;
    EXPECT_EQ(row.substr(at, row.find('\t', at) - at), c.field) << c.slots << " " << c.engines;
  }
}

TEST(RunStats, LogHeaderOnlyForAMissingOrEmptyFile) {
  testing::TempFolder t;
  const auto log = t / "stats.tsv";
  // The second start finds the file already holding a row, so it must not add another header.
  start_stats_log(log);
  append_stats_row(log, "row\n");
  start_stats_log(log);
  std::ifstream in(log);
  std::string header, row, more;
  std::getline(in, header);
  std::getline(in, row);
  EXPECT_FALSE(std::getline(in, more));
  EXPECT_EQ(header + "\n", stats_header());
  EXPECT_EQ(row, "row");
  // 35 tabs mean 36 columns.
  EXPECT_EQ(std::count(header.begin(), header.end(), '\t'), 35);
  EXPECT_EQ(header.substr(0, 16), "time_s\tload_pct\t");
  EXPECT_EQ(header.substr(header.size() - 20), "busiest_note_ring_ms");
}

}  // namespace
}  // namespace fretverra::live
