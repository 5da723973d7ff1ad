// How a subcommand fails: the sentence for its "error: " line and the exit status the program
// ends with. Every subcommand returns an Outcome; the dispatch prints the one line.
#pragma once

#include <optional>
#include <string>

namespace fretverra {

struct Failure {
  int status = 1;
  std::string message;
};

// None on success.
using Outcome = std::optional<Failure>;

}  // namespace fretverra
