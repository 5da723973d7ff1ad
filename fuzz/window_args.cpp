// The window program's command line: NUL-separated words parsed and read into its options.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/live_args.h"
#include "app/product.h"
#include "fuzz/nul_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool bass = fretverra::product::CURRENT.set(fretverra::product::BASS);
  (void)bass;
  const std::vector<std::string> words = nul_words("LowVerra", data, size);
  (void)fretverra::live::parse_window_args(words);
  return 0;
}
