// The window program's command line: NUL-separated words parsed and read into its options.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/live_args.h"
#include "app/product.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool bass = fretverra::product::CURRENT.set(fretverra::product::BASS);
  (void)bass;
  std::vector<std::string> words{"LowVerra"};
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
  (void)fretverra::live::parse_window_args(words);
  return 0;
}
