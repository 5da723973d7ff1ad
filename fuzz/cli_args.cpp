// lowverra-cli's command line: NUL-separated words parsed and converted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/cli/convert.h"
#include "app/cli/declare.h"
#include "fuzz/nul_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The declaration is static, so it is built once and every input is parsed against the same
  // program.
  static const auto program = fretverra::cli::declare();
  const std::vector<std::string> words = nul_words("lowverra-cli", data, size);
  auto parsed = fretverra::args::parse(program, words);
  // Only a successful parse goes on to to_command; any other alternative of the variant ends the
  // run.
  if (auto* p = std::get_if<fretverra::args::Parsed>(&parsed)) {
    (void)fretverra::cli::to_command(*p);
  }
  return 0;
}
