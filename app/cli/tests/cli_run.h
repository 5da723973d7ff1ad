// Runs lowverra-cli in this process, from its words to the exit status and both streams.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/run_cli.h"

namespace fretverra::clitest {

struct Outcome {
  int status;
  std::string out, err;
};

inline std::string drain(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  std::fclose(f);
  return s;
}

// `words` without the program's name.
inline Outcome run(std::vector<std::string> words) {
  words.insert(words.begin(), "lowverra-cli");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = cli::entry(words, out, err);
  return {status, drain(out), drain(err)};
}

}  // namespace fretverra::clitest
