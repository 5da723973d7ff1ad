// lowverra-cli from its words to the exit status and the two streams.
#include <gtest/gtest.h>

#include <cstdio>

#include "app/cli/run_cli.h"

namespace fretverra::cli {
namespace {

struct Outcome {
  int status;
  std::string out, err;
};

std::string drain(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  std::fclose(f);
  return s;
}

Outcome run(std::vector<std::string> words) {
  words.insert(words.begin(), "lowverra-cli");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = entry(words, out, err);
  return {status, drain(out), drain(err)};
}

TEST(CliEntry, StreamsAndStatuses) {
  auto none = run({});
  EXPECT_EQ(none.status, 2);
  EXPECT_TRUE(none.out.empty());
  EXPECT_EQ(none.err.rfind("FretVerra and LowVerra: MIDI in", 0), 0u);

  auto help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, none.err);
  EXPECT_TRUE(help.err.empty());

  auto usage = run({"render", "a.mid"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_TRUE(usage.out.empty());

  auto later = run({"room", "-o", "r.wav"});
  EXPECT_EQ(later.status, 2);
  EXPECT_TRUE(later.out.empty());
  EXPECT_EQ(later.err, "error: the room subcommand is not available yet in this build\n");
}

}  // namespace
}  // namespace fretverra::cli
