// Running lowverra-cli from its words in the test's own process, with both streams captured.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/run_cli.h"

namespace fretverra::cli_tests {

// Everything written to a temporary stream; the stream is closed.
inline std::string drain(std::FILE* f) {
  std::rewind(f);
  std::string s;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) s.append(buf, n);
  std::fclose(f);
  return s;
}

struct Outcome {
  int status;
  std::string out, err;
};

// The tool run with `words` after its own name.
inline Outcome run(std::vector<std::string> words) {
  words.insert(words.begin(), "lowverra-cli");
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const int status = cli::entry(words, out, err);
  return {status, drain(out), drain(err)};
}

}  // namespace fretverra::cli_tests
