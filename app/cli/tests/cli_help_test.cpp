// The help screens of lowverra-cli against their committed texts.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/cli/declare.h"

namespace fretverra::cli {
namespace {

// Reads a committed expected text from the source tree. A missing file fails the check and yields
// an empty string, so the comparison that follows fails too.
std::string golden(const std::string& name) {
  std::ifstream f(std::string(VERRA_SOURCE_DIR) + "/app/cli/tests/golden/" + name);
  EXPECT_TRUE(f.good()) << name;
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Puts the program name first, as argv would have it. The parser must stop with an Exit of status
// 0 whose out holds the help; std::get throws if it returned a Parsed instead.
std::string help_of(std::vector<std::string> words) {
  words.insert(words.begin(), "lowverra-cli");
  auto r = args::parse(declare(), words);
  const auto& e = std::get<args::Exit>(r);
  EXPECT_EQ(e.status, 0);
  return e.out;
}

TEST(CliHelp, TopLevel) { EXPECT_EQ(help_of({"--help"}), golden("help.txt")); }

TEST(CliHelp, EverySubcommand) {
  auto program = declare();
  // Each of the ten subcommands needs its golden help_<name>.txt, and all three spellings must
  // print that same text.
  ASSERT_EQ(program.subcommands.size(), 10u);
  for (const auto& c : program.subcommands) {
    std::string want = golden("help_" + c.name + ".txt");
    EXPECT_EQ(help_of({c.name, "--help"}), want) << c.name;
    EXPECT_EQ(help_of({c.name, "-h"}), want) << c.name;
    EXPECT_EQ(help_of({"help", c.name}), want) << c.name;
  }
}

}  // namespace
}  // namespace fretverra::cli
