// lowverra-cli: the command-line tool's entry.
#include <cstdio>
#include <string>
#include <vector>

#include "app/cli/live_devices.h"
#include "app/cli/run_cli.h"
#include "app/product.h"
#include "base/files.h"

namespace lowverra_cli {

int main(int argc, char** argv) {
  // This build is the bass; the product is fixed before the command line is declared or read.
  fretverra::product::CURRENT.set(fretverra::product::BASS);
  // A render stopped by Ctrl+C or a kill leaves no temporary file beside its output.
  verra::remove_temporaries_on_ending_signals();
  std::vector<std::string> words(argv, argv + argc);
  return fretverra::cli::entry(words, stdout, stderr, fretverra::cli::machine_devices());
}

}  // namespace lowverra_cli

int main(int argc, char** argv) { return lowverra_cli::main(argc, argv); }
