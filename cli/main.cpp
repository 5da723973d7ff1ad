// lowverra-cli: the command-line tool's entry.
#include <string>
#include <vector>

#include "app/cli/run_cli.h"

namespace lowverra_cli {

int main(int argc, char** argv) {
  std::vector<std::string> words(argv, argv + argc);
  return fretverra::cli::entry(words);
}

}  // namespace lowverra_cli

int main(int argc, char** argv) { return lowverra_cli::main(argc, argv); }
