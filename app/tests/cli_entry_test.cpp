// lowverra-cli from its words to the exit status and the two streams.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/tests/cli_run.h"

namespace fretverra::cli {
namespace {

using clitest::run;

TEST(CliEntry, StreamsAndStatuses) {
  // No words at all is a usage error: status 2, the help text on the error stream, nothing on
  // standard output.
  auto none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_EQ(none.err.rfind("FretVerra and LowVerra: MIDI in", 0), 0u);

  auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  // --help prints the same text, but to standard output with status 0.
  EXPECT_EQ(help.out, none.err);
  EXPECT_TRUE(help.err.empty());

  // A render without an output file fails as a usage error before anything is written.
  auto usage = run({"render", "a.mid"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.out.empty());

  auto later = run({"play", "--list"});
  EXPECT_EQ(later.status, 2);
  EXPECT_TRUE(later.out.empty());
  EXPECT_EQ(later.err, "error: the play subcommand is not available yet in this build\n");
}

// Counts newline characters, so a last line without one is not counted.
std::size_t lines(const std::string& s) { return std::count(s.begin(), s.end(), '\n'); }

TEST(CliEntry, Listings) {
  auto params = run({"params"});
  EXPECT_EQ(params.status, 0);
  EXPECT_TRUE(params.err.empty());
  // The exact line counts pin the listings; adding a parameter or a Space choice changes them.
  EXPECT_EQ(lines(params.out), 145u);

  auto selections = run({"selections"});
  EXPECT_EQ(selections.status, 0);
  EXPECT_EQ(lines(selections.out), 31u);
  EXPECT_EQ(selections.out.rfind("Space (--space): sets Reverb & output\n", 0), 0u);
  EXPECT_NE(selections.out.find("\nAmplifier (--amplifier): sets Amp, Cabinet\n"),
            std::string::npos);

  auto presets = run({"presets"});
  EXPECT_EQ(presets.status, 0);
  EXPECT_EQ(presets.out.rfind("default        ", 0), 0u);

  for (const char* sub : {"params", "presets", "selections"}) {
    auto r = run({sub, "--json"});
    EXPECT_EQ(r.status, 0) << sub;
    EXPECT_TRUE(r.err.empty()) << sub;
    EXPECT_TRUE(nlohmann::json::accept(r.out)) << sub;
    // Every JSON listing is a pretty-printed array with two-space indenting.
    EXPECT_EQ(r.out.substr(0, 4), "[\n  ") << sub;
  }
}

}  // namespace
}  // namespace fretverra::cli
