// lowverra-cli's command line: NUL-separated words parsed and converted.
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "app/cli/convert.h"
#include "app/cli/declare.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto program = fretverra::cli::declare();
  std::vector<std::string> words{"lowverra-cli"};
  std::string word;
  for (std::size_t i = 0; i < size && words.size() < 64; ++i) {
    if (data[i] == 0) {
      words.push_back(word);
      word.clear();
    } else {
      word.push_back(static_cast<char>(data[i]));
    }
  }
  words.push_back(word);
  auto parsed = fretverra::args::parse(program, words);
  if (auto* p = std::get_if<fretverra::args::Parsed>(&parsed)) {
    (void)fretverra::cli::to_command(*p);
  }
  return 0;
}
