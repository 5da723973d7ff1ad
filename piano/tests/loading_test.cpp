// Loading the process-wide tables: replacement files named in KEYVERRA_ variables, each case in
// a fresh child process (the tables are built once per process), and threads racing first use.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "piano/tables/ping.h"
#include "piano/tables/regulate.h"
#include "piano/tables/residual.h"
#include "piano/tables/ring.h"
#include "piano/tables/tonematch.h"
#include "piano/tables/voicing.h"
#include "test_files.h"
#include "testing/in_child.h"

namespace ivorykit {
namespace {

using regulate::Regulation;
using tonematch::ToneMatch;
using voicing::Voicing;

// A path that cannot be opened is reported once, and the built-in voicing is used instead, so c5
// still offers 27 notes and the top layer is still present.
TEST(TableLoading, MissingFileUsesTheStoredText) {
  IN_CHILD_SAYING(
      {
        setenv("KEYVERRA_VOICING", "/nonexistent/voicing.json", 1);
        const Voicing* v = Voicing::c5();
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->notes.size(), 27u);
        EXPECT_NE(Voicing::c5_top(), nullptr);
      },
      "KEYVERRA_VOICING names \"/nonexistent/voicing.json\": cannot be read \\(No such file or "
      "directory\\); the stored table serves instead");
}

// The file is valid JSON but has no `velocities`, so every c5 variant comes back null. The
// every-key and guitar tables, named by other variables, still load.
TEST(TableLoading, EmptyObjectLeavesTheVoicingsOut) {
  testing::TempFile file("{}");
  IN_CHILD_SAYING(
      {
        setenv("KEYVERRA_VOICING", file.path().c_str(), 1);
        EXPECT_EQ(Voicing::c5(), nullptr);
        EXPECT_EQ(Voicing::c5_top(), nullptr);
        EXPECT_EQ(Voicing::c5_clean(), nullptr);
        EXPECT_EQ(Voicing::c5_top_clean(), nullptr);
        EXPECT_EQ(Voicing::c5_evened(), nullptr);
        EXPECT_EQ(Voicing::c5_top_evened(), nullptr);
        EXPECT_EQ(Voicing::c5_clean_evened(), nullptr);
        EXPECT_EQ(Voicing::c5_top_clean_evened(), nullptr);
        EXPECT_NE(Voicing::every_key(), nullptr);
        EXPECT_NE(Voicing::guitar("nylon"), nullptr);
        // Changing the variable later changes nothing.
        unsetenv("KEYVERRA_VOICING");
        EXPECT_EQ(Voicing::c5(), nullptr);
      },
      "KEYVERRA_VOICING names \".*\": missing field `velocities`; the table is left out");
}

// The top file's velocity layers differ from those of the stored main voicing. Only the variants
// built with the top table are left out, while c5 and its clean evened form stay.
TEST(TableLoading, TopWithOtherLayersLeavesOnlyTheTopOut) {
  testing::TempFile file(
      R"({"velocities":[35,61,91,125],"notes":{"81":{"freq":[1],"amp_db":[],"decay":[]}}})");
  IN_CHILD_SAYING(
      {
        setenv("KEYVERRA_VOICING_TOP", file.path().c_str(), 1);
        EXPECT_EQ(Voicing::c5_top(), nullptr);
        EXPECT_EQ(Voicing::c5_top_clean_evened(), nullptr);
        EXPECT_NE(Voicing::c5(), nullptr);
        EXPECT_NE(Voicing::c5_clean_evened(), nullptr);
      },
      "KEYVERRA_VOICING_TOP names .*the two voicing tables have different velocity layers");
}

TEST(TableLoading, ReplacementReplaces) {
  // One velocity layer and one note, key 60, with a single partial at 261 Hz and −3 dB. Reading
  // that partial back at −3 dB shows the file replaced the stored table.
  testing::TempFile file(R"({"velocities":[50],"notes":{"60":{"freq":[261],"amp_db":[[-3]],
      "decay":[[{"sigma_after":0.5,"prompt_ratio":4,"after_db":-20}]]}}})");
  // The pattern lets only "done" through, so a successful replacement writes no notice of its own.
  IN_CHILD_SAYING(
      {
        setenv("KEYVERRA_VOICING_EVERY", file.path().c_str(), 1);
        const Voicing* v = Voicing::every_key();
        ASSERT_NE(v, nullptr);
        ASSERT_EQ(v->notes.size(), 1u);
        EXPECT_EQ(v->partial(30, 100, 1, 261)->amp_db, -3.0);
        std::fputs("done\n", stderr);
      },
      "^done\n$");
}

// Three bad names each fall back to the stored table: bytes that are not UTF-8, a directory, and
// an empty value. The empty KEYVERRA_RING_TONE adds no line to the expected messages, yet its
// table is still present.
TEST(TableLoading, UnusableFilesUseTheStoredText) {
  testing::TempFile latin1("{\"velocities\":[35],\"notes\":{\"60\xe9\":{}}}");
  IN_CHILD_SAYING(
      {
        setenv("KEYVERRA_PING", latin1.path().c_str(), 1);
        setenv("KEYVERRA_RING", "/", 1);
        setenv("KEYVERRA_RING_TONE", "", 1);
        EXPECT_NE(ping::Ping::c5(), nullptr);
        EXPECT_NE(ring::RingTable::grands(), nullptr);
        EXPECT_NE(ring::RingTone::table(), nullptr);
      },
      "KEYVERRA_PING names .*: not UTF-8 text; the stored table serves instead\n"
      "KEYVERRA_RING names \"/\": cannot be read \\(Is a directory\\); the stored table serves "
      "instead\n$");
}

// The same malformed file is given to two variables. Only the strike regulation tables and the
// even tone match are left out, and the built-in, top-level and c5 tables still load.
TEST(TableLoading, EachTableFailsAlone) {
  testing::TempFile bad("{\"velocities\":[35],\"db\":[]}");
  IN_CHILD_SAYING(
      {
        setenv("KEYVERRA_STRIKE", bad.path().c_str(), 1);
        setenv("KEYVERRA_TONE_EVEN", bad.path().c_str(), 1);
        EXPECT_EQ(Regulation::strike(), nullptr);
        EXPECT_EQ(Regulation::strike_evened(), nullptr);
        EXPECT_NE(Regulation::built_in(), nullptr);
        EXPECT_NE(Regulation::top_level(), nullptr);
        EXPECT_EQ(ToneMatch::even(), nullptr);
        EXPECT_NE(ToneMatch::c5(), nullptr);
      },
      "KEYVERRA_STRIKE names .*regulation table: 88 keys of one value per velocity expected; the "
      "table is left out");
}

// Eight threads ask for six tables at the same moment. Every pointer must be non-null and equal
// across threads, so each table is built once however first use races. The child must print
// nothing.
TEST(TableLoading, ThreadsRacingFirstUseGetOneTable) {
  IN_CHILD_SAYING(
      {
        constexpr int N = 8;
        std::vector<const void*> got(N * 6);
        std::vector<std::thread> threads;
        threads.reserve(N);
        for (int i = 0; i < N; ++i)
          threads.emplace_back([&, i] {
            // Slot j of thread i is got[i * 6 + j]. For example, thread 3's ToneMatch::even lands
            // in got[21].
            got[i * 6 + 0] = Voicing::c5_top_clean_evened();
            got[i * 6 + 1] = Voicing::c5();
            got[i * 6 + 2] = Regulation::strike_evened();
            got[i * 6 + 3] = ToneMatch::even();
            got[i * 6 + 4] = Voicing::guitar("steel");
            got[i * 6 + 5] = residual::Residual::c5();
          });
        for (auto& t : threads) t.join();
        for (int i = 0; i < N; ++i)
          for (int j = 0; j < 6; ++j) {
            EXPECT_NE(got[i * 6 + j], nullptr);
            // got[j] is thread 0's pointer for table j, and it serves as the reference for all
            // other threads.
            EXPECT_EQ(got[i * 6 + j], got[j]);
          }
      },
      "");
}

}  // namespace
}  // namespace ivorykit
